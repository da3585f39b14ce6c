/*
 * Drives calls to a desktop portal service over D-Bus: call() sends a method call and hands back
 * its reply, request() sends one that answers later through a Response signal on a request object,
 * and adoptSession and closeSession follow a session object and its Closed signal. One call or
 * request is outstanding at a time: each starts with abandon(), which bumps generation_ so replies
 * to older calls are ignored and closes a pending request on the desktop. A request ends through
 * finishRequest, whether by Response, a failed call or the deadline timer, which clears the state
 * before running the handler.
 */
#include "portalclient.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>

#include <atomic>

namespace tvx::portal {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

} // namespace

// The service is not on the bus at all, reported either by error type or by error name.
bool noPortal(const QDBusError &error) {
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// The service answers but lacks the interface, method, object or property, or rejects the
// arguments.
bool notImplemented(const QDBusError &error) {
    switch (error.type()) {
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownProperty:
    case QDBusError::InvalidArgs:
        return true;
    default:
        return false;
    }
}

bool noAnswer(const QDBusError &error) {
    return error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
           error.type() == QDBusError::TimedOut;
}

QString errorText(const QDBusError &error) {
    return QStringLiteral("%1 (%2)").arg(error.message(), error.name());
}

// A handle may arrive as an object path or as a string.
QString pathOrString(const QVariant &value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

PortalClient::PortalClient(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent), bus_(bus), service_(service) {
    deadline_.setSingleShot(true);
    // A request with no Response by the deadline ends as NoAnswer, which also closes it on the
    // desktop.
    connect(&deadline_, &QTimer::timeout, this, [this] {
        PortalResponse response;
        response.kind = PortalResponse::Kind::NoAnswer;
        finishRequest(response);
    });
}

PortalClient::~PortalClient() {
    abandon();
    closeSession();
}

QString PortalClient::newToken() {
    // Request and session paths are made of the connection's name and the
    // token; a number keeps them apart within the process, the random part
    // from paths an earlier process on a reused connection name left.
    static std::atomic<unsigned> counter{0};
    // For example "tvx3_" followed by eight zero-padded hex digits.
    return QStringLiteral("tvx%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

void PortalClient::call(const QString &interface, const QString &method,
                        const QVariantList &arguments, std::chrono::milliseconds deadline,
                        const ReplyHandler &onReply) {
    // Only the D-Bus call timeout bounds a plain call; deadline_ is not started.
    abandon();
    busy_ = true;
    QDBusMessage message = QDBusMessage::createMethodCall(service_, kPortalPath, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(message, static_cast<int>(deadline.count())), this);
    // A reply arriving after abandon() or a newer call finds a different generation and is dropped
    // without touching busy_.
    const quint64 generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, onReply](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (generation != generation_)
                    return;
                busy_ = false;
                onReply(w->reply());
            });
}

void PortalClient::request(const QString &interface, const QString &method,
                           const QVariantList &arguments, QVariantMap options,
                           std::chrono::milliseconds deadline, const ResponseHandler &onAnswer) {
    abandon();
    busy_ = true;
    onAnswer_ = onAnswer;
    const QString token = newToken();
    // The token lets the request path be predicted, and listening starts before the call is sent
    // so a Response right after the reply is not lost.
    options.insert(QStringLiteral("handle_token"), token);
    // The unique name drops its colon and turns dots into underscores: ":1.42" becomes "1_42".
    const QString sender = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    listenAt(QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token));

    QDBusMessage message = QDBusMessage::createMethodCall(service_, kPortalPath, interface, method);
    message.setArguments(QVariantList(arguments) << options);
    auto *watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(message, static_cast<int>(deadline.count())), this);
    const quint64 generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (generation != generation_)
                    return;
                const QDBusMessage reply = w->reply();
                // A reply timeout counts as NoAnswer, any other error as CallFailed; both close
                // the request on the desktop.
                if (reply.type() == QDBusMessage::ErrorMessage) {
                    PortalResponse response;
                    response.error = QDBusError(reply);
                    response.kind = noAnswer(response.error) ? PortalResponse::Kind::NoAnswer
                                                             : PortalResponse::Kind::CallFailed;
                    finishRequest(response);
                    return;
                }
                // A handle other than the predicted path moves listening there; an empty one keeps
                // the predicted path.
                const QString path = pathOrString(reply.arguments().value(0));
                if (!path.isEmpty() && path != requestPath_)
                    listenAt(path);
            });
    // The timer bounds the whole request up to its Response, not only the call's reply.
    deadline_.start(deadline);
}

