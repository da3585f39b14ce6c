// The screen-cast portal client's waits: the dialog it asks for belongs to our
// window, a request given up or past its deadline is closed on the desktop,
// steps that show nothing wait only briefly, and a front end that stalls is
// not taken for a missing one. On the Wayland test desktop with a double of a
// backend whose Start is never answered; the front end's own faults come from
// a stub portal that this test serves on the session bus itself.
#include "portalwindow.h"
#include "recording/screencastportal.h"
#include "screencastdouble.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <unistd.h>

using tvx::capture::ScreenCastPortal;
using tvx::capture::ScreenCastRefusal;
using tvxtest::waitFor;

Q_DECLARE_METATYPE(tvx::capture::CaptureFault)

namespace {

// A portal front end is started on demand; under load that may take long.
constexpr int kPortalWaitMs = 60000;
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// A portal front end that takes every call and answers none: one that stalls.
class SilentPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableSourceTypes READ sourceTypes)
    Q_PROPERTY(uint version READ version)
public:
    uint sourceTypes() const { return 1; }
    uint version() const { return 4; }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &) {
        setDelayedReply(true);
        ++calls;
        return {};
    }

public:
    int calls = 0;
};

// The stub on a connection of its own, under a name of its own.
class ServedStub {
public:
    explicit ServedStub(QObject *object)
        : name_(QStringLiteral("tvx-stub-%1").arg(getpid())),
          service_(QStringLiteral("org.quorilo.test.SilentPortal%1").arg(getpid())) {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
        ok_ = bus.registerObject(kPortalPath, object,
                                 QDBusConnection::ExportAllSlots |
                                     QDBusConnection::ExportAllProperties) &&
              bus.registerService(service_);
    }
    ~ServedStub() { QDBusConnection::disconnectFromBus(name_); }
    bool ok() const { return ok_; }
    QString service() const { return service_; }

private:
    QString name_;
    QString service_;
    bool ok_ = false;
};

} // namespace

