// The recorder on a Wayland desktop: the desktop shares the screen before the
// countdown; the recording shows the screen without the recorder's windows;
// tvxrec --stop ends it and the MP4 follows; a dialog the user cancels and a
// stream the desktop ends come back to "准备" with the reason; while the
// desktop has not answered, the window says so and the user can give up.
#include "capturetestutil.h"
#include "filelistbox.h"
#include "installfolder.h"
#include "recorderfixture.h"
#include "recorderprocess.h"
#include "screencastdouble.h"
#include "singleinstance.h"
#include "stopchannel.h"
#include "testsupport.h"
#include "tvxapplication.h"
#include "videograbber.h"
#include "waylanddesktop.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <csignal>

using tvx::recorder::answerStopRequests;
using tvx::recorder::kRecorderInstanceName;
using tvx::recorder::TfrmConverter;
using tvx::system::recorderSettingsPath;
using tvx::system::recordingsFolder;
using tvx::system::SingleInstance;
using tvx::system::TvxApplication;

namespace wl = tvxtest::wayland;
using tvxtest::recordings;
using tvxtest::waitFor;

namespace {

constexpr int kTolerance = 24;

// A double of the desktop's screen-cast backend stands in for the real one.
bool castDouble() {
    return qEnvironmentVariableIsSet("TVX_SCREENCAST_CANCELS") || tvxtest::screenCastStallRunning();
}

// The colour in the middle of the frame shown at seconds into a file.
QRgb centreColourAt(const QString &path, double seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-v", "error", "-ss", QString::number(seconds), "-i", path, "-frames:v", "1",
                  "-vf", "crop=16:16,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    const QByteArray rgb = ffmpeg.readAllStandardOutput();
    if (rgb.size() != 3)
        return 0;
    return qRgb(static_cast<uchar>(rgb[0]), static_cast<uchar>(rgb[1]), static_cast<uchar>(rgb[2]));
}

} // namespace

class TestWaylandRecording : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
    std::unique_ptr<SingleInstance> instance;

    // The desktop shares the screen, the countdown runs, and the recording
    // goes on with every window hidden until its file has grown.
    void startRecording() {
        RecorderWindowFixture::startRecording(20000);
        QVERIFY(waitFor(
            [&] {
                const QStringList asf = recordings({"*.asf"});
                return asf.size() == 1 &&
                       QFileInfo(QDir(recordingsFolder()).filePath(asf.first())).size() >
                           128 * 1024;
            },
            20000));
    }