// The handler is dropped without being called; pending watchers see the new generation and return.
void PortalClient::abandon() {
    ++generation_;
    busy_ = false;
    deadline_.stop();
    onAnswer_ = nullptr;
    if (requestPath_.isEmpty())
        return;
    // The desktop takes down the dialog that the request may show; the call
    // is not answered if the request is over already.
    bus_.send(QDBusMessage::createMethodCall(service_, requestPath_, kRequestInterface,
                                             QStringLiteral("Close")));
    stopListening();
}

void PortalClient::finishRequest(const PortalResponse &response) {
    // The handler is copied because both branches clear onAnswer_; it runs last, with the state
    // cleared, so it may start another request.
    const ResponseHandler onAnswer = onAnswer_;
    // A request without a Response (no answer, a failed call) is closed on
    // the desktop; one that answered is over there already.
    if (response.kind == PortalResponse::Kind::NoAnswer ||
        response.kind == PortalResponse::Kind::CallFailed) {
        abandon();
    } else {
        stopListening();
        ++generation_;
        busy_ = false;
        deadline_.stop();
        onAnswer_ = nullptr;
    }
    if (onAnswer)
        onAnswer(response);
}

// Only one request path is subscribed at a time; a new one replaces the old.
void PortalClient::listenAt(const QString &path) {
    stopListening();
    requestPath_ = path;
    bus_.connect(service_, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
}

void PortalClient::stopListening() {
    if (requestPath_.isEmpty())
        return;
    bus_.disconnect(service_, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    requestPath_.clear();
}

void PortalClient::onResponse(const QDBusMessage &message) {
    // Responses for other paths or after the request ended are ignored.
    if (requestPath_.isEmpty() || message.path() != requestPath_)
        return;
    const QVariantList arguments = message.arguments();
    PortalResponse response;
    response.code = arguments.value(0).toUInt();
    response.results = qdbus_cast<QVariantMap>(arguments.value(1));
    // Code 0 is Success, 1 Cancelled, and any other, such as 2, Ended.
    response.kind = response.code == 0   ? PortalResponse::Kind::Success
                    : response.code == 1 ? PortalResponse::Kind::Cancelled
                                         : PortalResponse::Kind::Ended;
    finishRequest(response);
}

// A previous session is closed on the desktop before the new one is followed.
void PortalClient::adoptSession(const QString &path) {
    closeSession();
    session_ = path;
    bus_.connect(service_, session_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onSessionClosed(QDBusMessage)));
}

void PortalClient::closeSession() {
    if (session_.isEmpty())
        return;
    bus_.disconnect(service_, session_, kSessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QDBusMessage)));
    // No answer is awaited: the session is ours to end, and a desktop that
    // already ended it has nothing to say about it.
    bus_.send(QDBusMessage::createMethodCall(service_, session_, kSessionInterface,
                                             QStringLiteral("Close")));
    session_.clear();
}

// A session the desktop ended is forgotten without sending Close, then reported.
void PortalClient::onSessionClosed(const QDBusMessage &message) {
    if (session_.isEmpty() || message.path() != session_)
        return;
    bus_.disconnect(service_, session_, kSessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed(QDBusMessage)));
    session_.clear();
    emit sessionClosed();
}

} // namespace tvx::portal
