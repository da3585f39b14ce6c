// The GlobalShortcuts portal client against the desktop's real portal front
// end, which offers global shortcuts when the desktop runs a test double of a
// desktop's shortcuts backend (as the portal's documentation describes one, or
// as KDE Plasma 5.27's behaves) and none without it (as GNOME 43 or wlroots).
// Faults that the front end cannot be made to show come from a stub portal
// that this test serves on the session bus itself.
#include "portalshortcuts.h"
#include "shortcutsdouble.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using tvx::system::PortalShortcuts;

using State = PortalShortcuts::State;
using tvxtest::waitFor;

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kAppId = QStringLiteral("com.quorilo.Recorder");
const QString kToken = QStringLiteral("tvxtest_stop");
// A portal front end is started on demand by the bus; under load that and a
// desktop's answer may take long.
constexpr int kPortalWaitMs = 60000;

const QList<PortalShortcuts::Shortcut> kStopShortcuts = {
    {QStringLiteral("stop"), QStringLiteral("停止录制"), QStringLiteral("CTRL+F7")},
    {QStringLiteral("stop-escape"), QStringLiteral("停止录制（Esc 键）"), QStringLiteral("Escape")},
};

bool settled(const PortalShortcuts &shortcuts, int timeoutMs = kPortalWaitMs) {
    return waitFor([&] { return shortcuts.state() != State::Starting; }, timeoutMs);
}

// What a stub portal does with CreateSession.
enum class Fault {
    NoResponse, // replies with the Request's path, then never sends its Response
    Cancelled,  // the user closed the desktop's dialog: Response code 1
    Refused,    // an error reply, as newer front ends give a program without an app id
};

// Enough of a portal front end for CreateSession to go wrong in each way.
class StubPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit StubPortal(Fault fault) : fault_(fault) {}
    uint version() const { return 1; }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options) {
        const QString sender = message().service().mid(1).replace('.', '_');
        const QString path =
            QStringLiteral("%1/request/%2/%3")
                .arg(kPortalPath, sender, options.value(QStringLiteral("handle_token")).toString());
        if (fault_ == Fault::Refused)
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                           QStringLiteral("An app id is required"));
        if (fault_ == Fault::Cancelled) {
            QTimer::singleShot(0, this, [path] {
                QDBusMessage response = QDBusMessage::createSignal(
                    path, QStringLiteral("org.freedesktop.portal.Request"),
                    QStringLiteral("Response"));
                response << 1u << QVariantMap();
                QDBusConnection::sessionBus().send(response);
            });
        }
        return QDBusObjectPath(path);
    }

