// Screen recordings on a Wayland desktop, through the screen-cast portal and
// PipeWire: what the file shows, its frame rate on a still screen, and what
// becomes of a recording whose stream ends. Runs on the Wayland test desktop.
#include "capturetestutil.h"
#include "testsupport.h"
#include "tvxapplication.h"
#include "videograbber.h"

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <csignal>

using namespace capturetest;

namespace {

constexpr QRgb kLeft = qRgb(220, 30, 30);
constexpr QRgb kRight = qRgb(30, 40, 210);
constexpr int kTolerance = 24;
// The ticker: a square whose grey level steps up with every repaint, so that
// the frames of a recording can be put in order.
constexpr QRect kTicker(100, 100, 120, 120);
constexpr int kTickMs = 40;

// A full-screen window in two colours, with the ticker when it runs.
class TestScreen : public QWidget {
public:
    TestScreen() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&ticks_, &QTimer::timeout, this, [this] {
            level_ = std::min(level_ + 2, 255);
            update(kTicker);
        });
        ticks_.setInterval(kTickMs);
    }
    void startTicking() { ticks_.start(); }
    void stopTicking() { ticks_.stop(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width() / 2, height()), QColor(kLeft));
        p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(kRight));
        p.fillRect(kTicker, QColor(level_, level_, level_));
    }

private:
    QTimer ticks_;
    int level_ = 0;
};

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
    void resizedScreenIsScaledIntoTheRecording();
    void streamThatEndsEndsTheRecording();

private:
    // Asks the desktop to share the screen; true once it did.
    bool prepare(TVideoGrabber &grabber);

    QTemporaryDir dir_;
    std::unique_ptr<TestScreen> screen_;
};

void TestCaptureCast::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
}

void TestCaptureCast::init() {
    screen_ = std::make_unique<TestScreen>();
    screen_->showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(screen_.get()));
}

void TestCaptureCast::cleanup() {
    screen_.reset();
}

bool TestCaptureCast::prepare(TVideoGrabber &grabber) {
    grabber.setScreenRecordingThroughPortal(true);
    grabber.setStoragePath(dir_.path());
    grabber.setASFVideoBitRate(20000000);
    grabber.setAudioRecording(false);
    bool answered = false;
    bool shared = false;
    auto c =
        connect(&grabber, &TVideoGrabber::OnScreenRecordingPrepared, [&](QObject *, bool success) {
            answered = true;
            shared = success;
        });
    grabber.prepareScreenRecording();
    tvxtest::waitFor([&] { return answered; }, 30000);
    disconnect(c);
    if (!shared)
        qWarning() << "not shared:" << grabber.LastError();
    return shared;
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
    QVERIFY(near(f.pixel(output.width() / 4, output.height() / 2), kLeft, kTolerance));
    QVERIFY(near(f.pixel(output.width() * 3 / 4, output.height() / 2), kRight, kTolerance));
    QVERIFY(near(f.pixel(output.width() - 64 - 30 + 32, 40 + 24), qRgb(20, 230, 40), kTolerance));
    QVERIFY(near(f.pixel(output.width() - 64 - 30 - 8, 40 + 24), kRight, kTolerance));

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
    bool completed = false;
    QString file;
    connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
            [&](QObject *, const QString &name, bool success) {
                completed = success;
                file = name;
            });
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    wall.start();
    QTest::qWait(5000);
    // The recording covers the time until the stop request, not the file's
    // completion after it.
    const double recordedSeconds = wall.elapsed() / 1000.0;
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return completed; }, 10000));

    const tvxtest::Probe probe = tvxtest::ffprobe(file);
    QVERIFY2(probe.ok, qPrintable(probe.error));
    const Decoded d = decodeFile(file);
    // 25 pictures a second whether the screen changes or not.
    const double seconds = d.videoFrames / 25.0;
    QVERIFY2(
        std::abs(seconds - recordedSeconds) <= 0.2,
        qPrintable(QStringLiteral("%1 frames for %2 s").arg(d.videoFrames).arg(recordedSeconds)));
    QVERIFY2(std::abs(d.lastVideoSeconds + 0.04 - recordedSeconds) <= 0.2,
             qPrintable(QString::number(d.lastVideoSeconds)));
    QVERIFY(near(d.lastFrame.pixel(d.size.width() / 4, d.size.height() / 2), kLeft, kTolerance));
}

void TestCaptureCast::resizedScreenIsScaledIntoTheRecording() {
    TVideoGrabber grabber;
    QVERIFY(prepare(grabber));
    const QSize output = grabber.ScreenRecordingSize();
    auto resize = [](const QSize &size) {
        return QProcess::execute(QStringLiteral("swaymsg"),
                                 {"-q", "output", "*", "resolution",
                                  QStringLiteral("%1x%2").arg(size.width()).arg(size.height())}) ==
               0;
    };
    bool completed = false;
    bool success = false;
    QString file;
    connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
            [&](QObject *, const QString &name, bool ok) {
                completed = true;
                success = ok;
                file = name;
            });
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(1000);
    const auto restore = qScopeGuard([&] { resize(output); });
    // The desktop's screen, and with it the stream, shrinks to half its size.
    QVERIFY(resize(output / 2));
    QTest::qWait(2000);
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return completed; }, 10000));
    QVERIFY2(success, qPrintable(grabber.LastError()));

    // The recording keeps its size; the smaller picture fills it.
    const Decoded d = decodeFile(file);
    QCOMPARE(d.size, output);
    QVERIFY(near(d.lastFrame.pixel(output.width() / 4, output.height() / 2), kLeft, kTolerance));
    QVERIFY(
        near(d.lastFrame.pixel(output.width() * 3 / 4, output.height() / 2), kRight, kTolerance));
}

void TestCaptureCast::streamThatEndsEndsTheRecording() {
    const QString screenCastPid = qEnvironmentVariable("TVX_WAYLAND_SCREENCAST_PID");
    if (screenCastPid.isEmpty())
        QSKIP("the desktop names no way to end its screen cast (TVX_WAYLAND_SCREENCAST_PID)");
    TVideoGrabber grabber;
    QVERIFY(prepare(grabber));
    bool completed = false;
    bool success = true;
    QString file;
    connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
            [&](QObject *, const QString &name, bool ok) {
                completed = true;
                success = ok;
                file = name;
            });
    screen_->startTicking();
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(1500);
    // The desktop's screen-cast service ends, as the desktop's "stop sharing" does.
    QCOMPARE(::kill(screenCastPid.toInt(), SIGTERM), 0);
    QVERIFY(tvxtest::waitFor([&] { return completed; }, 15000));
    QVERIFY(!success);
    QCOMPARE(grabber.LastFault(), TRecordingFault::ScreenCastEnded);
    // What was recorded up to the end is a complete file.
    const Decoded d = decodeFile(file);
    QVERIFY(d.opened);
    QVERIFY2(d.videoFrames >= 25, qPrintable(QString::number(d.videoFrames)));
}

TVX_TEST_MAIN(TestCaptureCast)
#include "tst_capturecast.moc"
