/*
 * Asks the desktop's screen-cast portal for a screen share through a chain of asynchronous steps:
 * reading the portal's properties, CreateSession, SelectSources, Start and OpenPipeWireRemote,
 * where each step's success callback starts the next. step_ records the step under way; busy() and
 * desktopMayAsk() read it, and request() uses it to pick the long dialog deadline or the short
 * quiet one. Every failure goes through fail(), which closes the session and clears the grant
 * before emitting refused. Success sets the step to Idle and then emits granted with the remote
 * descriptor. availability() is a separate, blocking probe for start-up.
 */
#include "screencastportal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace tvx::capture {

namespace {

using tvx::portal::errorText;
using tvx::portal::PortalResponse;

// Used both as the interface of the portal's methods and as the interface argument of the
// Properties Get and GetAll calls.
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The start-up check: a portal activated on demand answers within a second.
constexpr int kProbeTimeoutMs = 5000;

// Portal bit values.
constexpr uint kSourceMonitor = 1;
// The three cursor values are bits of the AvailableCursorModes mask, and exactly one of them is
// sent as cursor_mode.
constexpr uint kCursorHidden = 1;
constexpr uint kCursorEmbedded = 2;
constexpr uint kCursorMetadata = 4;
// Sent as persist_mode, so the desktop keeps the permission and can return a restore token.
constexpr uint kPersistUntilRevoked = 2;

// Reads a D-Bus structure of two ints. A value that is not a QDBusArgument, such as a missing map
// entry, gives (0, 0) rather than an error.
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

// Parses an array of (node id, property map) structures. A stream without "position" is placed at
// the origin, and one without "size" gets an empty rectangle. A value that is not a QDBusArgument
// gives an empty list, which start() treats as Denied.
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

// Cancelled and Unavailable map the same way whatever the media server is doing. NoAnswer, Denied
// and Failed are blamed on the media server when it is not running. For example, Denied gives
// ShareRefused while the server runs and MediaServerMissing when it does not.
CaptureFault shareFault(ScreenCastRefusal why, bool mediaServerRunning) {
    switch (why) {
    case ScreenCastRefusal::Cancelled:
        return CaptureFault::ShareCancelled;
    case ScreenCastRefusal::Unavailable:
        return CaptureFault::PortalMissing;
    case ScreenCastRefusal::NoAnswer:
        return mediaServerRunning ? CaptureFault::ShareNoAnswer : CaptureFault::MediaServerMissing;
    case ScreenCastRefusal::Denied:
    case ScreenCastRefusal::Failed:
        break;
    }
    return mediaServerRunning ? CaptureFault::ShareRefused : CaptureFault::MediaServerMissing;
}

ScreenCastPortal::ScreenCastPortal(QObject *parent)
    : ScreenCastPortal(tvx::portal::kPortalService, Deadlines(), parent) {}

ScreenCastPortal::ScreenCastPortal(const QString &service, Deadlines deadlines, QObject *parent)
    : QObject(parent), portal_(QDBusConnection::sessionBus(), service), deadlines_(deadlines) {
    // Registered with Qt's meta-type system so both types can travel through queued signal
    // connections.
    qRegisterMetaType<ScreenCastGrant>();
    qRegisterMetaType<ScreenCastRefusal>();
    // Once granted, the desktop's end of the sharing shows in the stream.
    connect(&portal_, &tvx::portal::PortalClient::sessionClosed, this, [this] {
        // Only a step under way is refused. stepName() is read before fail() resets the step to
        // Idle, so the message names the step that was interrupted.
        if (busy())
            fail(ScreenCastRefusal::Denied,
                 QStringLiteral("%1: the desktop closed the session").arg(stepName()));
    });
}

ScreenCastPortal::~ScreenCastPortal() {
    close();
}

// Closing first abandons any earlier request and session and drops the earlier grant before the
// new request is stored.
void ScreenCastPortal::begin(const Request &request) {
    close();
    request_ = request;
    readProperties();
}

// Can be called while already idle: setStep() then emits nothing. The pending request is abandoned
// before the session is closed.
void ScreenCastPortal::close() {
    portal_.abandon();
    portal_.closeSession();
    // While a descriptor of the granted remote is open, PipeWire keeps the
    // streams made through it, even those their capture destroyed.
    grant_ = {};
    setStep(Step::Idle);
}

// Emits only on a real change, so repeated returns to Idle produce no extra stepChanged.
void ScreenCastPortal::setStep(Step step) {
    if (step_ == step)
        return;
    step_ = step;
    emit stepChanged();
}

// close() runs before the signal. A slot connected to refused therefore sees busy() false and can
// call begin() again without its new request being reset afterwards.
void ScreenCastPortal::fail(ScreenCastRefusal why, const QString &detail) {
    close();
    emit refused(why, detail);
}

// The quiet deadline applies because no dialog can show here. A timeout gives NoAnswer with the
// deadline in seconds (15000 ms prints 15). An absent portal or interface gives Unavailable, and
// any other error gives Failed.
void ScreenCastPortal::readProperties() {
    setStep(Step::Properties);
    portal_.call(kProperties, QStringLiteral("GetAll"), {kScreenCast}, deadlines_.quiet,
                 [this](const QDBusMessage &reply) {
                     if (reply.type() == QDBusMessage::ReplyMessage) {
                         onProperties(qdbus_cast<QVariantMap>(reply.arguments().value(0)));
                         return;
                     }
                     const QDBusError error(reply);
                     if (tvx::portal::noAnswer(error))
                         fail(ScreenCastRefusal::NoAnswer,
                              QStringLiteral("the desktop portal did not answer within %1 s: %2")
                                  .arg(deadlines_.quiet.count() / 1000.0)
                                  .arg(errorText(error)));
                     else if (tvx::portal::noPortal(error) || tvx::portal::notImplemented(error))
                         fail(ScreenCastRefusal::Unavailable,
                              QStringLiteral("no screen-cast portal: %1").arg(errorText(error)));
                     else
                         fail(ScreenCastRefusal::Failed,
                              QStringLiteral("asking for the screen-cast portal failed: %1")
                                  .arg(errorText(error)));
                 });
}

// A missing "version" reads as 0, so selectSources() sends no persist options. A missing mode mask
// reads as 0, which leaves the cursor Hidden.
void ScreenCastPortal::onProperties(const QVariantMap &properties) {
    portalVersion_ = properties.value(QStringLiteral("version")).toUInt();
    cursorModes_ = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    if ((properties.value(QStringLiteral("AvailableSourceTypes")).toUInt() & kSourceMonitor) == 0) {
        fail(ScreenCastRefusal::Unavailable,
             QStringLiteral("the desktop's screen-cast portal cannot share monitors"));
        return;
    }
    // Embedded is preferred over metadata. For example, with the cursor wanted, modes 6 give
    // Embedded, modes 4 give Metadata and modes 1 give Hidden.
    if (!request_.withCursor)
        cursor_ = CastCursor::Hidden;
    else if (cursorModes_ & kCursorEmbedded)
        cursor_ = CastCursor::Embedded;
    else if (cursorModes_ & kCursorMetadata)
        cursor_ = CastCursor::Metadata;
    else
        cursor_ = CastCursor::Hidden;
    createSession();
}

// The reply's session handle may come as an object path or a string. adoptSession() stores it for
// the later steps and for closeSession().
void ScreenCastPortal::createSession() {
    request(Step::CreateSession, QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), tvx::portal::PortalClient::newToken()}},
            [this](const QVariantMap &results) {
                const QString session =
                    tvx::portal::pathOrString(results.value(QStringLiteral("session_handle")));
                if (session.isEmpty()) {
                    fail(ScreenCastRefusal::Failed,
                         QStringLiteral("CreateSession: the desktop named no session"));
                    return;
                }
                portal_.adoptSession(session);
                selectSources();
            });
}