class TestScreenCastPortal : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus"); }

    // The desktop's dialog is given our window in the session's own form.
    void aWindowIsNamedInTheSessionsForm() {
        QWidget window;
        window.resize(320, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tvx::portal::PortalWindow parent;
        const QString handle = parent.handleFor(window.windowHandle());
        if (QGuiApplication::platformName() == "xcb") {
            QCOMPARE(handle, QString("x11:%1").arg(window.winId(), 0, 16));
        } else {
            QVERIFY2(handle.startsWith("wayland:") && handle.size() > 8, qPrintable(handle));
            // A window shown again has a new surface, and a new export.
            window.hide();
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QString again = parent.handleFor(window.windowHandle());
            QVERIFY2(again.startsWith("wayland:") && again != handle, qPrintable(again));
        }
        QCOMPARE(parent.handleFor(nullptr), QString());
    }

    void theDialogBelongsToOurWindowAndGoesWhenGivenUp() {
        if (!tvxtest::screenCastStallRunning())
            QSKIP("needs a desktop whose portal has the double that never answers Start");
        QWidget window;
        window.resize(320, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        tvx::portal::PortalWindow parent;
        const QString handle = parent.handleFor(window.windowHandle());
        QVERIFY2(handle.startsWith("wayland:") && handle.size() > 8, qPrintable(handle));

        ScreenCastPortal portal;
        QSignalSpy refused(&portal, &ScreenCastPortal::refused);
        const int before = tvxtest::screenCastStarts().size();
        const uint closed = tvxtest::closedScreenCastRequests();
        ScreenCastPortal::Request request;
        request.parentWindow = handle;
        portal.begin(request);
        QVERIFY(portal.busy());
        QVERIFY(waitFor([&] { return tvxtest::screenCastStarts().size() == before + 1; },
                        kPortalWaitMs));
        QCOMPARE(tvxtest::screenCastStarts().last(), handle);
        QVERIFY(portal.desktopMayAsk());

        portal.close();
        QVERIFY(!portal.busy());
        QVERIFY(waitFor([&] { return tvxtest::closedScreenCastRequests() == closed + 1; },
                        kPortalWaitMs));
        QVERIFY(refused.isEmpty());
    }

    // The desktop's dialog may stay up for minutes; once even that wait is
    // over, the request is closed and the refusal says that nobody answered.
    void aDialogPastItsDeadlineIsClosedAndUnanswered() {
        if (!tvxtest::screenCastStallRunning())
            QSKIP("needs a desktop whose portal has the double that never answers Start");
        ScreenCastPortal::Deadlines deadlines;
        deadlines.dialog = std::chrono::milliseconds(1500);
        ScreenCastPortal portal(tvx::portal::kPortalService, deadlines);
        QSignalSpy refused(&portal, &ScreenCastPortal::refused);
        const uint closed = tvxtest::closedScreenCastRequests();
        portal.begin({});
        QVERIFY(waitFor([&] { return !refused.isEmpty(); }, kPortalWaitMs));
        QCOMPARE(refused.at(0).at(0).value<ScreenCastRefusal>(), ScreenCastRefusal::NoAnswer);
        QVERIFY2(refused.at(0).at(1).toString().contains("Start"),
                 qPrintable(refused.at(0).at(1).toString()));
        QVERIFY(waitFor([&] { return tvxtest::closedScreenCastRequests() == closed + 1; },
                        kPortalWaitMs));
    }

    // The desktop ends the session while its dialog is up: the request is
    // refused at once, not when its deadline has passed.
    void aSessionTheDesktopClosesEndsTheRequest() {
        if (!tvxtest::screenCastStallRunning())
            QSKIP("needs a desktop whose portal has the double that never answers Start");
        ScreenCastPortal portal;
        QSignalSpy refused(&portal, &ScreenCastPortal::refused);
        const int before = tvxtest::screenCastStarts().size();
        portal.begin({});
        QVERIFY(waitFor([&] { return tvxtest::screenCastStarts().size() == before + 1; },
                        kPortalWaitMs));
        QCOMPARE(tvxtest::closeScreenCastSessions(), 1u);
        QVERIFY(waitFor([&] { return !refused.isEmpty(); }, kPortalWaitMs));
        QCOMPARE(refused.at(0).at(0).value<ScreenCastRefusal>(), ScreenCastRefusal::Denied);
        QVERIFY2(refused.at(0).at(1).toString().contains("closed the session"),
                 qPrintable(refused.at(0).at(1).toString()));
        QVERIFY(!portal.busy());
    }

    // A step that shows nothing waits only its short deadline, not the
    // dialog's.
    void aSilentStepEndsAtTheShortDeadline() {
        SilentPortal silent;
        ServedStub stub(&silent);
        QVERIFY(stub.ok());
        ScreenCastPortal::Deadlines deadlines;
        deadlines.quiet = std::chrono::milliseconds(1000);
        ScreenCastPortal portal(stub.service(), deadlines);
        QSignalSpy refused(&portal, &ScreenCastPortal::refused);
        QElapsedTimer clock;
        clock.start();
        portal.begin({});
        QVERIFY(waitFor([&] { return !refused.isEmpty(); }, kPortalWaitMs));
        QCOMPARE(silent.calls, 1);
        QCOMPARE(refused.at(0).at(0).value<ScreenCastRefusal>(), ScreenCastRefusal::NoAnswer);
        QVERIFY2(refused.at(0).at(1).toString().contains("CreateSession"),
                 qPrintable(refused.at(0).at(1).toString()));
        QVERIFY(clock.elapsed() < deadlines.dialog.count());
    }

    void aRefusalNamesItsCause_data() {
        QTest::addColumn<ScreenCastRefusal>("why");
        QTest::addColumn<bool>("mediaServer");
        QTest::addColumn<tvx::capture::CaptureFault>("fault");
        using F = tvx::capture::CaptureFault;
        QTest::newRow("cancelled") << ScreenCastRefusal::Cancelled << true << F::ShareCancelled;
        QTest::newRow("denied") << ScreenCastRefusal::Denied << true << F::ShareRefused;
        QTest::newRow("failed") << ScreenCastRefusal::Failed << true << F::ShareRefused;
        QTest::newRow("no answer") << ScreenCastRefusal::NoAnswer << true << F::ShareNoAnswer;
        QTest::newRow("no portal") << ScreenCastRefusal::Unavailable << true << F::PortalMissing;
        // Without its media server the desktop refuses, fails or stalls.
        QTest::newRow("denied, no PipeWire")
            << ScreenCastRefusal::Denied << false << F::MediaServerMissing;
        QTest::newRow("failed, no PipeWire")
            << ScreenCastRefusal::Failed << false << F::MediaServerMissing;
        QTest::newRow("no answer, no PipeWire")
            << ScreenCastRefusal::NoAnswer << false << F::MediaServerMissing;
        QTest::newRow("cancelled, no PipeWire")
            << ScreenCastRefusal::Cancelled << false << F::ShareCancelled;
        QTest::newRow("no portal, no PipeWire")
            << ScreenCastRefusal::Unavailable << false << F::PortalMissing;
    }
    void aRefusalNamesItsCause() {
        QFETCH(ScreenCastRefusal, why);
        QFETCH(bool, mediaServer);
        QFETCH(tvx::capture::CaptureFault, fault);
        QCOMPARE(tvx::capture::shareFault(why, mediaServer), fault);
    }

    void availabilityTellsAStalledFrontEndFromAMissingOne() {
        using State = tvx::capture::ScreenCastAvailability::State;
        // The stub's connection is served by this thread, which the check
        // blocks: the front end is there and does not answer.
        SilentPortal silent;
        ServedStub stub(&silent);
        QVERIFY(stub.ok());
        const auto stalled = ScreenCastPortal::availability(stub.service());
        QVERIFY2(stalled.state == State::NotAnswering, qPrintable(stalled.detail));
        const auto missing = ScreenCastPortal::availability("org.quorilo.test.NoPortal");
        QVERIFY2(missing.state == State::Missing, qPrintable(missing.detail));
    }
};

TVX_TEST_MAIN(TestScreenCastPortal)
#include "tst_screencastportal.moc"
