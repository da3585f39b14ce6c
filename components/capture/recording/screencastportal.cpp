#include "screencastportal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>
#include <QTimer>

namespace tvx::capture {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A call that the desktop answers without asking the user.
constexpr int kCallTimeoutMs = 30000;
// Start may wait for the user's answer in the desktop's dialog.
constexpr int kDialogTimeoutMs = 5 * 60 * 1000;
// The start-up check: a portal activated on demand answers within a second.
constexpr int kProbeTimeoutMs = 5000;

// Portal bit values.
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kCursorMetadata = 4;
constexpr uint kPersistUntilRevoked = 2;
// Response codes of a request.
constexpr uint kResponseCancelled = 1;

// Request and session paths are made of the bus connection's name and a
// token, so tokens are unique for the process: a session closing meanwhile
// still holds its path.
QString nextToken() {
    static int counter = 0;
    return QStringLiteral("tvxrec%1").arg(++counter);
}

QDBusConnection bus() {
    return QDBusConnection::sessionBus();
}

QPoint pointFrom(const QVariant &value) {
    int x = 0;
    int y = 0;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginStructure();
        argument >> x >> y;
        argument.endStructure();
    }
    return {x, y};
}

QList<ScreenCastStream> streamsFrom(const QVariant &value) {
    QList<ScreenCastStream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        const QPoint size = pointFrom(properties.value(QStringLiteral("size")));
        streams.append({node, QRect(pointFrom(properties.value(QStringLiteral("position"))),
                                    QSize(size.x(), size.y()))});
    }
    argument.endArray();
    return streams;
}

} // namespace

ScreenCastPortal::ScreenCastPortal(QObject *parent) : QObject(parent), deadline_(new QTimer(this)) {
    qRegisterMetaType<ScreenCastGrant>();
    qRegisterMetaType<ScreenCastRefusal>();
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        fail(ScreenCastRefusal::Failed, QStringLiteral("the screen-cast portal did not answer"));
    });
}

ScreenCastPortal::~ScreenCastPortal() {
    close();
}

void ScreenCastPortal::begin(const Request &request) {
    close();
    request_ = request;
    grant_ = {};
    readProperties();
}

void ScreenCastPortal::close() {
    ++generation_;
    stopListening();
    deadline_->stop();
    step_ = Step::Idle;
    closeSession();
}

void ScreenCastPortal::closeSession() {
    if (sessionPath_.isEmpty())
        return;
    // No answer is awaited: the session is ours to end, and a desktop that
    // already ended it has nothing to say about it.
    bus().asyncCall(
        QDBusMessage::createMethodCall(kService, sessionPath_, kSession, QStringLiteral("Close")));
    sessionPath_.clear();
}

void ScreenCastPortal::fail(ScreenCastRefusal why, const QString &detail) {
    close();
    emit refused(why, detail);
}

void ScreenCastPortal::readProperties() {
    step_ = Step::Properties;
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kObject, kProperties, QStringLiteral("GetAll"));
    message.setArguments({kScreenCast});
    send(message, [this](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            fail(ScreenCastRefusal::Unavailable,
                 QStringLiteral("no screen-cast portal: %1").arg(reply.errorMessage()));
            return;
        }
        onProperties(qdbus_cast<QVariantMap>(reply.arguments().value(0)));
    });
}

void ScreenCastPortal::send(const QDBusMessage &message,
                            const std::function<void(const QDBusMessage &)> &onReply) {
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(message, kCallTimeoutMs), this);
    const quint64 generation = generation_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, generation, onReply] {
                watcher->deleteLater();
                if (generation == generation_)
                    onReply(watcher->reply());
            });
}

void ScreenCastPortal::onProperties(const QVariantMap &properties) {
    portalVersion_ = properties.value(QStringLiteral("version")).toUInt();
    cursorModes_ = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    if ((properties.value(QStringLiteral("AvailableSourceTypes")).toUInt() & kSourceMonitor) == 0) {
        fail(ScreenCastRefusal::Unavailable,
             QStringLiteral("the desktop's screen-cast portal cannot share monitors"));
        return;
    }
    if (!request_.withCursor)
        cursor_ = CastCursor::Hidden;
    else if (cursorModes_ & kCursorEmbedded)
        cursor_ = CastCursor::Embedded;
    else if (cursorModes_ & kCursorMetadata)
        cursor_ = CastCursor::Metadata;
    else
        cursor_ = CastCursor::Hidden;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), nextToken());
    call(Step::CreateSession, QStringLiteral("CreateSession"), {}, options);
}

