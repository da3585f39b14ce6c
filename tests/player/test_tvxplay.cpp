// tvxplay: its list window in-process, and the program itself started twice.
#include "fileactions.h"
#include "filelistbox.h"
#include "formmax.h"
#include "installfolder.h"
#include "playertestsupport.h"
#include "testsupport.h"
#include "unit1.h"
#include "videograbber.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using tvx::player::FormMAX;
using tvx::player::kDeleteFailedText;
using tvx::player::TForm1;
using tvx::player::TFormMAX;
using tvx::system::installFolder;

using tvxtest::waitFor;

using tvxtest::lines;
using tvxtest::touch;

namespace {

// The titles of the managed top-level windows that belong to a process.
QStringList windowTitlesOf(qint64 pid) {
    // Opens its own X connection for the lookup and reads _NET_WM_NAME from each managed window of
    // the process, in the order managedWindows gives them; a caller that compares the result with
    // a one-title list is also checking that the process has exactly one such window.
    const tvxtest::XConnection x;
    QStringList titles;
    for (uint32_t window : tvxtest::managedWindows(pid))
        titles << x.text(window, "_NET_WM_NAME");
    return titles;
}

} // namespace

// Each test runs a TForm1 in-process inside a freshly refilled working folder; cleanup closes any
// player window, destroys it and the form, and moves the current folder back out of the temporary
// one.
class TestTvxPlay : public QObject {
    Q_OBJECT
private:
    QTemporaryDir work;         // the working folder the program is started in
    // Records what the program asks the desktop to open, so the folder test can read it back with
    // waitForOpened.
    tvxtest::FakeOpener opener; // no file manager on the test desktop
    std::unique_ptr<TForm1> form;

