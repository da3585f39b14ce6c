// Frame sizes and monitors on desktops of other sizes. ctest runs this program
// on desktops of its own (scripts/with-desktop --screen WxH):
//   frameSize:    the whole screen, expected size in TVX_EXPECT_FRAME ("WxH"),
//                 also on a server without RandR (TVX_XVFB_ARGS)
//   twoMonitors:  a 3840x1080 screen split by xrandr --setmonitor into two
//                 1920x1080 monitors; runs when TVX_TWO_MONITORS is set
#include "capturetestutil.h"
#include "videograbber.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace capturetest;

namespace {
constexpr QRgb kLeft = qRgb(200, 40, 40);
constexpr QRgb kRight = qRgb(40, 160, 60);
constexpr int kTolerance = 24;

bool xrandr(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// Samples a grid of points; true when all of them are near colour.
bool allNear(const QImage &frame, const QRect &area, QRgb colour) {
    for (int y = area.top() + 8; y < area.bottom() - 8; y += 37)
        for (int x = area.left() + 8; x < area.right() - 8; x += 41)
            if (!near(frame.pixel(x, y), colour, kTolerance))
                return false;
    return true;
}
} // namespace

class TestCaptureGeometry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void frameSize();
    void twoMonitors_data();
    void twoMonitors();

private:
    Decoded record(int monitor);
    QTemporaryDir dir_;
    XDesktop desktop_;
};

void TestCaptureGeometry::initTestCase() {
    QVERIFY(dir_.isValid());
    if (qEnvironmentVariableIsEmpty("TVX_TWO_MONITORS"))
        return;
    QCOMPARE(desktop_.screenSize(), QSize(3840, 1080));
    // The left monitor takes over the screen's output, the right one has none.
    QVERIFY(xrandr({QStringLiteral("--setmonitor"), QStringLiteral("left"),
                    QStringLiteral("1920/508x1080/286+0+0"), QStringLiteral("screen")}));
    QVERIFY(xrandr({QStringLiteral("--setmonitor"), QStringLiteral("right"),
                    QStringLiteral("1920/508x1080/286+1920+0"), QStringLiteral("none")}));
}

Decoded TestCaptureGeometry::record(int monitor) {
    TVideoGrabber grabber;
    grabber.setStoragePath(dir_.path());
    grabber.setASFVideoBitRate(20000000);
    grabber.setScreenRecordingWithCursor(false);
    if (!grabber.setScreenRecordingMonitor(monitor))
        return {};
    const Recording r = recordFor(grabber, 800);
    if (!r.success)
        return {};
    const Decoded d = decodeFile(r.fileName);
    QFile::remove(r.fileName);
    return d;
}

void TestCaptureGeometry::frameSize() {
    const QStringList expected = qEnvironmentVariable("TVX_EXPECT_FRAME").split(QLatin1Char('x'));
    if (expected.size() != 2)
        QSKIP("TVX_EXPECT_FRAME is not set");
    const QSize size(expected[0].toInt(), expected[1].toInt());
    desktop_.fillRoot(kLeft);
    for (int monitor : {0, -1}) {
        const Decoded d = record(monitor);
        QVERIFY(d.videoFrames > 0);
        QCOMPARE(d.size, size);
        QVERIFY(allNear(d.lastFrame, QRect(QPoint(0, 0), size), kLeft));
    }
}

void TestCaptureGeometry::twoMonitors_data() {
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRgb>("leftHalf");
    QTest::addColumn<QRgb>("rightHalf");
    QTest::newRow("monitor 0: the left half") << 0 << QSize(1920, 1080) << kLeft << kLeft;
    QTest::newRow("monitor 1: the right half") << 1 << QSize(1920, 1080) << kRight << kRight;
    QTest::newRow("-1: both") << -1 << QSize(3840, 1080) << kLeft << kRight;
}

void TestCaptureGeometry::twoMonitors() {
    if (qEnvironmentVariableIsEmpty("TVX_TWO_MONITORS"))
        QSKIP("TVX_TWO_MONITORS is not set");
    QFETCH(int, monitor);
    QFETCH(QSize, size);
    QFETCH(QRgb, leftHalf);
    QFETCH(QRgb, rightHalf);
    desktop_.fillRoot(kLeft);
    desktop_.fillRect(QRect(1920, 0, 1920, 1080), kRight);

    const Decoded d = record(monitor);
    QVERIFY(d.videoFrames > 0);
    QCOMPARE(d.size, size);
    const int half = size.width() / 2;
    QVERIFY(allNear(d.lastFrame, QRect(0, 0, half, size.height()), leftHalf));
    QVERIFY(allNear(d.lastFrame, QRect(half, 0, half, size.height()), rightHalf));
}

QTEST_MAIN(TestCaptureGeometry)
#include "tst_capturegeometry.moc"
