#pragma once

#include "capturefault.h"
#include "pipewirecapture.h"
#include "portalclient.h"

#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace tvx::capture {

// What the desktop granted: a PipeWire remote that reaches only the shared
// screens, their streams, how the pointer comes, and the token that lets a
// later request skip the desktop's dialog where the desktop keeps permissions.
struct ScreenCastGrant {
    QDBusUnixFileDescriptor remote;
    QList<ScreenCastStream> streams;
    CastCursor cursor = CastCursor::Hidden;
    QString restoreToken;
};

// Why no screen was granted.
enum class ScreenCastRefusal {
    Cancelled,   // the user closed the desktop's dialog
    Denied,      // the desktop refused, its dialog failed, or it closed the session
    NoAnswer,    // the portal or its backend did not answer in time
    Unavailable, // no portal, or it cannot share monitors
    Failed,      // a call failed
};

// The cause to tell the user of a refusal: a desktop whose media server has
// gone refuses, fails or stalls, and the missing server is the cause then; a
// user's cancel and a missing portal are what they say.
CaptureFault shareFault(ScreenCastRefusal why, bool mediaServerRunning);

// What the session's bus says about the screen-cast portal.
struct ScreenCastAvailability {
    enum class State {
        Offered,     // a portal that shares monitors
        Missing,     // no portal front end, or one without ScreenCast for monitors
        NotAnswering // a front end is there but did not answer in time
    };
    State state = State::Offered;
    QString detail; // for the person reading it; empty when offered
};

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast): asks
// the desktop to share the screen, which may show the desktop's own dialog.
// Steps that show nothing have a short deadline, those during which the
// desktop's dialog can be on screen (SelectSources, Start) a long one; a
// request given up is closed on the desktop (tvx::portal::PortalClient).
// Runs on the UI thread; granted or refused follows each begin(), once,
// unless close() comes first.
class ScreenCastPortal : public QObject {
    Q_OBJECT
public:
    struct Request {
        bool allMonitors = false; // one stream per monitor; otherwise one
        bool withCursor = true;
        QString restoreToken; // from an earlier grant; empty: the desktop asks
        // The window the desktop's dialog belongs to, in the portal's form
        // ("x11:XID", "wayland:HANDLE"); empty for none.
        QString parentWindow;
    };
    struct Deadlines {
        std::chrono::milliseconds quiet{15000};          // a step that shows nothing
        std::chrono::milliseconds dialog{5 * 60 * 1000}; // the user's answer in a dialog
    };

    explicit ScreenCastPortal(QObject *parent = nullptr);
    ScreenCastPortal(const QString &service, Deadlines deadlines, QObject *parent = nullptr);
    // Closes the session: the desktop stops sharing.
    ~ScreenCastPortal() override;

    void begin(const Request &request);
    // Abandons a request under way (its dialog goes), and ends the session:
    // the desktop stops sharing, and the grant's remote is closed. Nothing
    // follows.
    void close();
    bool busy() const { return step_ != Step::Idle; }
    // True while busy in a step during which the desktop may show its dialog.
    bool desktopMayAsk() const { return step_ == Step::SelectSources || step_ == Step::Start; }

    // Asks the portal front end (service) synchronously, with a short
    // timeout: for start-up, before any window.
    static ScreenCastAvailability
    availability(const QString &service = tvx::portal::kPortalService);

signals:
    void granted(const tvx::capture::ScreenCastGrant &grant);
    void refused(tvx::capture::ScreenCastRefusal why, const QString &detail);
    // A step began: busy() and desktopMayAsk() tell which kind.
    void stepChanged();

private:
    enum class Step { Idle, Properties, CreateSession, SelectSources, Start, OpenRemote };

    void setStep(Step step);
    void readProperties();
    void onProperties(const QVariantMap &properties);
    void createSession();
    void selectSources();
    void start();
    void openRemote();
    // Sends a step that answers through a Request object; onSuccess gets the
    // results of a Response with code 0, any other end refuses the request.
    void request(Step step, const QString &method, const QVariantList &arguments,
                 QVariantMap options, const std::function<void(const QVariantMap &)> &onSuccess);
    void fail(ScreenCastRefusal why, const QString &detail);
    QString stepName() const;

    tvx::portal::PortalClient portal_;
    const Deadlines deadlines_;
    Request request_;
    Step step_ = Step::Idle;
    uint portalVersion_ = 0;
    uint cursorModes_ = 0;
    CastCursor cursor_ = CastCursor::Hidden;
    ScreenCastGrant grant_;
};

} // namespace tvx::capture

Q_DECLARE_METATYPE(tvx::capture::ScreenCastGrant)
Q_DECLARE_METATYPE(tvx::capture::ScreenCastRefusal)
