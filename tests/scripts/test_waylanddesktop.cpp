// The Wayland test desktop shares its screen as a desktop does: a program asks
// the portal front end (org.freedesktop.portal.ScreenCast) and gets a PipeWire
// stream of the whole output, or, where the backend is the double of a user
// who cancels the desktop's dialog, the answer "cancelled".

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTest>

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kCancellingBackend = QStringLiteral("org.freedesktop.impl.portal.desktop.tvxcancel");
constexpr uint kSuccess = 0;
constexpr uint kCancelled = 1;
constexpr uint kMonitor = 1;
constexpr uint kCursorEmbedded = 2;
// Generous: the portal answers within a tenth of a second when the machine is idle.
constexpr int kAnswerWaitMs = 30000;

// Calls METHOD of INTERFACE at PATH on the portal and waits for the reply. A
// plain method call, not a QDBusInterface: that one introspects the object
// first, and Qt 6.4 leaks part of what it builds from the introspection
// (under QDBusMetaObject::createMetaObject).
QDBusMessage callPortal(const QString &path, const QString &interface, const QString &method,
                        const QVariantList &arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kPortal, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kAnswerWaitMs);
}

// One request to the portal: its answer comes as the Response signal of a
// request object whose path follows from our bus name and a token of ours,
// subscribed to before the call so that no answer is missed.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    explicit PortalRequest(const QString &token) : token_(token) {
        QString sender = QDBusConnection::sessionBus().baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        path_ = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);
        subscribed_ = QDBusConnection::sessionBus().connect(
            kPortal, path_, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap)));
    }

    // Calls METHOD with ARGUMENTS and OPTIONS (the token added) and waits for
    // the answer; false when the call fails or no answer comes.
    bool call(const QString &method, QVariantList arguments, QVariantMap options) {
        if (!subscribed_)
            return false;
        options.insert(QStringLiteral("handle_token"), token_);
        arguments << options;
        const QDBusReply<QDBusObjectPath> handle =
            callPortal(kPortalPath, kScreenCast, method, arguments);
        if (!handle.isValid()) {
            qWarning("%s: %s", qPrintable(method), qPrintable(handle.error().message()));
            return false;
        }
        if (handle.value().path() != path_)
            qWarning("%s: the request is %s, not %s", qPrintable(method),
                     qPrintable(handle.value().path()), qPrintable(path_));
        return QTest::qWaitFor([this] { return answered_; }, kAnswerWaitMs);
    }

    uint code = ~0u;
    QVariantMap results;

private slots:
    void onResponse(uint response, const QVariantMap &values) {
        code = response;
        results = values;
        answered_ = true;
    }

private:
    QString token_;
    QString path_;
    bool subscribed_ = false;
    bool answered_ = false;
};

struct Stream {
    uint node = 0;
    QSize size;
};

QList<Stream> streams(const QVariantMap &results) {
    QList<Stream> list;
    if (!results.contains(QStringLiteral("streams")))
        return list;
    const auto array = results.value(QStringLiteral("streams")).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Stream stream;
        QVariantMap properties;
        array.beginStructure();
        array >> stream.node >> properties;
        array.endStructure();
        const auto size = properties.value(QStringLiteral("size")).value<QDBusArgument>();
        int width = 0, height = 0;
        size.beginStructure();
        size >> width >> height;
        size.endStructure();
        stream.size = QSize(width, height);
        list << stream;
    }
    array.endArray();
    return list;
}

// The compositor's own word on its output's size.
QSize outputSize() {
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"), {"-r", "-t", "get_outputs"});
    if (!swaymsg.waitForFinished(kAnswerWaitMs))
        return {};
    const QJsonArray outputs = QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).array();
    const QJsonObject mode = outputs.first().toObject().value("current_mode").toObject();
    return QSize(mode.value("width").toInt(), mode.value("height").toInt());
}

} // namespace

class TestWaylandDesktop : public QObject {
    Q_OBJECT
private slots:
    void screenCastAnswersAsTheBackendDoes();
};

void TestWaylandDesktop::screenCastAnswersAsTheBackendDoes() {
    const bool userCancels =
        QDBusConnection::sessionBus().interface()->isServiceRegistered(kCancellingBackend);

    PortalRequest create(QStringLiteral("tvx_create"));
    QVERIFY(create.call(QStringLiteral("CreateSession"), {},
                        {{QStringLiteral("session_handle_token"), QStringLiteral("tvx_session")}}));
    QCOMPARE(create.code, kSuccess);
    const QDBusObjectPath session(
        create.results.value(QStringLiteral("session_handle")).toString());
    QVERIFY(!session.path().isEmpty());

    PortalRequest select(QStringLiteral("tvx_select"));
    QVERIFY(select.call(QStringLiteral("SelectSources"), {QVariant::fromValue(session)},
                        {{QStringLiteral("types"), kMonitor},
                         {QStringLiteral("multiple"), false},
                         {QStringLiteral("cursor_mode"), kCursorEmbedded}}));
    QCOMPARE(select.code, kSuccess);

    PortalRequest start(QStringLiteral("tvx_start"));
    QVERIFY(start.call(QStringLiteral("Start"), {QVariant::fromValue(session), QString()}, {}));
    if (userCancels) {
        QCOMPARE(start.code, kCancelled);
        QVERIFY(streams(start.results).isEmpty());
    } else {
        QCOMPARE(start.code, kSuccess);
        const QList<Stream> shared = streams(start.results);
        QCOMPARE(shared.size(), 1);
        QVERIFY(shared.first().node != 0);
        QCOMPARE(shared.first().size, outputSize());

        const QDBusReply<QDBusUnixFileDescriptor> remote =
            callPortal(kPortalPath, kScreenCast, QStringLiteral("OpenPipeWireRemote"),
                       {QVariant::fromValue(session), QVariantMap()});
        QVERIFY2(remote.isValid(), qPrintable(remote.error().message()));
        QVERIFY(remote.value().isValid());

        // A cancelled session is closed by the front end; this one by us.
        const QDBusReply<void> closed =
            callPortal(session.path(), QStringLiteral("org.freedesktop.portal.Session"),
                       QStringLiteral("Close"));
        QVERIFY2(closed.isValid(), qPrintable(closed.error().message()));
    }
}

QTEST_GUILESS_MAIN(TestWaylandDesktop)
#include "test_waylanddesktop.moc"
