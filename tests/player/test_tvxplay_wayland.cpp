// tvxplay on a Wayland desktop, as a native Wayland client: the list window
// and the full-screen player driven with the desktop's own mouse and keyboard,
// the picture drawn through mpv's render API, and the program closed by the
// desktop, also while it plays.
#include "filelistbox.h"
#include "formmax.h"
#include "playertestsupport.h"
#include "testsupport.h"
#include "unit1.h"
#include "videograbber.h"
#include "waylanddesktop.h"

#include <QDir>
#include <QListWidget>
#include <QMenu>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using tvx::player::FormMAX;
using tvx::player::TForm1;

namespace wl = tvxtest::wayland;
using tvxtest::waitFor;

namespace {

const QString kListTitle = QStringLiteral("Talvex视频播放器");
const QString kPlayerTitle = QStringLiteral("FormMAX");
// Long enough for a program to start and show its window on a loaded machine.
constexpr int kWindowWaitMs = 60000;
// Where the list's first line is in the list window: the list sits 12 pixels
// in from the window's top left corner.
const QPoint kFirstLine(12 + 40, 12 + 10);

QRect outputRect() {
    return QGuiApplication::primaryScreen()->geometry();
}

QPoint pictureSpot() {
    // Above the panel, which sits at the bottom.
    return QPoint(outputRect().center().x(), outputRect().height() / 3);
}

// A click that the next one does not turn into a double-click.
bool singleClick(QPoint at, int button = wl::kLeftButton) {
    const bool clicked = wl::click(at, button);
    QTest::qWait(QApplication::doubleClickInterval() + 150);
    return clicked;
}

} // namespace

class TestTvxplayWayland : public QObject {
    Q_OBJECT
private:
    QTemporaryDir work; // the working folder the program is started in
    std::unique_ptr<TForm1> form;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QString("wayland"));
        QVERIFY(work.isValid());
        QVERIFY(tvxtest::makeClip(work.filePath("a.mp4"), 30));
        for (const char *name : {"b.avi", "x.ASF", "notes.txt"})
            tvxtest::touch(work.filePath(name));
    }

    void cleanup() {
        if (FormMAX)
            FormMAX->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        form.reset();
        QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    }

    void keysAndClicksPlayAFileFullScreen() {
        QVERIFY(QDir::setCurrent(work.path()));
        form = std::make_unique<TForm1>();
        form->show();
        const wl::Window list = wl::waitForWindow(*form, kWindowWaitMs);
        QVERIFY(!list.isNull());
        QCOMPARE(list.shell, QString("xdg_shell"));
        // Keys go to the active window.
        QVERIFY(waitFor([&] { return QApplication::activeWindow() == form.get(); }, kWindowWaitMs));
        TFileListBox *files = form->FileListBox1;
        QCOMPARE(tvxtest::lines(*files), QStringList({"a.mp4", "b.avi", "x.ASF"}));

        // A click selects a line; the keyboard moves the selection.
        const QPoint firstLine =
            list.content.topLeft() +
            files->viewport()->mapTo(form.get(), files->visualItemRect(files->item(0)).center());
        QVERIFY(singleClick(firstLine));
        QVERIFY(waitFor([&] { return files->currentRow() == 0; }, kWindowWaitMs));
        QVERIFY(wl::keys({"Down", "Down"}));
        QVERIFY(waitFor([&] { return files->currentRow() == 2; }, kWindowWaitMs));
        QVERIFY(wl::keys({"Up", "Up"}));
        QVERIFY(waitFor([&] { return files->currentRow() == 0; }, kWindowWaitMs));

        // The menu opens under the right button and takes keys: 播放 is its first item.
        QVERIFY(singleClick(firstLine, wl::kRightButton));
        QVERIFY(waitFor([&] { return form->PopupMenu2->isVisible(); }, kWindowWaitMs));
        QVERIFY(wl::keys({"Down", "Return"}));
        QVERIFY(waitFor([] { return FormMAX && FormMAX->vv1->PlayerState() == ps_Playing; },
                        kWindowWaitMs));
        QCOMPARE(FormMAX->Edit1->text(), work.filePath("a.mp4"));

        // Full screen, drawn by mpv into an OpenGL widget: no foreign window here.
        const wl::Window player = wl::waitForWindow(*FormMAX, kWindowWaitMs);
        QVERIFY(!player.isNull());
        QVERIFY(player.fullScreen);
        QCOMPARE(player.content, outputRect());
        // The picture, drawn into the OpenGL widget, covers the whole window.
        QCOMPARE(FormMAX->size(), outputRect().size());
        QCOMPARE(FormMAX->vv1->geometry(), FormMAX->rect());
        auto *surface = FormMAX->vv1->findChild<QOpenGLWidget *>();
        QVERIFY(surface);
        QCOMPARE(surface->geometry(), FormMAX->vv1->rect());
        QVERIFY(waitFor([] { return tvxtest::showsPicture(pictureSpot()); }, kWindowWaitMs));

        // A click on the picture pauses and shows the panel; the next resumes.
        QVERIFY(singleClick(pictureSpot()));
        QVERIFY(waitFor([] { return FormMAX->vv1->PlayerState() == ps_Paused; }, kWindowWaitMs));
        QVERIFY(FormMAX->panel2->isVisible());
        QVERIFY(singleClick(pictureSpot()));
        QVERIFY(waitFor([] { return FormMAX->vv1->PlayerState() == ps_Playing; }, kWindowWaitMs));
        QVERIFY(!FormMAX->panel2->isVisible());

        // Closed by the desktop, the player goes and the list stays.
        QVERIFY(wl::close(player));
        QVERIFY(waitFor([] { return FormMAX.isNull(); }, kWindowWaitMs));
        QVERIFY(form->isVisible());
    }

    void theProgramEndsWhenTheDesktopClosesTheList_data() {
        QTest::addColumn<bool>("playing");
        QTest::newRow("the list alone") << false;
        QTest::newRow("while a file plays") << true;
    }

    void theProgramEndsWhenTheDesktopClosesTheList() {
        QFETCH(bool, playing);
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.setWorkingDirectory(work.path());
        program.start(tvxtest::programPath("tvxplay"), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        const wl::Window list =
            wl::waitForWindow(program.processId(), kListTitle, QSize(), kWindowWaitMs);
        QVERIFY(!list.isNull());
        QCOMPARE(list.shell, QString("xdg_shell"));
        if (playing) {
            QVERIFY(wl::click(list.content.topLeft() + kFirstLine, wl::kLeftButton, 2));
            const wl::Window player = wl::waitForWindow(program.processId(), kPlayerTitle,
                                                        outputRect().size(), kWindowWaitMs);
            QVERIFY(player.fullScreen);
            QVERIFY(waitFor([] { return tvxtest::showsPicture(pictureSpot()); }, kWindowWaitMs));
        }
        QVERIFY(wl::close(list));
        QVERIFY(program.waitForFinished(kWindowWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

TVX_TEST_MAIN(TestTvxplayWayland)
#include "test_tvxplay_wayland.moc"
