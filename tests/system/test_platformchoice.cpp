// The programs' platform: the user's choice first, then the desktop session's
// kind, and a clear message where there is no session; the session's kind,
// which the screen and the stop keys follow, whatever platform Qt runs on.
// Runs on both test desktops, X11 and Wayland.
#include "globalhotkeys.h"
#include "testsupport.h"

#include <QProcess>
#include <QTest>

using tvx::system::GlobalHotkeys;
using tvx::system::MOD_CONTROL;
using tvx::system::VK_ESCAPE;
using tvx::system::VK_F7;

namespace {

constexpr int kProgramWaitMs = 30000;

// The desktop this test runs on is a Wayland one.
bool onWayland() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

} // namespace

class TestPlatformChoice : public QObject {
    Q_OBJECT
private slots:
    void choosesThePlatform_data() {
        QTest::addColumn<QStringList>("unset");
        QTest::addColumn<QStringList>("set");
        QTest::addColumn<QString>("platform"); // empty: the program refuses to start
        QTest::addColumn<QString>("session");
        const QString platform = onWayland() ? "wayland" : "xcb";
        const QString session = onWayland() ? "wayland" : "x11";
        // Nothing of this test's own choice reaches the program.
        QTest::newRow("the session's") << QStringList{} << QStringList{} << platform << session;
        QTest::newRow("the user's")
            << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << "offscreen" << session;
        QTest::newRow("no session")
            << QStringList{"DISPLAY", "WAYLAND_DISPLAY"} << QStringList{} << QString() << QString();
        // Left behind by a Wayland session that has ended.
        QTest::newRow("a Wayland display that does not answer")
            << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-gone"}
            << (onWayland() ? QString() : QString("xcb")) << QString("x11");
        // A session type that disagrees with the desktop that answers: what
        // answers decides.
        QTest::newRow("a session type of the other kind")
            << QStringList{}
            << QStringList{onWayland() ? "XDG_SESSION_TYPE=x11" : "XDG_SESSION_TYPE=wayland"}
            << platform << session;
    }

    void choosesThePlatform() {
        QFETCH(QStringList, unset);
        QFETCH(QStringList, set);
        QFETCH(QString, platform);
        QFETCH(QString, session);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : unset)
            environment.remove(name);
        for (const QString &assignment : set)
            environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationDirPath() + "/platformhelper", {});
        QVERIFY(program.waitForFinished(kProgramWaitMs));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        if (platform.isEmpty()) {
            QCOMPARE(program.exitCode(), 2);
            QVERIFY2(err.contains("X11") && err.contains("Wayland"), qPrintable(err));
        } else {
            QCOMPARE(program.exitCode(), 0);
            QCOMPARE(out.trimmed(), "PLATFORM " + platform + "\nSESSION " + session);
        }
    }

    // On X11 the keys are grabbed; elsewhere they are the desktop's, and
    // asking for them is no fault.
    void theStopKeysRegisterOnEitherDesktop() {
        GlobalHotkeys keys;
        QVERIFY(keys.registerHotKey(1, 0, VK_ESCAPE));
        QVERIFY(keys.registerHotKey(2, MOD_CONTROL, VK_F7));
        QVERIFY(keys.unregisterHotKey(1));
        QVERIFY(keys.unregisterHotKey(2));
    }
};

TVX_TEST_MAIN(TestPlatformChoice)
#include "test_platformchoice.moc"
