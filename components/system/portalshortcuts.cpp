#include "portalshortcuts.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QRandomGenerator>

#include <atomic>

// One entry of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Errors that mean the bus has no portal front end at all.
bool noPortal(const QDBusError &error) {
    return error.type() == QDBusError::ServiceUnknown ||
           error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

// Errors that mean the front end lacks the interface or method: the desktop
// does not offer it (for an absent interface GDBus answers InvalidArgs).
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

QString errorText(const QDBusError &error) {
    return QStringLiteral("%1 (%2)").arg(error.message(), error.name());
}

// A handle_token: letters, digits and underscores, unique enough per connection.
QString newToken() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("tvx%1_%2")
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QString connectionName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("tvx-portalshortcuts-%1").arg(++counter);
}

QString pathOrString(const QVariant &value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalShortcuts::PortalShortcuts(QObject *parent)
    : PortalShortcuts(kPortalService, kDefaultStepTimeout, parent) {}

PortalShortcuts::PortalShortcuts(const QString &service, std::chrono::milliseconds stepTimeout,
                                 QObject *parent)
    : QObject(parent), service_(service), connectionName_(connectionName()),
      bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)) {
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    stepTimer_.setSingleShot(true);
    stepTimer_.setInterval(stepTimeout);
    connect(&stepTimer_, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("the desktop did not answer %1 within %2 s")
                 .arg(stepName())
                 .arg(stepTimer_.interval() / 1000.0));
    });
}

PortalShortcuts::~PortalShortcuts() {
    // Closing the connection ends the session too; Close says so explicitly.
    if (!session_.isEmpty())
        bus_.send(QDBusMessage::createMethodCall(service_, session_, kSessionInterface,
                                                 QStringLiteral("Close")));
    QDBusConnection::disconnectFromBus(connectionName_);
}

void PortalShortcuts::start(const QString &appId, const QList<Shortcut> &shortcuts) {
    Q_ASSERT(state_ == State::Idle);
    shortcuts_ = shortcuts;
    state_ = State::Starting;
    if (!bus_.isConnected()) {
        finish(State::NotOffered,
               QStringLiteral("no session bus: %1").arg(errorText(bus_.lastError())));
        return;
    }
    registerApp(appId);
}

QStringList PortalShortcuts::boundTriggers() const {
    QStringList triggers;
    for (const Shortcut &shortcut : shortcuts_) {
        for (const Binding &binding : bindings_) {
            if (binding.id == shortcut.id && !binding.trigger.isEmpty())
                triggers << binding.trigger;
        }
    }
    return triggers;
}

void PortalShortcuts::registerApp(const QString &appId) {
    // Front ends before 1.19 have no registry and find the program's identity
    // themselves; newer ones may refuse shortcuts to a program without one.
    call(Step::Register, kRegistryInterface, QStringLiteral("Register"), {appId, QVariantMap()},
         [this](const QDBusMessage &reply) {
             if (reply.type() == QDBusMessage::ErrorMessage) {
                 const QDBusError error(reply);
                 if (noPortal(error)) {
                     finish(State::NotOffered,
                            QStringLiteral("no desktop portal: %1").arg(errorText(error)));
                     return;
                 }
                 if (!notImplemented(error))
                     registerError_ = errorText(error);
             }
             queryVersion();
         });
}

void PortalShortcuts::queryVersion() {
    call(Step::Version, kPropertiesInterface, QStringLiteral("Get"),
         {kShortcutsInterface, QStringLiteral("version")}, [this](const QDBusMessage &reply) {
             if (reply.type() == QDBusMessage::ErrorMessage) {
                 const QDBusError error(reply);
                 if (noPortal(error) || notImplemented(error))
                     finish(State::NotOffered,
                            QStringLiteral("the desktop offers no global shortcuts: %1")
                                .arg(errorText(error)));
                 else
                     fail(QStringLiteral("asking for the global shortcuts portal failed: %1")
                              .arg(errorText(error)));
                 return;
             }
             createSession();
         });
}

void PortalShortcuts::createSession() {
    const QString token = newToken();
    request(Step::CreateSession, QStringLiteral("CreateSession"),
            {QVariantMap{{QStringLiteral("handle_token"), token},
                         {QStringLiteral("session_handle_token"), newToken()}}},
            token);
}

