/*
 * Drives the GlobalShortcuts portal through a chain of asynchronous steps on a bus connection of
 * its own: registerApp, queryVersion, createSession, listShortcuts and, only for shortcuts the
 * session does not list, bindShortcuts. Each step sets step_ before sending, and its reply
 * callback either starts the next step or ends the chain through finish(), which sets state_ and
 * reason_ together and emits changed(). fail() is finish() with Failed, with any earlier registry
 * error appended. Once Bound, the portal's Activated and ShortcutsChanged signals, filtered by the
 * adopted session handle, emit activated() or rebuild bindings_.
 */
#include "portalshortcuts.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

#include <algorithm>
#include <atomic>

namespace tvx::system {

// One entry of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcutEntry {
    QString id;
    // Outgoing entries carry "description" and "preferred_trigger"; entries from the desktop are
    // read for "trigger_description".
    QVariantMap properties;
};

} // namespace tvx::system

// Together with the two operators below, this lets QVariant::fromValue and qdbus_cast carry lists
// of entries as a(sa{sv}); the constructor still has to register the types at run time.
Q_DECLARE_METATYPE(tvx::system::PortalShortcutEntry)

namespace tvx::system {

// One D-Bus struct of (s, a{sv}); the field order here must match operator>> below.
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

using tvx::portal::errorText;
using tvx::portal::noPortal;
using tvx::portal::notImplemented;
using tvx::portal::pathOrString;
using tvx::portal::PortalResponse;

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Each instance needs a distinct name, as tvx-portalshortcuts-1 and then -2, because connectToBus
// with a name already in use hands back that existing connection instead of opening a new one.
QString connectionName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("tvx-portalshortcuts-%1").arg(++counter);
}

QDBusConnection connectedBus(const QString &name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// The wire form of each shortcut: its id and a property map. It is used both for CreateSession's
// options and for BindShortcuts' argument.
QList<PortalShortcutEntry> entriesOf(const QList<PortalShortcuts::Shortcut> &shortcuts) {
    QList<PortalShortcutEntry> entries;
    for (const PortalShortcuts::Shortcut &shortcut : shortcuts)
        entries.append({shortcut.id,
                        {{QStringLiteral("description"), shortcut.description},
                         {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}});
    return entries;
}

} // namespace

PortalShortcuts::PortalShortcuts(QObject *parent)
    : PortalShortcuts(tvx::portal::kPortalService, kDefaultStepTimeout, parent) {}

PortalShortcuts::PortalShortcuts(const QString &service, std::chrono::milliseconds stepTimeout,
                                 QObject *parent)
    : QObject(parent), connectionName_(connectionName()),
      portal_(connectedBus(connectionName_), service), stepTimeout_(stepTimeout) {
    // Needed before createSession marshals entries and before addBindings casts the desktop's
    // lists back into entries.
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    // A closed session binds no keys any more, so the bindings are emptied before fail() reports
    // the change.
    connect(&portal_, &tvx::portal::PortalClient::sessionClosed, this, [this] {
        bindings_.clear();
        fail(QStringLiteral("the desktop closed the shortcut session"));
    });
}

PortalShortcuts::~PortalShortcuts() {
    // Closing the connection ends the session too; Close says so explicitly.
    portal_.abandon();
    portal_.closeSession();
    // The name kept from construction drops this instance's own connection and no other.
    QDBusConnection::disconnectFromBus(connectionName_);
}

void PortalShortcuts::start(const QString &appId, const QString &sessionToken,
                            const QList<Shortcut> &shortcuts) {
    // Only an Idle object may start; a second call trips this assert in a debug build.
    Q_ASSERT(state_ == State::Idle);
    shortcuts_ = shortcuts;
    state_ = State::Starting;
    // connectToBus gives back an unconnected connection rather than failing, so a missing session
    // bus is caught here and ends as NotOffered before anything is sent.
    if (!portal_.bus().isConnected()) {
        finish(State::NotOffered,
               QStringLiteral("no session bus: %1").arg(errorText(portal_.bus().lastError())));
        return;
    }
    sessionToken_ = sessionToken;
    registerApp(appId);
}

// The outer loop follows the order of start(), not the desktop's order. For example, shortcuts a
// and b with bindings b="F8" and a="" yield ["F8"] only.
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
    step_ = Step::Register;
    portal_.call(kRegistryInterface, QStringLiteral("Register"), {appId, QVariantMap()},
                 stepTimeout_, [this](const QDBusMessage &reply) {
                     // Only a missing portal ends the start here. A registry that is not
                     // implemented is ignored, and any other error is kept in registerError_,
                     // which is shown only if a later step fails.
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
                     // The chain goes on whatever Register answered.
                     queryVersion();
                 });
}