    // The current folder is set before the form is built, because the list shows the working
    // folder's files; built first, the form would list the wrong folder.
    void startIn(const QString &folder) {
        QVERIFY(QDir::setCurrent(folder));
        form = std::make_unique<TForm1>();
        form->resize(800, 500);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // An exact match must find exactly one line, and FileName must then give the full path inside
    // the working folder, so that later menu actions act on that file.
    void select(const QString &name) {
        const auto found = form->FileListBox1->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        form->FileListBox1->setCurrentItem(found.first());
        QCOMPARE(form->FileListBox1->FileName(), QDir(work.path()).filePath(name));
    }

private slots:
    void initTestCase() { QVERIFY(work.isValid() && opener.isValid()); }

    // The folder is emptied and refilled for every test: a one-second a.mp4, empty b.avi and
    // x.ASF, notes.txt and .hidden.mp4. The listing test expects only a.mp4, b.avi and x.ASF, so
    // the list goes by extension regardless of case, skips hidden files and lists empty files too.
    void init() {
        QDir(work.path()).removeRecursively();
        QVERIFY(QDir().mkpath(work.path()));
        for (const char *name : {"b.avi", "x.ASF", "notes.txt", ".hidden.mp4"})
            touch(work.filePath(name));
        QVERIFY(tvxtest::makeClip(work.filePath("a.mp4"), 1));
    }

    // FormMAX is checked with isNull, so it clears when its window is deleted; sending the
    // deferred deletions here destroys a closed player window before the next test checks that
    // FormMAX is null.
    void cleanup() {
        if (FormMAX)
            FormMAX->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        form.reset();
        QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    }

    void listsTheVideoFilesOfItsWorkingFolder() {
        startIn(work.path());
        QCOMPARE(form->windowTitle(), QString("Talvex视频播放器"));
        QCOMPARE(lines(*form->FileListBox1), QStringList({"a.mp4", "b.avi", "x.ASF"}));
        QCOMPARE(form->FileListBox1->toolTip(),
                 QString("Double-click to play, right-click to pop up the menu"));
        QCOMPARE(form->Label1->text(), QString("双击播放，按鼠标右键有菜单弹出"));
        QStringList captions;
        // Separators are recorded as "-" so that the whole menu layout compares as one list.
        for (QAction *action : form->PopupMenu2->actions())
            captions << (action->isSeparator() ? QString("-") : action->text());
        QCOMPARE(captions, QStringList({"播放", "-", "打开文件夹", "-", "删除", "-", "全部删除",
                                        "-", "刷新"}));
        QCOMPARE(form->FileListBox1->PopupMenu(), form->PopupMenu2);
    }

    void openFolderOpensTheProgramsFolderNotTheWorkingFolder() {
        startIn(work.path());
        opener.clear();
        form->N10Click();
        const QString given = opener.waitForOpened();
        // The opener may be given either a file: URL or a plain path; both are reduced to a path,
        // and canonical paths are compared so that symbolic links do not matter.
        const QString path = given.startsWith("file:") ? QUrl(given).toLocalFile() : given;
        QCOMPARE(QDir(path).canonicalPath(), QDir(installFolder()).canonicalPath());
        QVERIFY(QDir(path).canonicalPath() != QDir(work.path()).canonicalPath());
    }

    void playsWithoutBlockingTheList() {
        startIn(work.path());
        QVERIFY(FormMAX.isNull());
        // The double-click goes to the centre of the first line's rectangle in viewport
        // coordinates, where a.mp4 sits.
        const QRect line = form->FileListBox1->visualItemRect(form->FileListBox1->item(0));
        QTest::mouseDClick(form->FileListBox1->viewport(), Qt::LeftButton, {}, line.center());
        QVERIFY(FormMAX);
        QVERIFY(waitFor([&] { return FormMAX->vv1->PlayerState() == ps_Playing; }));
        QCOMPARE(FormMAX->program(), TFormMAX::Program::Player);
        QCOMPARE(FormMAX->Edit1->text(), work.filePath("a.mp4"));
        // No modal widget while the file plays: the list stays usable.
        QVERIFY(!QApplication::activeModalWidget());
        // a.mp4 lasts one second, so the player window is expected to close by itself well within
        // the 15 s wait.
        QVERIFY(waitFor([&] { return FormMAX.isNull(); }, 15000)); // closed at the end

        // "播放" with nothing selected: a black window, closed by the user.
        form->FileListBox1->clearSelection();
        form->N4Click();
        QVERIFY(FormMAX && FormMAX->isVisible());
        QCOMPARE(FormMAX->vv1->PlayerState(), ps_Closed);
        // FormMAX is null right after the click, with no deferred deletions sent, so this button
        // destroys the window at once.
        FormMAX->Button9Click();
        QVERIFY(FormMAX.isNull());
    }

    void deleteAndDeleteAll() {
        startIn(work.path());
        tvxtest::MessageCatcher messages;
        select("b.avi");
        form->N6Click();
        QCOMPARE(lines(*form->FileListBox1), QStringList({"a.mp4", "x.ASF"}));
        QVERIFY(!QFile::exists(work.filePath("b.avi")));

        // A listed file that has become a folder cannot be deleted.
        touch(work.filePath("c.mp4"));
        // Refreshes so that the new c.mp4 is listed; it is then swapped for a non-empty folder of
        // the same name, which the list still names.
        form->N2Click();
        QVERIFY(QFile::remove(work.filePath("c.mp4")));
        QVERIFY(QDir(work.path()).mkpath("c.mp4/inside"));
        form->N8Click();
        // One message for the whole run, for the one entry that could not be deleted.
        QCOMPARE(messages.texts(), QStringList({kDeleteFailedText}));
        // The undeletable entry leaves the list as well, although the folder is still on disk.
        QCOMPARE(lines(*form->FileListBox1), QStringList());
        QVERIFY(QFile::exists(work.filePath("c.mp4/inside")));
        QVERIFY(QFile::exists(work.filePath("notes.txt")));
        QVERIFY(QFile::exists(work.filePath(".hidden.mp4")));
        QVERIFY(!QFile::exists(work.filePath("a.mp4")) && !QFile::exists(work.filePath("x.ASF")));

        // With nothing listed "全部删除" deletes nothing and says nothing;
        // "删除" with nothing selected fails.
        messages.clear();
        form->N8Click();
        QCOMPARE(messages.texts(), QStringList());
        form->N6Click();
        QCOMPARE(messages.texts(), QStringList({kDeleteFailedText}));
    }

    void twoStartsGiveTwoIndependentWindows() {
        QProcess first, second;
        for (QProcess *program : {&first, &second}) {
            program->setWorkingDirectory(work.path());
            program->start(tvxtest::programPath("tvxplay"), {});
            QVERIFY2(program->waitForStarted(), qPrintable(program->errorString()));
        }
        const QStringList title{"Talvex视频播放器"};
        QVERIFY(waitFor([&] { return windowTitlesOf(first.processId()) == title; }, 10000));
        QVERIFY(waitFor([&] { return windowTitlesOf(second.processId()) == title; }, 10000));
        // Closing one leaves the other running.
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        // Gives any effect of the first program's exit on the second time to show before the
        // second is checked.
        QTest::qWait(300);
        QCOMPARE(second.state(), QProcess::Running);
        QCOMPARE(windowTitlesOf(second.processId()), title);
        ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
        QVERIFY(second.waitForFinished(10000));
    }
};

TVX_TEST_MAIN(TestTvxPlay)
#include "test_tvxplay.moc"
