#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace tvx::portal {

// The portal front end's bus name and object.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Errors that mean the bus has no portal front end at all.
bool noPortal(const QDBusError &error);
// Errors that mean the front end lacks the interface or method (for an absent
// interface GDBus answers InvalidArgs).
bool notImplemented(const QDBusError &error);
// Errors that mean nobody answered in time: the front end is there but stalls.
bool noAnswer(const QDBusError &error);
// The error's message with its name, for a log line.
QString errorText(const QDBusError &error);
// A bus value that is an object path or a string, as a path.
QString pathOrString(const QVariant &value);

// How a request that answers through a Request object ended.
struct PortalResponse {
    enum class Kind {
        Success,    // Response code 0: results holds the answer
        Cancelled,  // Response code 1: the user closed the desktop's dialog
        Ended,      // Response code 2 or another: the desktop ended the request
        NoAnswer,   // no Response, or no reply, before the deadline
        CallFailed, // the call itself got an error: error says which
    };
    Kind kind = Kind::Success;
    uint code = 0;
    QVariantMap results;
    QDBusError error;
};

// One client's conversation with a desktop portal, one step at a time: the
// parts that every portal request needs, so that each client keeps only its
// own sequence of steps.
//
// A method that answers through a Request object (request()) gets a
// handle_token, and its Response is subscribed to before the call on the path
// that the token predicts (the caller's unique name without ':' and with '.'
// as '_', then the token), so that an answer however fast is never missed;
// front ends older than that convention name the path in their reply, and it
// is followed there. Every step has a deadline. Giving up (abandon(), or a
// deadline passed) sends Request.Close for a request under way, so that the
// desktop takes its dialog down; replies and answers to an abandoned step are
// dropped. A session the desktop closes (Session.Closed) is told by
// sessionClosed(). UI thread only.
class PortalClient : public QObject {
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const QDBusMessage &reply)>;
    using ResponseHandler = std::function<void(const PortalResponse &response)>;

    PortalClient(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);
    // Closes the session, if one is open.
    ~PortalClient() override;
    PortalClient(const PortalClient &) = delete;
    PortalClient &operator=(const PortalClient &) = delete;

    QDBusConnection bus() const { return bus_; }
    QString service() const { return service_; }

    // A handle_token or session_handle_token: letters, digits and underscores,
    // unique for the process.
    static QString newToken();

    // Calls a method of the portal object; onReply gets the reply or the error
    // (NoReply once the deadline has passed), unless the step was abandoned.
    void call(const QString &interface, const QString &method, const QVariantList &arguments,
              std::chrono::milliseconds deadline, const ReplyHandler &onReply);
    // Calls a method that answers through a Request object; options is the
    // method's last argument and gets the handle_token. onAnswer follows once,
    // unless the step is abandoned first.
    void request(const QString &interface, const QString &method, const QVariantList &arguments,
                 QVariantMap options, std::chrono::milliseconds deadline,
                 const ResponseHandler &onAnswer);
    // Gives the step under way up: Request.Close for a request that awaits its
    // Response; nothing of it follows.
    void abandon();
    // True from call() or request() until its handler ran or it was abandoned.
    bool busy() const { return busy_; }

    // The session the desktop created at path: its Closed signal is watched.
    void adoptSession(const QString &path);
    QString session() const { return session_; }
    // Ends the session (Session.Close), without waiting for an answer.
    void closeSession();

signals:
    // The desktop closed the session; session() is empty from then on.
    void sessionClosed();

private slots:
    void onResponse(const QDBusMessage &message);
    void onSessionClosed(const QDBusMessage &message);

private:
    void listenAt(const QString &path);
    void stopListening();
    void finishRequest(const PortalResponse &response);

    QDBusConnection bus_;
    const QString service_;
    QTimer deadline_;
    quint64 generation_ = 0; // replies to an abandoned step are dropped
    bool busy_ = false;
    QString requestPath_; // the Request whose Response is awaited
    ResponseHandler onAnswer_;
    QString session_;
};

} // namespace tvx::portal
