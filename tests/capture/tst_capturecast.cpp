// Screen recordings on a Wayland desktop, through the screen-cast portal and
// PipeWire: what the file shows, its frame rate on a still screen, and what
// becomes of a recording whose stream ends. Runs on the Wayland test desktop.
#include "capturetestutil.h"
#include "castscreen.h"
#include "testsupport.h"
#include "tvxapplication.h"
#include "videograbber.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using tvx::system::TvxApplication;

using namespace capturetest;

namespace {

// The average grey level of the ticker's middle in every frame of a file.
QList<int> tickerLevels(const QString &path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-vf",
                                            QStringLiteral("crop=40:40:%1:%2,scale=1:1")
                                                .arg(kTicker.center().x() - 20)
                                                .arg(kTicker.center().y() - 20),
                                            "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ffmpeg.waitForFinished(60000);
    QList<int> levels;
    for (const char c : ffmpeg.readAllStandardOutput())
        levels.append(static_cast<uchar>(c));
    return levels;
}

} // namespace

class TestCaptureCast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordingShowsTheScreenInOrder();
    void stillScreenKeepsTheFrameRate();
    void streamThatEndsEndsTheRecording();

private:
    // Asks the desktop to share the screen; true once it did.
    bool prepare(TVideoGrabber &grabber);

    QTemporaryDir dir_;
    std::unique_ptr<CastScreen> screen_;
};

void TestCaptureCast::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
}

void TestCaptureCast::init() {
    screen_ = std::make_unique<CastScreen>();
    screen_->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(screen_.get()));
}

void TestCaptureCast::cleanup() {
    screen_.reset();
}

bool TestCaptureCast::prepare(TVideoGrabber &grabber) {
    return shareScreen(grabber, dir_.path());
}

void TestCaptureCast::recordingShowsTheScreenInOrder() {
    TVideoGrabber grabber;
    QVERIFY(prepare(grabber));
    const QSize output = screen_->size() * screen_->devicePixelRatio();
    QCOMPARE(grabber.ScreenRecordingSize(), output);
    QImage mark(64, 48, QImage::Format_ARGB32);
    mark.fill(qRgb(20, 230, 40));
    grabber.setOverlayPicture(mark);
    grabber.setImageOverlay_LeftLocation(output.width() - 64 - 30);
    grabber.setImageOverlay_TopLocation(40);
    grabber.enableOverlay(0, true);
    screen_->startTicking();
    const Recording r = recordFor(grabber, 3000);
    screen_->stopTicking();
    QVERIFY2(r.started, qPrintable(grabber.LastError()));
    QVERIFY(r.success);

    const Decoded d = decodeFile(r.fileName);
    QCOMPARE(d.size, output);
    const QImage &f = d.lastFrame;
    QVERIFY(near(f.pixel(output.width() / 4, output.height() / 2), kCastLeft, kCastTolerance));
    QVERIFY(near(f.pixel(output.width() * 3 / 4, output.height() / 2), kCastRight, kCastTolerance));
    QVERIFY(
        near(f.pixel(output.width() - 64 - 30 + 32, 40 + 24), qRgb(20, 230, 40), kCastTolerance));
    QVERIFY(near(f.pixel(output.width() - 64 - 30 - 8, 40 + 24), kCastRight, kCastTolerance));

    // The ticker only ever steps up: every picture came in its turn.
    const QList<int> levels = tickerLevels(r.fileName);
    QCOMPARE(levels.size(), d.videoFrames);
    int distinct = 1;
    for (qsizetype i = 1; i < levels.size(); ++i) {
        QVERIFY2(
            levels[i] >= levels[i - 1] - 3,
            qPrintable(
                QStringLiteral("frame %1: %2 after %3").arg(i).arg(levels[i]).arg(levels[i - 1])));
        distinct += levels[i] > levels[i - 1] + 1;
    }
    // The ticker steps every 40 ms; a busy machine repaints it less often, but
    // new pictures kept coming.
    QVERIFY2(distinct >= 5, qPrintable(QString::number(distinct)));
}

void TestCaptureCast::stillScreenKeepsTheFrameRate() {
    TVideoGrabber grabber;
    QVERIFY(prepare(grabber));
    QElapsedTimer wall;
    Recording r;
    watchCompletion(grabber, r);
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    wall.start();
    QTest::qWait(5000);
    // The recording covers the time until the stop request, not the file's
    // completion after it.
    const double recordedSeconds = wall.elapsed() / 1000.0;
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return r.completed; }, 10000));
    QVERIFY(r.success);

    const tvxtest::Probe probe = tvxtest::ffprobe(r.fileName);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    const Decoded d = decodeFile(r.fileName);
    // 25 pictures a second whether the screen changes or not.
    const double seconds = d.videoFrames / 25.0;
    QVERIFY2(
        std::abs(seconds - recordedSeconds) <= 0.2,
        qPrintable(QStringLiteral("%1 frames for %2 s").arg(d.videoFrames).arg(recordedSeconds)));
    QVERIFY2(std::abs(d.lastVideoSeconds + 0.04 - recordedSeconds) <= 0.2,
             qPrintable(QString::number(d.lastVideoSeconds)));
    QVERIFY(near(d.lastFrame.pixel(d.size.width() / 4, d.size.height() / 2), kCastLeft,
                 kCastTolerance));
}

void TestCaptureCast::streamThatEndsEndsTheRecording() {
    const QString screenCastPid = qEnvironmentVariable("TVX_WAYLAND_SCREENCAST_PID");
    if (screenCastPid.isEmpty())
        QSKIP("the desktop names no way to end its screen cast (TVX_WAYLAND_SCREENCAST_PID)");
    TVideoGrabber grabber;
    QVERIFY(prepare(grabber));
    // A second screen shared before the end, as for a countdown under way.
    TVideoGrabber waiting;
    QVERIFY(prepare(waiting));
    Recording r;
    watchCompletion(grabber, r);
    screen_->startTicking();
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(1500);
    // The desktop's screen-cast service ends, as the desktop's "stop sharing" does.
    QCOMPARE(::kill(screenCastPid.toInt(), SIGTERM), 0);
    QVERIFY(tvxtest::waitFor([&] { return r.completed; }, 15000));
    QVERIFY(!r.success);
    QCOMPARE(grabber.LastFault(), TRecordingFault::ScreenCastEnded);
    // What was recorded up to the end is a complete file.
    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.opened);
    QVERIFY2(d.videoFrames >= 25, qPrintable(QString::number(d.videoFrames)));

    // A recording of the screen that ended before it began leaves no file:
    // it does not start, or it ends before its first picture.
    const QStringList before = QDir(dir_.path()).entryList({"*.asf"}, QDir::Files);
    Recording never;
    watchCompletion(waiting, never);
    if (waiting.startRecording())
        QVERIFY(tvxtest::waitFor([&] { return never.completed; }, 15000));
    QVERIFY(!never.success);
    QCOMPARE(waiting.LastFault(), TRecordingFault::ScreenCastEnded);
    QCOMPARE(QDir(dir_.path()).entryList({"*.asf"}, QDir::Files), before);
}

TVX_TEST_MAIN(TestCaptureCast)
#include "tst_capturecast.moc"