private:
    Fault fault_;
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestPortalShortcuts : public QObject {
    Q_OBJECT
private:
    void bindStopShortcuts(PortalShortcuts &shortcuts) {
        shortcuts.start(kAppId, kToken, kStopShortcuts);
        QVERIFY(settled(shortcuts));
        QVERIFY2(shortcuts.state() == State::Bound, qPrintable(shortcuts.reason()));
    }

private slots:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    // Plasma keeps the keys of its entry for us from test to test, as from
    // start to start: each test begins with the preferred ones.
    void init() {
        if (tvxtest::shortcutsDouble() != tvxtest::ShortcutsDouble::Plasma527)
            return;
        for (const PortalShortcuts::Shortcut &shortcut : kStopShortcuts)
            tvxtest::reassignShortcut(shortcut.id, shortcut.preferredTrigger);
    }

    void bindingReportsWhatTheDesktopBound() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        PortalShortcuts shortcuts;
        QSignalSpy changed(&shortcuts, &PortalShortcuts::changed);
        QCOMPARE(shortcuts.state(), State::Idle);
        shortcuts.start(kAppId, kToken, kStopShortcuts);
        QCOMPARE(shortcuts.state(), State::Starting);
        QVERIFY(settled(shortcuts));
        QVERIFY2(shortcuts.state() == State::Bound, qPrintable(shortcuts.reason()));
        QVERIFY(!changed.isEmpty());
        // Each double binds the preferred triggers: the documented one describes
        // them as given, Plasma as Qt writes keys for the user.
        QCOMPARE(shortcuts.boundTriggers(),
                 tvxtest::shortcutsDouble() == tvxtest::ShortcutsDouble::Plasma527
                     ? QStringList({"Ctrl+F7", "Esc"})
                     : QStringList({"CTRL+F7", "Escape"}));
        QCOMPARE(shortcuts.bindings().size(), 2);
        QCOMPARE(shortcuts.bindings().at(0).id, QString("stop"));
        QCOMPARE(shortcuts.bindings().at(1).id, QString("stop-escape"));
        QVERIFY(shortcuts.reason().isEmpty());
    }

    void aPressOfABoundKeyIsReported() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        PortalShortcuts shortcuts;
        bindStopShortcuts(shortcuts);
        QSignalSpy activated(&shortcuts, &PortalShortcuts::activated);
        for (const QString &id : {QStringLiteral("stop"), QStringLiteral("stop-escape")}) {
            activated.clear();
            QVERIFY(tvxtest::pressShortcut(id) >= 1);
            QVERIFY(waitFor([&] { return !activated.isEmpty(); }, kPortalWaitMs));
            QCOMPARE(activated.size(), 1);
            QCOMPARE(activated.at(0).at(0).toString(), id);
        }
    }

    // The user gives a shortcut another key in the desktop's settings, or takes
    // its key away.
    void aChangeOnTheDesktopIsReported() {
        if (!tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop whose portal has the shortcuts test double");
        PortalShortcuts shortcuts;
        bindStopShortcuts(shortcuts);
        QSignalSpy changed(&shortcuts, &PortalShortcuts::changed);
        QVERIFY(tvxtest::reassignShortcut(QStringLiteral("stop"), QStringLiteral("CTRL+ALT+S")) >=
                1);
        QVERIFY(waitFor([&] { return !changed.isEmpty(); }, kPortalWaitMs));
        QCOMPARE(shortcuts.state(), State::Bound);
        QCOMPARE(shortcuts.boundTriggers().value(0).toUpper(), QString("CTRL+ALT+S"));
        QCOMPARE(shortcuts.boundTriggers().size(), 2);

        changed.clear();
        QVERIFY(tvxtest::reassignShortcut(QStringLiteral("stop-escape"), QString()) >= 1);
        QVERIFY(waitFor([&] { return !changed.isEmpty(); }, kPortalWaitMs));
        QCOMPARE(shortcuts.boundTriggers().size(), 1);
        QCOMPARE(shortcuts.boundTriggers().value(0).toUpper(), QString("CTRL+ALT+S"));
    }

    // Plasma 5.27 binds what CreateSession hands it; its BindShortcuts only
    // opens System Settings, which a start must not do when all is bound.
    void plasmaBindsWithoutOpeningItsSettings() {
        if (tvxtest::shortcutsDouble() != tvxtest::ShortcutsDouble::Plasma527)
            QSKIP("needs a desktop whose portal has Plasma 5.27's shortcuts double");
        const uint opened = tvxtest::settingsOpened();
        PortalShortcuts shortcuts;
        bindStopShortcuts(shortcuts);
        QCOMPARE(shortcuts.boundTriggers(), QStringList({"Ctrl+F7", "Esc"}));
        QCOMPARE(tvxtest::settingsOpened(), opened);
    }

    // A key the user assigned in the desktop's settings is there at the next
    // start: the desktop's entry has the same name each time.
    void aKeyAssignedOnTheDesktopSurvivesARestart() {
        if (tvxtest::shortcutsDouble() != tvxtest::ShortcutsDouble::Plasma527)
            QSKIP("needs a desktop whose portal has Plasma 5.27's shortcuts double");
        {
            PortalShortcuts shortcuts;
            bindStopShortcuts(shortcuts);
            QVERIFY(tvxtest::reassignShortcut(QStringLiteral("stop"),
                                              QStringLiteral("CTRL+ALT+S")) >= 1);
        }
        const QStringList entries = tvxtest::shortcutEntries();
        PortalShortcuts restarted;
        bindStopShortcuts(restarted);
        QCOMPARE(restarted.boundTriggers(), QStringList({"Ctrl+Alt+S", "Esc"}));
        QCOMPARE(tvxtest::shortcutEntries(), entries);
        QVERIFY2(entries.size() == 1, qPrintable(entries.join(", ")));
    }

    void aDesktopWithoutThePortalIsQuietlyNotOffered() {
        if (tvxtest::shortcutsDoubleRunning())
            QSKIP("needs a desktop without a shortcuts backend");
        PortalShortcuts shortcuts;
        shortcuts.start(kAppId, kToken, kStopShortcuts);
        QVERIFY(settled(shortcuts));
        QVERIFY2(shortcuts.state() == State::NotOffered, qPrintable(shortcuts.reason()));
        QVERIFY(shortcuts.bindings().isEmpty());
        QVERIFY(shortcuts.boundTriggers().isEmpty());
    }

    void faultsAreReportedStates_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("stepTimeoutMs");
        // The wait for the missing Response ends at the step's deadline, which
        // leaves the steps before it enough time on a loaded machine.
        QTest::newRow("no response")
            << Fault::NoResponse << State::Failed << "did not answer CreateSession" << 10000;
        const int wait = std::chrono::milliseconds(PortalShortcuts::kDefaultStepTimeout).count();
        QTest::newRow("cancelled")
            << Fault::Cancelled << State::Failed << "CreateSession was cancelled" << wait;
        QTest::newRow("refused") << Fault::Refused << State::Failed << "An app id is required"
                                 << wait;
    }

    void faultsAreReportedStates() {
        QFETCH(Fault, fault);
        QFETCH(State, state);
        QFETCH(QString, reason);
        QFETCH(int, stepTimeoutMs);
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QStringLiteral("org.quorilo.test.StubPortal%1").arg(getpid());
        StubPortal stub(fault);
        QVERIFY(bus.registerObject(kPortalPath, &stub,
                                   QDBusConnection::ExportAllSlots |
                                       QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(service));
        PortalShortcuts shortcuts(service, std::chrono::milliseconds(stepTimeoutMs));
        shortcuts.start(kAppId, kToken, kStopShortcuts);
        QVERIFY(settled(shortcuts, stepTimeoutMs + kPortalWaitMs));
        bus.unregisterService(service);
        bus.unregisterObject(kPortalPath);
        QCOMPARE(shortcuts.state(), state);
        QVERIFY2(shortcuts.reason().contains(reason), qPrintable(shortcuts.reason()));
        QVERIFY(shortcuts.boundTriggers().isEmpty());
    }

    void aBusWithoutAPortalIsNotOffered() {
        PortalShortcuts shortcuts(QStringLiteral("org.quorilo.test.NoPortal"),
                                  PortalShortcuts::kDefaultStepTimeout);
        shortcuts.start(kAppId, kToken, kStopShortcuts);
        QVERIFY(settled(shortcuts));
        QVERIFY2(shortcuts.state() == State::NotOffered, qPrintable(shortcuts.reason()));
    }
};

QTEST_GUILESS_MAIN(TestPortalShortcuts)
#include "test_portalshortcuts.moc"
