// A screen cast whose link to the desktop's stream goes away: PipeWire's
// session manager ends, the desktop's node stays, and our stream is merely
// paused with no error of its own. Runs on the Wayland test desktop, which
// it leaves without a session manager.
#include "capturetestutil.h"
#include "castscreen.h"
#include "testsupport.h"
#include "tvxapplication.h"
#include "videograbber.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using tvx::system::TvxApplication;

using namespace capturetest;

class TestCaptureCastLink : public QObject {
    Q_OBJECT

private slots:
    void sessionManagerThatEndsEndsTheRecording();
};

void TestCaptureCastLink::sessionManagerThatEndsEndsTheRecording() {
    QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
    const QString sessionManagerPid = qEnvironmentVariable("TVX_WAYLAND_SESSION_MANAGER_PID");
    if (sessionManagerPid.isEmpty())
        QSKIP("the desktop names no session manager to end (TVX_WAYLAND_SESSION_MANAGER_PID)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CastScreen screen;
    screen.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    screen.startTicking();

    TVideoGrabber grabber;
    QVERIFY(shareScreen(grabber, dir.path()));
    Recording r;
    watchCompletion(grabber, r);
    QVERIFY2(grabber.startRecording(), qPrintable(grabber.LastError()));
    QTest::qWait(2000);
    QCOMPARE(::kill(sessionManagerPid.toInt(), SIGTERM), 0);
    // The recording ends as one whose screen cast ended does, a few seconds
    // after the last picture, instead of going on black.
    QVERIFY(tvxtest::waitFor([&] { return r.completed; }, 30000));
    QVERIFY(!r.success);
    QCOMPARE(grabber.LastFault(), TRecordingFault::ScreenCastStalled);
    QVERIFY(!grabber.RecordingNeverBegan());
    const Decoded d = decodeFile(r.fileName);
    QVERIFY(d.opened);
    QVERIFY2(d.videoFrames >= 50, qPrintable(QString::number(d.videoFrames)));

    // The next request is refused with that cause, rather than recording black.
    TVideoGrabber next;
    QVERIFY(!shareScreen(next, dir.path()));
    QCOMPARE(next.LastFault(), TRecordingFault::ScreenCastStalled);
    QVERIFY2(next.LastError().contains(QLatin1String("session manager")),
             qPrintable(next.LastError()));
}

TVX_TEST_MAIN(TestCaptureCastLink)
#include "tst_capturecastlink.moc"