void PortalShortcuts::queryVersion() {
    step_ = Step::Version;
    // Reading the interface's version property tests whether the front end offers GlobalShortcuts
    // at all.
    portal_.call(kPropertiesInterface, QStringLiteral("Get"),
                 {kShortcutsInterface, QStringLiteral("version")}, stepTimeout_,
                 [this](const QDBusMessage &reply) {
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                         const QDBusError error(reply);
                         // An absent portal or interface is a quiet NotOffered; a timeout or any
                         // other error is a failure. With the default timeout the message reads
                         // "within 120 s" (120000 ms / 1000.0).
                         if (noPortal(error) || notImplemented(error))
                             finish(State::NotOffered,
                                    QStringLiteral("the desktop offers no global shortcuts: %1")
                                        .arg(errorText(error)));
                         else if (tvx::portal::noAnswer(error))
                             fail(QStringLiteral("the desktop did not answer %1 within %2 s")
                                      .arg(stepName())
                                      .arg(stepTimeout_.count() / 1000.0));
                         else
                             fail(
                                 QStringLiteral("asking for the global shortcuts portal failed: %1")
                                     .arg(errorText(error)));
                         return;
                     }
                     createSession();
                 });
}

void PortalShortcuts::createSession() {
    // The fixed token goes in as session_handle_token, and the full shortcut list goes in the
    // options, where a desktop may bind them at creation.
    request(Step::CreateSession, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), sessionToken_},
             {QStringLiteral("shortcuts"), QVariant::fromValue(entriesOf(shortcuts_))}},
            [this](const QVariantMap &results) { onSessionCreated(results); });
}

void PortalShortcuts::onSessionCreated(const QVariantMap &results) {
    // pathOrString accepts the handle as either an object path or a string; an empty result counts
    // as no handle.
    const QString session = pathOrString(results.value(QStringLiteral("session_handle")));
    if (session.isEmpty()) {
        fail(QStringLiteral("the desktop created a shortcut session without a handle"));
        return;
    }
    portal_.adoptSession(session);
    QDBusConnection bus = portal_.bus();
    // Signals are subscribed only once the handle is known, and both slots compare their first
    // argument with it, so signals for other sessions on the same service are dropped.
    bus.connect(portal_.service(), tvx::portal::kPortalPath, kShortcutsInterface,
                QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    bus.connect(portal_.service(), tvx::portal::kPortalPath, kShortcutsInterface,
                QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChanged(QDBusMessage)));
    listShortcuts();
}

void PortalShortcuts::listShortcuts() {
    request(Step::ListShortcuts, QStringLiteral("ListShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(portal_.session()))}, {},
            [this](const QVariantMap &results) {
                addBindings(results.value(QStringLiteral("shortcuts")));
                // Only ids the desktop does not list at all count as missing. For example,
                // starting with a and b, a list holding only a with an empty trigger gives missing
                // = {b}, and a stays without a key.
                QList<Shortcut> missing;
                for (const Shortcut &shortcut : shortcuts_) {
                    if (std::none_of(bindings_.cbegin(), bindings_.cend(),
                                     [&](const Binding &b) { return b.id == shortcut.id; }))
                        missing.append(shortcut);
                }
                // A shortcut that the desktop lists without a key is the
                // user's to assign in its settings: asking again would only
                // open them.
                if (missing.isEmpty())
                    finish(State::Bound, QString());
                else
                    bindShortcuts(missing);
            });
}

void PortalShortcuts::bindShortcuts(const QList<Shortcut> &missing) {
    // The empty string is the parent-window argument, so no window is named to the desktop.
    request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(portal_.session())),
             QVariant::fromValue(entriesOf(missing)), QString()},
            {}, [this](const QVariantMap &results) {
                addBindings(results.value(QStringLiteral("shortcuts")));
                // Bound follows even when the desktop bound fewer shortcuts than asked;
                // boundTriggers() shows what it did bind.
                finish(State::Bound, QString());
            });
}

