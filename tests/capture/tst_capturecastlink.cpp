// A screen cast whose link to the desktop's stream goes away: PipeWire's
// session manager ends, the desktop's node stays, and our stream is merely
// paused with no error of its own; and one that never gets a link. Runs on
// the Wayland test desktop, which it leaves without a session manager.
#include "capturetestutil.h"
#include "castscreen.h"
#include "testsupport.h"
#include "tvxapplication.h"
#include "videograbber.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <csignal>

using tvx::system::TvxApplication;

using namespace capturetest;

namespace {

// Our stream of a shared screen, and the desktop's (xdg-desktop-portal-wlr's),
// by their media names in PipeWire's graph.
const QString kOurStream = QStringLiteral("tvxrec screen");
const QString kDesktopStreamPrefix = QStringLiteral("xdpw-stream-");

// The media names of the nodes in PipeWire's graph, as pw-dump lists them
// (never none: the server's drivers are nodes too); none when pw-dump fails.
QStringList pipeWireNodes() {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), QStringList());
    if (!dump.waitForFinished(10000) || dump.exitCode() != 0) {
        qWarning() << "pw-dump failed:" << dump.readAllStandardError();
        return {};
    }
    QStringList names;
    for (const QJsonValue &object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array())
        if (object[QLatin1String("type")] == QLatin1String("PipeWire:Interface:Node"))
            names << object[QLatin1String("info")][QLatin1String("props")]
                           [QLatin1String("media.name")]
                               .toString();
    return names;
}

// True when PipeWire's graph, as seen into nodes, holds neither stream.
bool castNodesGone(QStringList &nodes) {
    nodes = pipeWireNodes();
    return !nodes.isEmpty() && std::none_of(nodes.begin(), nodes.end(), [](const QString &name) {
        return name == kOurStream || name.startsWith(kDesktopStreamPrefix);
    });
}

// Ends the desktop's session manager, unless an earlier test did, and waits
// until it has exited: from then on nothing links a stream to another.
bool endSessionManager(const QString &pid) {
    if (::kill(pid.toInt(), SIGTERM) != 0 && errno != ESRCH)
        return false;
    // Its parent reaps it only when the desktop ends: exited is a zombie.
    return tvxtest::waitFor(
        [&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray line = stat.readAll();
            return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
        },
        10000);
}

} // namespace

class TestCaptureCastLink : public QObject {
    Q_OBJECT

private slots:
    void sessionManagerThatEndsEndsTheRecording();
    void requestGivenUpWhileTheStreamCannotStart();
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

// Once the desktop has granted the screen, the request waits for the streams
// to run, here in vain: a give-up meanwhile is honoured then and there, and the
// stall that would have ended the wait is never reported.
void TestCaptureCastLink::requestGivenUpWhileTheStreamCannotStart() {
    QVERIFY2(TvxApplication::isWaylandSession(), "runs on the Wayland test desktop");
    const QString sessionManagerPid = qEnvironmentVariable("TVX_WAYLAND_SESSION_MANAGER_PID");
    if (sessionManagerPid.isEmpty())
        QSKIP("the desktop names no session manager to end (TVX_WAYLAND_SESSION_MANAGER_PID)");
    QVERIFY(endSessionManager(sessionManagerPid));
    QStringList nodes;
    QVERIFY2(tvxtest::waitFor([&] { return castNodesGone(nodes); }, 10000),
             qPrintable(nodes.join(QLatin1String(", "))));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    TVideoGrabber grabber;
    grabber.setScreenRecordingThroughPortal(true);
    grabber.setStoragePath(dir.path());
    grabber.setAudioRecording(false);
    bool prepared = false;
    connect(&grabber, &TVideoGrabber::OnScreenRecordingPrepared, this, [&] { prepared = true; });
    // Our stream in the graph: the screen is granted and its streams awaited.
    // The user gives up then, on this thread, as the recorder's Esc does.
    bool gaveUp = false;
    bool preparingWhenGivenUp = false;
    QTimer watch;
    watch.setInterval(100);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!pipeWireNodes().contains(kOurStream))
            return;
        watch.stop();
        preparingWhenGivenUp = grabber.isPreparingScreenRecording();
        grabber.stop();
        gaveUp = true;
    });
    grabber.prepareScreenRecording();
    watch.start();
    QVERIFY(tvxtest::waitFor([&] { return gaveUp || prepared; }, 30000));
    QVERIFY2(!prepared, qPrintable(grabber.LastError()));
    QVERIFY(preparingWhenGivenUp);
    QVERIFY(!grabber.isPreparingScreenRecording());

    // Nothing follows, not even once the wait for the streams (5 s from the
    // grant) would have ended; and nothing stays open.
    QTest::qWait(7000);
    QVERIFY2(!prepared, qPrintable(grabber.LastError()));
    QCOMPARE(grabber.ScreenRecordingSize(), QSize());
    QVERIFY2(tvxtest::waitFor([&] { return castNodesGone(nodes); }, 10000),
             qPrintable(nodes.join(QLatin1String(", "))));
}

TVX_TEST_MAIN(TestCaptureCastLink)
#include "tst_capturecastlink.moc"