void ScreenCastPortal::call(Step step, const QString &method, QVariantList arguments,
                            QVariantMap options) {
    step_ = step;
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The request's path is the caller's unique name without ':' and with '.'
    // as '_', then the token: listening there before calling catches an answer
    // however fast it comes.
    const QString sender = bus().baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    listenAt(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage message = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, method);
    message.setArguments(arguments << options);
    send(message, [this, method](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            fail(ScreenCastRefusal::Failed,
                 QStringLiteral("%1: %2").arg(method, reply.errorMessage()));
            return;
        }
        // Portals older than the predictable paths answer elsewhere.
        const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (path != requestPath_)
            listenAt(path);
    });
    deadline_->start(step == Step::Start ? kDialogTimeoutMs : kCallTimeoutMs);
}

void ScreenCastPortal::listenAt(const QString &requestPath) {
    stopListening();
    requestPath_ = requestPath;
    bus().connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void ScreenCastPortal::stopListening() {
    if (requestPath_.isEmpty())
        return;
    bus().disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    requestPath_.clear();
}

void ScreenCastPortal::onResponse(uint code, const QVariantMap &results) {
    stopListening();
    deadline_->stop();
    if (code != 0) {
        const QString method = step_ == Step::Start           ? QStringLiteral("Start")
                               : step_ == Step::SelectSources ? QStringLiteral("SelectSources")
                                                              : QStringLiteral("CreateSession");
        if (code == kResponseCancelled)
            fail(ScreenCastRefusal::Cancelled,
                 QStringLiteral("%1: the user cancelled the desktop's dialog").arg(method));
        else
            fail(ScreenCastRefusal::Denied,
                 QStringLiteral("%1: the desktop refused (response %2)").arg(method).arg(code));
        return;
    }
    switch (step_) {
    case Step::CreateSession: {
        sessionPath_ = results.value(QStringLiteral("session_handle")).toString();
        QVariantMap options;
        options.insert(QStringLiteral("types"), kSourceMonitor);
        options.insert(QStringLiteral("multiple"), request_.allMonitors);
        if (cursorModes_ != 0)
            options.insert(QStringLiteral("cursor_mode"),
                           cursor_ == CastCursor::Embedded   ? kCursorEmbedded
                           : cursor_ == CastCursor::Metadata ? kCursorMetadata
                                                             : kCursorHidden);
        if (portalVersion_ >= 4) {
            options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
            if (!request_.restoreToken.isEmpty())
                options.insert(QStringLiteral("restore_token"), request_.restoreToken);
        }
        call(Step::SelectSources, QStringLiteral("SelectSources"),
             {QVariant::fromValue(QDBusObjectPath(sessionPath_))}, options);
        break;
    }
    case Step::SelectSources:
        call(Step::Start, QStringLiteral("Start"),
             {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QString()}, {});
        break;
    case Step::Start:
        grant_.streams = streamsFrom(results.value(QStringLiteral("streams")));
        grant_.cursor = cursor_;
        grant_.restoreToken = results.value(QStringLiteral("restore_token")).toString();
        if (grant_.streams.isEmpty()) {
            fail(ScreenCastRefusal::Denied, QStringLiteral("Start: the desktop shared no screen"));
            return;
        }
        openRemote();
        break;
    case Step::Idle:
    case Step::Properties:
    case Step::OpenRemote:
        break;
    }
}

void ScreenCastPortal::openRemote() {
    step_ = Step::OpenRemote;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kObject, kScreenCast,
                                                          QStringLiteral("OpenPipeWireRemote"));
    message.setArguments({QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariantMap()});
    send(message, [this](const QDBusMessage &reply) {
        const auto remote = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
        if (reply.type() != QDBusMessage::ReplyMessage || !remote.isValid()) {
            fail(ScreenCastRefusal::Failed, QStringLiteral("OpenPipeWireRemote: %1")
                                                .arg(reply.type() != QDBusMessage::ReplyMessage
                                                         ? reply.errorMessage()
                                                         : QStringLiteral("no descriptor")));
            return;
        }
        grant_.remote = remote;
        step_ = Step::Idle;
        emit granted(grant_);
    });
}

QString ScreenCastPortal::unavailableReason() {
    if (!bus().isConnected())
        return QStringLiteral("no D-Bus session bus: %1").arg(bus().lastError().message());
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kObject, kProperties, QStringLiteral("Get"));
    message.setArguments({kScreenCast, QStringLiteral("AvailableSourceTypes")});
    const QDBusMessage reply = bus().call(message, QDBus::Block, kProbeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("no screen-cast portal (%1)").arg(reply.errorMessage());
    const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    if ((types & kSourceMonitor) == 0)
        return QStringLiteral("the desktop's screen-cast portal cannot share monitors");
    return {};
}

} // namespace tvx::capture