void PortalShortcuts::bindShortcuts() {
    QList<PortalShortcutEntry> entries;
    for (const Shortcut &shortcut : shortcuts_)
        entries.append({shortcut.id,
                        {{QStringLiteral("description"), shortcut.description},
                         {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}});
    const QString token = newToken();
    request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(entries),
             QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
}

void PortalShortcuts::call(Step step, const QString &interface, const QString &method,
                           const QVariantList &arguments, const ReplyHandler &onReply) {
    step_ = step;
    stepTimer_.start();
    QDBusMessage message = QDBusMessage::createMethodCall(service_, kPortalPath, interface, method);
    message.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(message, static_cast<int>(stepTimer_.interval())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, step, onReply](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                if (state_ == State::Starting && step_ == step)
                    onReply(w->reply());
            });
}

void PortalShortcuts::request(Step step, const QString &method, const QVariantList &arguments,
                              const QString &handleToken) {
    // Subscribed before the call, so that a Response sent at once is not lost.
    const QString sender = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    watchRequest(QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, handleToken));
    call(step, kShortcutsInterface, method, arguments, [this, method](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            fail(QStringLiteral("%1 failed: %2").arg(method, errorText(QDBusError(reply))));
            return;
        }
        // Front ends older than the handle_token convention choose the path.
        const QString path = pathOrString(reply.arguments().value(0));
        if (!path.isEmpty() && path != request_)
            watchRequest(path);
    });
}

void PortalShortcuts::watchRequest(const QString &path) {
    unwatchRequest();
    request_ = path;
    bus_.connect(service_, request_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
}

void PortalShortcuts::unwatchRequest() {
    if (request_.isEmpty())
        return;
    bus_.disconnect(service_, request_, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    request_.clear();
}

void PortalShortcuts::onResponse(const QDBusMessage &message) {
    if (state_ != State::Starting || message.path() != request_)
        return;
    unwatchRequest();
    const QVariantList arguments = message.arguments();
    const uint code = arguments.value(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.value(1));
    if (code != 0) {
        // 1: the user cancelled the desktop's dialog; 2: the desktop ended it.
        fail(code == 1
                 ? QStringLiteral("%1 was cancelled on the desktop").arg(stepName())
                 : QStringLiteral("the desktop ended %1 (response %2)").arg(stepName()).arg(code));
        return;
    }
    if (step_ == Step::CreateSession) {
        onSessionCreated(results);
        return;
    }
    setBindings(results.value(QStringLiteral("shortcuts")));
    finish(State::Bound, QString());
}

void PortalShortcuts::onSessionCreated(const QVariantMap &results) {
    session_ = pathOrString(results.value(QStringLiteral("session_handle")));
    if (session_.isEmpty()) {
        fail(QStringLiteral("the desktop created a shortcut session without a handle"));
        return;
    }
    bus_.connect(service_, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(service_, kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"),
                 this, SLOT(onShortcutsChanged(QDBusMessage)));
    bus_.connect(service_, session_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onSessionClosed()));
    bindShortcuts();
}

void PortalShortcuts::onActivated(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (state_ == State::Bound && pathOrString(arguments.value(0)) == session_)
        emit activated(arguments.value(1).toString());
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (state_ != State::Bound || pathOrString(arguments.value(0)) != session_)
        return;
    setBindings(arguments.value(1));
    emit changed();
}

void PortalShortcuts::onSessionClosed() {
    if (session_.isEmpty())
        return;
    session_.clear();
    bindings_.clear();
    fail(QStringLiteral("the desktop closed the shortcut session"));
}

void PortalShortcuts::setBindings(const QVariant &shortcuts) {
    bindings_.clear();
    for (const PortalShortcutEntry &entry : qdbus_cast<QList<PortalShortcutEntry>>(shortcuts))
        bindings_.append(
            {entry.id, entry.properties.value(QStringLiteral("trigger_description")).toString()});
}

void PortalShortcuts::fail(const QString &reason) {
    finish(State::Failed, registerError_.isEmpty()
                              ? reason
                              : QStringLiteral("%1; naming the program to the portal failed "
                                               "before: %2")
                                    .arg(reason, registerError_));
}

void PortalShortcuts::finish(State state, const QString &reason) {
    stepTimer_.stop();
    unwatchRequest();
    step_ = Step::None;
    state_ = state;
    reason_ = reason;
    emit changed();
}

QString PortalShortcuts::stepName() const {
    switch (step_) {
    case Step::Register:
        return QStringLiteral("Register");
    case Step::Version:
        return QStringLiteral("the version query");
    case Step::CreateSession:
        return QStringLiteral("CreateSession");
    case Step::BindShortcuts:
        return QStringLiteral("BindShortcuts");
    case Step::None:
        break;
    }
    return QStringLiteral("a request");
}