void ScreenCastPortal::selectSources() {
    QVariantMap options;
    options.insert(QStringLiteral("types"), kSourceMonitor);
    options.insert(QStringLiteral("multiple"), request_.allMonitors);
    // cursor_mode is sent only to a portal that reported cursor modes at all.
    if (cursorModes_ != 0)
        options.insert(QStringLiteral("cursor_mode"),
                       cursor_ == CastCursor::Embedded   ? kCursorEmbedded
                       : cursor_ == CastCursor::Metadata ? kCursorMetadata
                                                         : kCursorHidden);
    // persist_mode and restore_token are sent only to a portal reporting version 4 or higher. An
    // empty token is omitted, so the desktop asks the user.
    if (portalVersion_ >= 4) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!request_.restoreToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), request_.restoreToken);
    }
    // The results of SelectSources carry nothing used here, so success goes straight on to Start.
    request(Step::SelectSources, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(portal_.session()))}, options,
            [this](const QVariantMap &) { start(); });
}

void ScreenCastPortal::start() {
    request(Step::Start, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(portal_.session())), request_.parentWindow}, {},
            [this](const QVariantMap &results) {
                // grant_ is filled before the check. If no stream arrived, fail() clears it again
                // through close(). The restore token is empty when the desktop returned none.
                grant_.streams = streamsFrom(results.value(QStringLiteral("streams")));
                grant_.cursor = cursor_;
                grant_.restoreToken = results.value(QStringLiteral("restore_token")).toString();
                if (grant_.streams.isEmpty()) {
                    fail(ScreenCastRefusal::Denied,
                         QStringLiteral("Start: the desktop shared no screen"));
                    return;
                }
                openRemote();
            });
}

