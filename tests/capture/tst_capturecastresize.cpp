// A Wayland desktop's screen that changes size during a recording. On a
// desktop of its own: the screen stays changed, and a screen cast begun
// just after such a change once found no answer from the desktop.
#include "capturetestutil.h"
#include "castscreen.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace capturetest;

class TestCaptureCastResize : public QObject {
    Q_OBJECT

private slots:
    void resizedScreenIsScaledIntoTheRecording();

private:
    QTemporaryDir dir_;
};

void TestCaptureCastResize::resizedScreenIsScaledIntoTheRecording() {
    CastScreen screen;
    screen.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    TVideoGrabber grabber;
    QVERIFY(shareScreen(grabber, dir_.path()));
    const QSize output = grabber.ScreenRecordingSize();
    Recording r;
    watchCompletion(grabber, r);
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(1000);
    // The desktop's screen, and with it the stream, shrinks to half its size
    // for good: the desktop ends with this test.
    const QSize half = output / 2;
    QCOMPARE(QProcess::execute(QStringLiteral("swaymsg"),
                               {"-q", "output", "*", "resolution",
                                QStringLiteral("%1x%2").arg(half.width()).arg(half.height())}),
             0);
    QTest::qWait(2000);
    grabber.stop();
    QVERIFY(tvxtest::waitFor([&] { return r.completed; }, 10000));
    QVERIFY2(r.success, qPrintable(grabber.LastError()));

    // The recording keeps its size; the smaller picture fills it.
    const Decoded d = decodeFile(r.fileName);
    QCOMPARE(d.size, output);
    QVERIFY(near(d.lastFrame.pixel(output.width() / 4, output.height() / 2), kCastLeft,
                 kCastTolerance));
    QVERIFY(near(d.lastFrame.pixel(output.width() * 3 / 4, output.height() / 2), kCastRight,
                 kCastTolerance));
}

TVX_TEST_MAIN(TestCaptureCastResize)
#include "tst_capturecastresize.moc"
