// The recordings list of the recorder's main window and its file actions, on
// the real recordings folder of this test program, with real media files.
#include "fileactions.h"
#include "filelistbox.h"
#include "formmax.h"
#include "frmconverter.h"
#include "installfolder.h"
#include "playertestsupport.h"
#include "recorderfixture.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <X11/keysym.h>

#include <optional>

using tvx::player::FormMAX;
using tvx::player::kDeleteFailedText;
using tvx::player::kRenameFailedText;
using tvx::player::TFormMAX;
using tvx::recorder::TfrmConverter;
using tvx::system::installFolder;
using tvx::system::recordingsFolder;

using tvxtest::waitFor;

namespace {

// The message expected whenever ASF-to-MP4 refuses: nothing selected, an upper-case .ASF, or an
// MP4 file.
const QString kNotAsfText = QStringLiteral("请选择asf文件!");

QString inFolder(const QString &name) {
    return recordingsFolder() + QLatin1Char('/') + name;
}

// On failure QVERIFY2 returns only from this helper, so the caller goes on and fails later on the
// missing content.
void write(const QString &name, const QByteArray &content = "data") {
    QFile file(inFolder(name));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
    file.write(content);
}

// A missing or unreadable file gives an empty array, so a comparison with the expected content
// fails instead of the test stopping.
QByteArray contentOf(const QString &name) {
    QFile file(inFolder(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Takes hidden and system entries but no folders, sorted by name, so it shows dot files the list
// hides and leaves out a folder named like a recording.
QStringList filesOnDisk() {
    return QDir(recordingsFolder())
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// What the rename dialog showed, and the answer given to it.
struct RenameDialog {
    // Filled from the first dialog answerRename finds; seen stays false if no dialog came up.
    QString title, prompt, proposed;
    bool seen = false;
};

// Answers the next rename dialog with answer, or cancels it when cancel.
void answerRename(RenameDialog &seen, const QString &answer, bool cancel) {
    // Polls every 20 ms because the dialog runs its own modal loop inside the click handler called
    // next; the timer must exist before that call and keeps firing inside that loop.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, answer, cancel] {
        // Only a visible QInputDialog that is the active modal widget counts; on any other tick
        // the timer just waits.
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Recorded before setTextValue overwrites the text, so proposed holds the dialog's own
        // suggestion.
        seen = {dialog->windowTitle(), dialog->labelText(), dialog->textValue(), true};
        dialog->setTextValue(answer);
        if (cancel)
            dialog->reject();
        else
            dialog->accept();
        // deleteLater rather than delete, because this lambda is running inside the timer's own
        // timeout signal.
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

// All slots share one window, created in initTestCase. Each test rebuilds the folder with
// folderWith, and cleanup closes any player window left open so the next test starts without one.
class TestRecordingsList : public QObject {
    Q_OBJECT
private:
    tvxtest::FakeOpener opener; // no file manager on the test desktop
    std::unique_ptr<TfrmConverter> window;
    TFileListBox *list = nullptr;
    // Catches message boxes for the whole run; folderWith clears it so each test counts only its
    // own messages.
    tvxtest::MessageCatcher messages;

    // The rows in display order, which showsOnlyVideoFiles expects to be sorted by name.
    QStringList lines() const {
        QStringList names;
        for (int row = 0; row < list->count(); ++row)
            names << list->item(row)->text();
        return names;
    }

    // Fails unless exactly one row matches. It also checks that the list reports the full path, so
    // later actions act on that very file.
    void select(const QString &name) {
        const auto found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        QCOMPARE(list->FileName(), inFolder(name));
    }

    // The folder holds exactly these files, and the list has re-read it.
    void folderWith(const QStringList &names) {
        // Each file holds its own name as content, so contentOf shows which file ended up under
        // which name after a rename.
        QDir(recordingsFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(recordingsFolder()));
        for (const QString &name : names)
            write(name, name.toUtf8());
        // N2Click re-reads the folder into the list; without it the list keeps the old names, as
        // showsOnlyVideoFiles checks.
        window->N2Click();
        // Drops any message raised by the refresh or by earlier steps so it does not count against
        // the test.
        messages.clear();
    }

private slots:
    // The opener must be valid for openFolderHandsTheRecordingsFolderToTheDesktop. The folder is
    // removed before the window is made so the list starts empty.
    void initTestCase() {
        QVERIFY(opener.isValid());

        QDir(recordingsFolder()).removeRecursively();
        window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        list = window->findChild<TFileListBox *>("FileListBox1");
        QVERIFY(list);
        QCOMPARE(list->Directory(), recordingsFolder());
    }

    void cleanup() {
        // FormMAX is guarded because the player window may already be gone. Flushing
        // DeferredDelete events then lets anything deleted later go now, before the next test
        // checks FormMAX.
        if (FormMAX)
            FormMAX->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanupTestCase() { window.reset(); }

    // Separators are written as "-" so the whole menu order, separators included, is compared in
    // one list.
    void theListAndItsMenu() {
        QCOMPARE(list->toolTip(),
                 QString("双击播放，按鼠标右键打开视频所在的文件夹或者对录制的视频文件操作。"));
        auto *menu = window->findChild<QMenu *>("PopupMenu2");
        QVERIFY(menu);
        QCOMPARE(list->PopupMenu(), menu);
        QStringList captions;
        for (QAction *action : menu->actions())
            captions << (action->isSeparator() ? QString("-") : action->text());
        QCOMPARE(captions, QStringList({"播放", "-", "打开文件夹", "-", "重命名", "-", "删除", "-",
                                        "全部删除", "-", "ASF格式转MP4", "-", "刷新"}));
    }

    // Only plain files ending in .avi, .mp4 or .asf, in any letter case and not hidden, are
    // listed. notes.txt, .hidden.asf, c.Mp4.bak and the folder folder.mp4 are left out.
    void showsOnlyVideoFiles() {
        folderWith({"b.mp4", "x.ASF", "a.avi", "notes.txt", ".hidden.asf", "c.Mp4.bak"});
        QVERIFY(QDir(recordingsFolder()).mkdir("folder.mp4"));
        window->N2Click();
        QCOMPARE(lines(), QStringList({"a.avi", "b.mp4", "x.ASF"}));
        // Nothing changes until the list is re-read.
        write("0.asf");
        QCOMPARE(lines(), QStringList({"a.avi", "b.mp4", "x.ASF"}));
        select("b.mp4");
        // A re-read drops the selection: FileName is empty afterwards even though b.mp4 was
        // selected.
        window->N2Click();
        QCOMPARE(lines().first(), QString("0.asf"));
        QCOMPARE(list->FileName(), QString());
    }

    // proposed is the name up to the first dot, and the extension after the last dot is kept:
    // a.b.asf answered with c becomes c.asf, and b.avi becomes b.avi.mp4. An empty result means
    // refusal with kRenameFailedText and no change on disk.
    void rename_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("result"); // empty: refused with the message
        QTest::newRow("b") << "a.mp4"
                           << "b" << false << "a"
                           << "b.mp4";
        QTest::newRow("b.avi keeps .mp4") << "a.mp4"
                                          << "b.avi" << false << "a"
                                          << "b.avi.mp4";
        QTest::newRow("text after the first dot") << "a.b.asf"
                                                  << "c" << false << "a"
                                                  << "c.asf";
        QTest::newRow("cancel") << "a.mp4"
                                << "ignored" << true << "a"
                                << "a.mp4";
        QTest::newRow("cancel keeps several dots") << "a.b.mp4"
                                                   << "ignored" << true << "a"
                                                   << "a.b.mp4";
        QTest::newRow("onto an existing name") << "a.mp4"
                                               << "old" << false << "a"
                                               << "";
        QTest::newRow("empty answer hides") << "a.mp4"
                                            << "" << false << "a"
                                            << "";
        QTest::newRow("leading dot hides") << "a.mp4"
                                           << ".b" << false << "a"
                                           << "";
        QTest::newRow("out of the folder") << "a.mp4"
                                           << "../b" << false << "a"
                                           << "";
    }
    void rename() {
        QFETCH(QString, file);
        QFETCH(QString, answer);
        QFETCH(bool, cancel);
        QFETCH(QString, proposed);
        QFETCH(QString, result);
        // old.mp4 is the target for the existing-name row, and in every row it shows that a
        // refused rename leaves it untouched.
        folderWith({file, "old.mp4"});
        select(file);
        RenameDialog dialog;
        // Set up before N13Click, which opens the dialog modally and returns only after the timer
        // has answered it.
        answerRename(dialog, answer, cancel);
        window->N13Click();
        QVERIFY(dialog.seen);
        QCOMPARE(dialog.title, QString("文件重命名"));
        QCOMPARE(dialog.prompt, QString("新文件名:"));
        QCOMPARE(dialog.proposed, proposed);
        if (result.isEmpty()) {
            QCOMPARE(messages.texts(), QStringList({kRenameFailedText}));
            QCOMPARE(filesOnDisk(), QStringList({file, "old.mp4"}));
            QCOMPARE(contentOf("old.mp4"), QByteArray("old.mp4"));
        } else {
            QCOMPARE(messages.texts(), QStringList());
            QVERIFY(filesOnDisk().contains(result));
            // The renamed file still holds the old name as content, which shows it was moved and
            // not written anew.
            QCOMPARE(contentOf(result), file.toUtf8());
            QVERIFY(lines().contains(result));
        }
        // A rename must never land in the install folder, for example through a path taken
        // relative to the program.
        QVERIFY(!QFile::exists(installFolder() + "b.mp4"));
    }

    // With nothing selected the dialog proposes an empty name, and the rename is refused even
    // though an answer is given.
    void renameWithNothingSelected() {
        folderWith({"a.mp4"});
        RenameDialog dialog;
        answerRename(dialog, "b", false);
        window->N13Click();
        QCOMPARE(dialog.proposed, QString());
        QCOMPARE(messages.texts(), QStringList({kRenameFailedText}));
        QCOMPARE(filesOnDisk(), QStringList({"a.mp4"}));
    }

    // Deleting removes the file from both disk and list. A second delete with nothing selected
    // shows kDeleteFailedText and changes nothing.
    void deleteOne() {
        folderWith({"a.mp4", "b.asf", "notes.txt"});
        select("a.mp4");
        window->N6Click();
        QCOMPARE(filesOnDisk(), QStringList({"b.asf", "notes.txt"}));
        QCOMPARE(lines(), QStringList({"b.asf"}));
        QCOMPARE(messages.texts(), QStringList());
        window->N6Click(); // nothing selected
        QCOMPARE(messages.texts(), QStringList({kDeleteFailedText}));
        QCOMPARE(filesOnDisk(), QStringList({"b.asf", "notes.txt"}));
    }

    // Delete-all removes every listed file, including the backup. It carries on past b.asf, which
    // is now a folder, shows one message for it, and leaves the files the list never showed.
    void deleteAllGoesOnPastAFileThatStays() {
        folderWith({"a.mp4", "b.asf", "c.avi", "d_Backup.asf", "notes.txt", ".hidden.mp4"});
        // A listed file that has become a folder cannot be deleted.
        QVERIFY(QFile::remove(inFolder("b.asf")));
        QVERIFY(QDir(recordingsFolder()).mkpath("b.asf/inside"));
        window->N8Click();
        QCOMPARE(messages.texts(), QStringList({kDeleteFailedText}));
        QCOMPARE(filesOnDisk(), QStringList({".hidden.mp4", "notes.txt"}));
        QVERIFY(QFileInfo(inFolder("b.asf")).isDir());
        // The list ends empty even though b.asf is still on disk, because a folder is never
        // listed.
        QCOMPARE(lines(), QStringList());
    }

    // The opener may be given a file URL or a plain path; either is turned into a local path
    // before the comparison.
    void openFolderHandsTheRecordingsFolderToTheDesktop() {
        opener.clear();
        window->N10Click();
        const QString given = opener.waitForOpened();
        const QString path = given.startsWith("file:") ? QUrl(given).toLocalFile() : given;
        QCOMPARE(path, recordingsFolder());
    }

    void asfToMp4RefusesWhatIsNoAsfFile() {
        folderWith({"x.ASF", "y.mp4"});
        window->MP41Click(); // nothing selected
        select("x.ASF");
        window->MP41Click(); // the test is case-sensitive
        select("y.mp4");
        window->MP41Click();
        QCOMPARE(messages.texts(), QStringList({kNotAsfText, kNotAsfText, kNotAsfText}));
        QCOMPARE(filesOnDisk(), QStringList({"x.ASF", "y.mp4"}));
        QVERIFY(!window->conversionUnderWay());
    }

    // x_Backup.asf is checked right after the click, before the conversion ends. The source goes
    // only once the MP4 is written.
    void asfToMp4KeepsABackupAndListsTheResult() {
        folderWith({});
        QVERIFY(tvxtest::makeClip(inFolder("x.asf"), 2));
        window->N2Click();
        const QByteArray original = contentOf("x.asf");
        select("x.asf");
        window->MP41Click();
        QCOMPARE(contentOf("x_Backup.asf"), original);
        QVERIFY(waitFor([&] { return !QFile::exists(inFolder("x.asf")); }, 60000));
        QVERIFY(waitFor([&] { return lines() == QStringList({"x.mp4", "x_Backup.asf"}); }));
        QCOMPARE(messages.texts(), QStringList());

        // Converted again under its old name: the first backup stays as it was.
        QVERIFY(tvxtest::makeClip(inFolder("x.asf"), 1));
        // The second clip must differ from the first so that an overwritten backup would show.
        QVERIFY(contentOf("x.asf") != original);
        window->N2Click();
        select("x.asf");
        // x.mp4 already exists, so this conversion writes x1.mp4, and x_Backup.asf must still hold
        // the first source.
        window->MP41Click();
        QCOMPARE(contentOf("x_Backup.asf"), original);
        QVERIFY(waitFor([&] { return !QFile::exists(inFolder("x.asf")); }, 60000));
        QVERIFY(waitFor([&] {
            return lines() == QStringList({"x.mp4", "x1.mp4", "x_Backup.asf"});
        }));
        // Disk and list agree, so no hidden or extra file is left behind.
        QCOMPARE(filesOnDisk(), lines());
    }

    // While a conversion holds long.asf, deleting or renaming it fails, and other.mp4 cannot be
    // renamed to long, the name the MP4 output will take.
    void aFileThatAConversionHoldsStays() {
        folderWith({});
        // Long enough that the conversion still runs while the actions are tried.
        QVERIFY(tvxtest::makeClip(inFolder("long.asf"), 60, "640x480"));
        window->N2Click();
        select("long.asf");
        window->MP41Click();
        // Waits until the conversion really holds the file; otherwise the actions below could
        // reach it before the conversion starts.
        QVERIFY(waitFor([&] { return window->conversionHoldsFile(inFolder("long.asf")); }));
        write("other.mp4", "other");
        window->N2Click();
        select("long.asf");
        window->N6Click();
        RenameDialog dialog;
        answerRename(dialog, "other", false);
        select("long.asf");
        window->N13Click();
        // Nor does another file take the name the conversion will write.
        answerRename(dialog, "long", false);
        select("other.mp4");
        window->N13Click();
        // Still held after the refused actions, so each refusal happened while the conversion ran.
        QVERIFY(window->conversionHoldsFile(inFolder("long.asf")));
        QCOMPARE(messages.texts(),
                 QStringList({kDeleteFailedText, kRenameFailedText, kRenameFailedText}));
        QVERIFY(QFile::exists(inFolder("long.asf")));
        // other.asf is what renaming long.asf to "other" would have made, since the extension is
        // kept.
        QVERIFY(!QFile::exists(inFolder("other.asf")));
        QCOMPARE(contentOf("other.mp4"), QByteArray("other"));
        // The conversion ends as it should: the MP4 file stays, the source goes.
        QVERIFY(waitFor([&] { return !QFile::exists(inFolder("long.asf")); }, 240000));
        QVERIFY(lines().contains("long.mp4"));
        QVERIFY(lines().contains("other.mp4"));
    }

    // mouseDClick returns only after the modal player closes at the end of the one-second clip, so
    // a timer samples the state at 500 ms while the clip plays.
    void aDoubleClickPlaysModallyUntilTheWindowCloses() {
        folderWith({});
        QVERIFY(tvxtest::makeClip(inFolder("a.mp4"), 1));
        window->N2Click();
        bool modal = false;
        TFormMAX::Program program = TFormMAX::Program::Player;
        QTimer::singleShot(500, [&] {
            modal = FormMAX && QApplication::activeModalWidget() == FormMAX.data() &&
                    FormMAX->vv1->PlayerState() == ps_Playing;
            if (FormMAX)
                program = FormMAX->program();
        });
        const QRect line = list->visualItemRect(list->item(0));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line.center());
        // Back here once the player window has closed at the end of the file.
        QVERIFY(modal);
        // A player opened from the recorder runs as the Recorder program, not as the standalone
        // Player.
        QCOMPARE(program, TFormMAX::Program::Recorder);
        QVERIFY(FormMAX.isNull());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void aRecordingClosesThePlayerWindow_data() {
        QTest::addColumn<bool>("modal");
        QTest::newRow("played from the menu") << false;
        QTest::newRow("double-clicked during the countdown") << true;
    }

    // The probe samples every 10 ms. At the first tick where the recording runs, it records
    // whether a player window still exists; in both rows there must be none.
    void aRecordingClosesThePlayerWindow() {
        QFETCH(bool, modal);
        folderWith({});
        QVERIFY(tvxtest::makeClip(inFolder("long.mp4"), 20));
        window->N2Click();
        select("long.mp4");
        window->findChild<QRadioButton *>("RadioButton1")->setChecked(true); // ASF
        auto *v1 = window->findChild<TVideoGrabber *>("v1");
        QSignalSpy completed(v1, &TVideoGrabber::OnRecordingCompleted);
        // Whether a player window is left once the recording runs.
        std::optional<bool> playerLeft;
        QTimer probe;
        probe.setInterval(10);
        connect(&probe, &QTimer::timeout, [&] {
            if (!playerLeft && v1->isRecording())
                playerLeft = !FormMAX.isNull();
        });
        probe.start();
        if (modal) {
            // The countdown starts first, so the double-click opens a modal player during the
            // countdown, which the recording's start must close.
            window->MYImage1Click();
            const QRect line = list->visualItemRect(list->item(0));
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, line.center());
        } else {
            window->N4Click();
            QVERIFY(waitFor([&] { return FormMAX && FormMAX->vv1->PlayerState() == ps_Playing; }));
            window->MYImage1Click();
        }
        QVERIFY(waitFor([&] { return playerLeft.has_value(); }, 10000));
        QVERIFY(!*playerLeft);
        // Waits until no sound stream is left, so the player's audio has stopped as well.
        QVERIFY(waitFor([] { return tvxtest::soundStreams() == 0; }));

        tvxtest::XKeyboard().tap(XK_Escape);
        QVERIFY(waitFor([&] { return completed.count() == 1 && window->isVisible(); }, 20000));
        QVERIFY(FormMAX.isNull());
        // Puts the format back to Mp4 so later tests do not record as ASF.
        window->findChild<QRadioButton *>("RadioButton3")->setChecked(true); // Mp4 again
    }

    // With nothing selected, N4Click still opens a non-modal player, a child of the window, with
    // an empty path and a closed player. Button9Click closes it and FormMAX becomes null.
    void playWithNothingSelectedOpensABlackWindow() {
        folderWith({"a.mp4"});
        window->N4Click();
        QVERIFY(FormMAX && FormMAX->isVisible());
        QCOMPARE(FormMAX->Edit1->text(), QString());
        QCOMPARE(FormMAX->vv1->PlayerState(), ps_Closed);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(FormMAX->parentWidget(), window.get());
        FormMAX->Button9Click();
        QVERIFY(FormMAX.isNull());
        QCOMPARE(messages.texts(), QStringList());
    }
};

TVX_TEST_MAIN(TestRecordingsList)
#include "test_recordingslist.moc"