// The deadline is chosen after setStep(), so SelectSources and Start get the dialog deadline (five
// minutes by default) and CreateSession gets the quiet one. method and deadline are captured by
// value so the error messages can name them after this call returns.
void ScreenCastPortal::request(Step step, const QString &method, const QVariantList &arguments,
                               QVariantMap options,
                               const std::function<void(const QVariantMap &)> &onSuccess) {
    setStep(step);
    const std::chrono::milliseconds deadline =
        desktopMayAsk() ? deadlines_.dialog : deadlines_.quiet;
    portal_.request(
        kScreenCast, method, arguments, std::move(options), deadline,
        [this, method, deadline, onSuccess](const PortalResponse &response) {
            switch (response.kind) {
            case PortalResponse::Kind::Success:
                onSuccess(response.results);
                return;
            case PortalResponse::Kind::Cancelled:
                fail(ScreenCastRefusal::Cancelled,
                     QStringLiteral("%1: the user cancelled the desktop's dialog").arg(method));
                return;
            case PortalResponse::Kind::Ended:
                fail(ScreenCastRefusal::Denied,
                     QStringLiteral("%1: the desktop refused (response %2)")
                         .arg(method)
                         .arg(response.code));
                return;
            case PortalResponse::Kind::NoAnswer:
                fail(ScreenCastRefusal::NoAnswer,
                     QStringLiteral("%1: the desktop did not answer within %2 s")
                         .arg(method)
                         .arg(deadline.count() / 1000.0));
                return;
            // Only a missing portal counts as Unavailable here. Every other call error is Failed.
            case PortalResponse::Kind::CallFailed:
                fail(tvx::portal::noPortal(response.error) ? ScreenCastRefusal::Unavailable
                                                           : ScreenCastRefusal::Failed,
                     QStringLiteral("%1: %2").arg(method, errorText(response.error)));
                return;
            }
        });
}

// This is a plain method call, not a Request, so it runs under the quiet deadline. An error reply
// and a reply without a valid Unix descriptor both fail: the first with the bus error's text, the
// second with "no descriptor".
void ScreenCastPortal::openRemote() {
    setStep(Step::OpenRemote);
    portal_.call(kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                 {QVariant::fromValue(QDBusObjectPath(portal_.session())), QVariantMap()},
                 deadlines_.quiet, [this](const QDBusMessage &reply) {
                     const auto remote =
                         reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
                     if (reply.type() != QDBusMessage::ReplyMessage || !remote.isValid()) {
                         const QDBusError error(reply);
                         fail(tvx::portal::noAnswer(error) ? ScreenCastRefusal::NoAnswer
                                                           : ScreenCastRefusal::Failed,
                              QStringLiteral("OpenPipeWireRemote: %1")
                                  .arg(reply.type() != QDBusMessage::ReplyMessage
                                           ? errorText(error)
                                           : QStringLiteral("no descriptor")));
                         return;
                     }
                     grant_.remote = remote;
                     // The step becomes Idle before granted is emitted, so its slots see busy()
                     // false. grant_ keeps the descriptor until close().
                     setStep(Step::Idle);
                     emit granted(grant_);
                 });
}

// Used for the session-closed message. Idle has no step to name, so it gets the generic text.
QString ScreenCastPortal::stepName() const {
    switch (step_) {
    case Step::Properties:
        return QStringLiteral("the portal's properties");
    case Step::CreateSession:
        return QStringLiteral("CreateSession");
    case Step::SelectSources:
        return QStringLiteral("SelectSources");
    case Step::Start:
        return QStringLiteral("Start");
    case Step::OpenRemote:
        return QStringLiteral("OpenPipeWireRemote");
    case Step::Idle:
        break;
    }
    return QStringLiteral("the screen cast");
}

// A blocking call on the calling thread, using Get on a single property with a 5 s timeout.
ScreenCastAvailability ScreenCastPortal::availability(const QString &service) {
    using State = ScreenCastAvailability::State;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {State::Missing,
                QStringLiteral("no D-Bus session bus: %1").arg(bus.lastError().message())};
    QDBusMessage message = QDBusMessage::createMethodCall(service, tvx::portal::kPortalPath,
                                                          kProperties, QStringLiteral("Get"));
    message.setArguments({kScreenCast, QStringLiteral("AvailableSourceTypes")});
    const QDBusMessage reply = bus.call(message, QDBus::Block, kProbeTimeoutMs);
    // A stalled front end is reported as NotAnswering. Any other error, including an unknown
    // service, is reported as Missing.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        // A front end that stalls is installed: it may answer later, and the
        // request then says what became of it.
        if (tvx::portal::noAnswer(error))
            return {State::NotAnswering,
                    QStringLiteral("the desktop portal did not answer within %1 s (%2)")
                        .arg(kProbeTimeoutMs / 1000)
                        .arg(errorText(error))};
        return {State::Missing, QStringLiteral("no screen-cast portal (%1)").arg(errorText(error))};
    }
    // Get returns the property wrapped in a variant, which has to be unwrapped before the bits can
    // be read.
    const uint types = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
    if ((types & kSourceMonitor) == 0)
        return {State::Missing,
                QStringLiteral("the desktop's screen-cast portal cannot share monitors")};
    // The default state is Offered with an empty detail.
    return {};
}

} // namespace tvx::capture