private slots:
    void initTestCase() {
        QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
    }

    void init() {
        QDir(recordingsFolder()).removeRecursively();
        window = tvxtest::recorderWindow();
        QVERIFY(window->created());
        QDir().mkpath(recordingsFolder());
        instance = std::make_unique<SingleInstance>(kRecorderInstanceName);
        QCOMPARE(instance->result(), SingleInstance::Result::Acquired);
        QCOMPARE(answerStopRequests(*instance, *window), QString());
        window->showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        window.reset();
        instance.reset();
    }

    void stopCommandLeavesAConvertedMp4WithoutOurWindows() {
        if (castDouble())
            QSKIP("this desktop's screen-cast dialog is never accepted");
        QVERIFY(child<QRadioButton>("RadioButton3")->isChecked()); // MP4
        startRecording();
        QTest::qWait(1000);

        // The event loop runs meanwhile: this process's recorder answers.
        QProcess stop;
        stop.setProcessEnvironment(tvxtest::recorderEnvironment());
        stop.start(tvxtest::programPath("tvxrec"), {"--stop"});
        QVERIFY(waitFor([&] { return stop.state() == QProcess::NotRunning; }, 30000));
        const QString said = QString::fromUtf8(stop.readAll());
        QVERIFY2(stop.exitCode() == 0 && said.contains("录屏已停止"), qPrintable(said));
        QVERIFY(waitFor([&] { return window->isVisible(); }, 10000));
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(waitFor(
            [&] { return !recordings({"*.mp4"}).isEmpty() && !window->conversionUnderWay(); },
            120000));

        const QString mp4 = QDir(recordingsFolder()).filePath(recordings({"*.mp4"}).first());
        const tvxtest::Probe probe = tvxtest::ffprobe(mp4);
        QVERIFY2(probe.ok, qPrintable(probe.error));
        QCOMPARE(probe.streams.at(0).codec, QStringLiteral("h264"));
        const QSize output = window->screen()->size() * window->screen()->devicePixelRatio();
        QCOMPARE(QSize(probe.streams.at(0).width, probe.streams.at(0).height), output);
        // The desktop's token for sharing without asking is kept for the next time.
        QVERIFY(!QSettings(recorderSettingsPath(), QSettings::IniFormat)
                     .value(TfrmConverter::kScreenCastTokenKey)
                     .toString()
                     .isEmpty());
        // The recorder's window filled the screen; while it recorded, only the
        // desktop was there.
        const QRgb middle = centreColourAt(mp4, 1.0);
        QVERIFY2(capturetest::near(middle, tvxtest::wayland::kDesktopBackground, kTolerance),
                 qPrintable(QColor(middle).name()));
    }

    // A second start: no stop key of ours reaches this recorder here, so the
    // second one asks it to show its window, or, while it records, says how
    // to stop in this session; the recording goes on.
    void aSecondStartShowsTheWindowOrSaysHowToStop() {
        const auto secondStart = [](QString *said) {
            QProcess second;
            second.setProcessEnvironment(tvxtest::recorderEnvironment());
            second.start(tvxtest::programPath("tvxrec"));
            bool ended = false;
            waitFor(
                [&] {
                    *said += QString::fromUtf8(second.readAllStandardError());
                    ended = second.state() == QProcess::NotRunning;
                    return ended || said->contains("[提示]");
                },
                30000);
            *said += QString::fromUtf8(second.readAllStandardError());
            if (!ended) {
                second.kill();
                second.waitForFinished();
            }
            return ended && second.exitCode() == 0;
        };
        QString said;
        window->hide();
        QVERIFY2(secondStart(&said), qPrintable(said));
        QVERIFY(window->isVisible());
        QVERIFY2(!said.contains("该软件已经运行"), qPrintable(said));

        if (castDouble())
            return;
        startRecording();
        said.clear();
        QVERIFY(!secondStart(&said));
        QVERIFY2(said.contains("该软件已经运行，正在录屏。") && said.contains("tvxrec --stop") &&
                     !said.contains("ESC键"),
                 qPrintable(said));
        QVERIFY(v1()->isRecording());
        QVERIFY(!window->isVisible());
        QVERIFY(window->stopRecording());
        QVERIFY(waitFor([&] { return window->isVisible() && !v1()->isRecording(); }, 20000));
    }

    void cancelledDialogComesBackToReady() {
        if (!qEnvironmentVariableIsSet("TVX_SCREENCAST_CANCELS"))
            QSKIP("this desktop shares the screen without asking");
        tvxtest::MessageCatcher messages;
        clickStart();
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 20000));
        QCOMPARE(messages.texts().size(), 1);
        QCOMPARE(messages.texts().first().section('\n', 0, 0),
                 QString("录制未能开始：您在桌面的对话框中取消了共享屏幕。"));
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(window->isVisible());
        QVERIFY(!v1()->isRecording());
        QTest::qWait(500);
        QVERIFY(!v1()->isRecording());
        QCOMPARE(recordings({"*"}), QStringList());
    }

    // The desktop's dialog is this window's; while it is up the window says
    // so, and a click on the start picture or Esc gives the request up (the
    // desktop closes its dialog) rather than asking again.
    void aWaitForTheDesktopCanBeGivenUp() {
        if (!tvxtest::screenCastStallRunning())
            QSKIP("needs a desktop whose portal has the double that never answers Start");
        tvxtest::MessageCatcher messages;
        const auto *line = child<QLabel>("desktopWaitLabel");
        QVERIFY(!line->isVisible());
        const QString asking = "桌面正在询问是否允许录制屏幕";
        const int starts = tvxtest::screenCastStarts().size();
        const uint closed = tvxtest::closedScreenCastRequests();

        clickStart();
        QVERIFY(waitFor([&] { return tvxtest::screenCastStarts().size() == starts + 1; }, 30000));
        QVERIFY2(waitFor([&] { return line->isVisible() && line->text().startsWith(asking); }),
                 qPrintable(line->text()));
        const QString parent = tvxtest::screenCastStarts().last();
        QVERIFY2(parent.startsWith("wayland:") && parent.size() > 8, qPrintable(parent));
        QCOMPARE(caption(), QString("准备"));
        clickStart();
        QVERIFY(waitFor([&] { return tvxtest::closedScreenCastRequests() == closed + 1; }, 30000));
        QVERIFY(!line->isVisible());
        QVERIFY(!v1()->isPreparingScreenRecording());
        QTest::qWait(500);
        QCOMPARE(tvxtest::screenCastStarts().size(), starts + 1);

        clickStart();
        QVERIFY(waitFor([&] { return tvxtest::screenCastStarts().size() == starts + 2; }, 30000));
        QVERIFY(waitFor([&] { return line->isVisible(); }));
        QVERIFY(tvxtest::wayland::keys({"Escape"}));
        QVERIFY(waitFor([&] { return tvxtest::closedScreenCastRequests() == closed + 2; }, 30000));
        QVERIFY(!line->isVisible());
        QCOMPARE(caption(), QString("准备"));
        QVERIFY(window->isVisible());
        QVERIFY(messages.texts().isEmpty());
        QCOMPARE(recordings({"*"}), QStringList());
    }

    void endedStreamKeepsTheRecording() {
        const QString screenCastPid = qEnvironmentVariable("TVX_WAYLAND_SCREENCAST_PID");
        if (screenCastPid.isEmpty() || castDouble())
            QSKIP("the desktop names no way to end its screen cast (TVX_WAYLAND_SCREENCAST_PID)");
        // The message that follows is the main window's, and the desktop shows
        // it above that window with the focus, where the user sees it.
        QWindow *transientParent = nullptr;
        wl::Window box;
        wl::Window main;
        tvxtest::MessageCatcher messages([&](QMessageBox *shown) {
            transientParent = shown->windowHandle()->transientParent();
            box = wl::waitForWindow(*shown, 20000);
            main = wl::window(QCoreApplication::applicationPid(), window->windowTitle());
        });
        startRecording();
        // The desktop's screen-cast service ends, as the desktop's "stop sharing" does.
        QCOMPARE(::kill(screenCastPid.toInt(), SIGTERM), 0);
        QVERIFY(waitFor([&] { return !messages.texts().isEmpty(); }, 40000));
        QCOMPARE(messages.parents().first(), window.get());
        QCOMPARE(transientParent, window->windowHandle());
        QVERIFY(!box.isNull());
        QVERIFY(!main.isNull());
        QVERIFY(box.floating && !main.floating);
        QVERIFY(box.focused && !main.focused);
        QVERIFY(main.content.contains(box.content.center()));
        QVERIFY(window->isVisible());
        QCOMPARE(caption(), QString("准备"));
        const QStringList lines = messages.texts().first().split('\n');
        QCOMPARE(lines.at(0), QString("录制已中断：桌面已停止共享屏幕（可能点击了“停止共享”，"
                                      "或显示器、媒体服务已断开）。"));
        const QStringList asf = recordings({"*.asf"});
        QCOMPARE(asf.size(), 1);
        QCOMPARE(tvxtest::lines(*child<TFileListBox>("FileListBox1")), asf);
        QVERIFY(!window->conversionUnderWay());
        QVERIFY(
            capturetest::decodeFile(QDir(recordingsFolder()).filePath(asf.first())).videoFrames >
            0);
    }
};

TVX_TEST_MAIN(TestWaylandRecording)
#include "test_waylandrecording.moc"