void PortalShortcuts::request(Step step, const QString &method, const QVariantList &arguments,
                              QVariantMap options,
                              const std::function<void(const QVariantMap &)> &onSuccess) {
    // Set before sending, so stepName() in any failure message names this step.
    step_ = step;
    portal_.request(
        kShortcutsInterface, method, arguments, std::move(options), stepTimeout_,
        [this, method, onSuccess](const PortalResponse &response) {
            switch (response.kind) {
            case PortalResponse::Kind::Success:
                onSuccess(response.results);
                return;
            case PortalResponse::Kind::Cancelled:
                fail(QStringLiteral("%1 was cancelled on the desktop").arg(stepName()));
                return;
            case PortalResponse::Kind::Ended:
                fail(QStringLiteral("the desktop ended %1 (response %2)")
                         .arg(stepName())
                         .arg(response.code));
                return;
            case PortalResponse::Kind::NoAnswer:
                fail(QStringLiteral("the desktop did not answer %1 within %2 s")
                         .arg(stepName())
                         .arg(stepTimeout_.count() / 1000.0));
                return;
            case PortalResponse::Kind::CallFailed:
                // A failed call names the D-Bus method itself; the other outcomes use stepName().
                fail(QStringLiteral("%1 failed: %2").arg(method, errorText(response.error)));
                return;
            }
        });
}

void PortalShortcuts::onActivated(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    // Activated carries the session handle and then the shortcut id. Presses are passed on only
    // while Bound.
    if (state_ == State::Bound && pathOrString(arguments.value(0)) == portal_.session())
        emit activated(arguments.value(1).toString());
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage &message) {
    const QVariantList arguments = message.arguments();
    if (state_ != State::Bound || pathOrString(arguments.value(0)) != portal_.session())
        return;
    // ShortcutsChanged carries the complete new list, so the bindings are rebuilt rather than
    // merged.
    bindings_.clear();
    addBindings(arguments.value(1));
    emit changed();
}

void PortalShortcuts::addBindings(const QVariant &shortcuts) {
    // Merges by id: a known id gets its trigger replaced and a new id is appended, so bindings_
    // holds one entry per id, in the order each id was first reported.
    for (const PortalShortcutEntry &entry : qdbus_cast<QList<PortalShortcutEntry>>(shortcuts)) {
        const QString trigger =
            entry.properties.value(QStringLiteral("trigger_description")).toString();
        const auto known = std::find_if(bindings_.begin(), bindings_.end(),
                                        [&](const Binding &b) { return b.id == entry.id; });
        if (known != bindings_.end())
            known->trigger = trigger;
        else
            bindings_.append({entry.id, trigger});
    }
}

void PortalShortcuts::fail(const QString &reason) {
    // For example: "ListShortcuts failed: X; naming the program to the portal failed before: Y".
    finish(State::Failed, registerError_.isEmpty()
                              ? reason
                              : QStringLiteral("%1; naming the program to the portal failed "
                                               "before: %2")
                                    .arg(reason, registerError_));
}

// Every end of the chain passes through here, so state_, reason_ and the changed() signal always
// move together, and step_ returns to None.
void PortalShortcuts::finish(State state, const QString &reason) {
    portal_.abandon();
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
    case Step::ListShortcuts:
        return QStringLiteral("ListShortcuts");
    case Step::BindShortcuts:
        return QStringLiteral("BindShortcuts");
    // With no step under way, the name falls back to "a request".
    case Step::None:
        break;
    }
    return QStringLiteral("a request");
}

} // namespace tvx::system
