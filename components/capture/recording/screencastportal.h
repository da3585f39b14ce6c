#pragma once

#include "pipewirecapture.h"

#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDBusMessage;
class QTimer;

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
    Denied,      // the desktop refused (or its dialog failed)
    Unavailable, // no portal, or it cannot share monitors
    Failed,      // a call failed or was not answered in time
};

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast): asks
// the desktop to share the screen, which may show the desktop's own dialog.
// Every call is asynchronous and answered by a Response signal on a request
// object whose path we make up front, so no answer can come before we listen.
// Runs on the UI thread; granted or refused follows each begin(), once,
// unless close() comes first.
class ScreenCastPortal : public QObject {
    Q_OBJECT
public:
    struct Request {
        bool allMonitors = false; // one stream per monitor; otherwise one
        bool withCursor = true;
        QString restoreToken; // from an earlier grant; empty: the desktop asks
    };

    explicit ScreenCastPortal(QObject *parent = nullptr);
    // Closes the session: the desktop stops sharing.
    ~ScreenCastPortal() override;

    void begin(const Request &request);
    // Abandons a request under way, and ends the session: the desktop stops
    // sharing. Nothing follows.
    void close();
    bool busy() const { return step_ != Step::Idle; }

    // Empty when the session's desktop offers a screen-cast portal that shares
    // monitors; otherwise what is missing, for the person reading it. Asks the
    // bus synchronously, with a short timeout: for start-up, before any window.
    static QString unavailableReason();

signals:
    void granted(const tvx::capture::ScreenCastGrant &grant);
    void refused(tvx::capture::ScreenCastRefusal why, const QString &detail);

private slots:
    void onResponse(uint code, const QVariantMap &results);

private:
    enum class Step { Idle, Properties, CreateSession, SelectSources, Start, OpenRemote };

    void readProperties();
    // Sends message; onReply gets its reply or error, unless the request was
    // abandoned meanwhile.
    void send(const QDBusMessage &message,
              const std::function<void(const QDBusMessage &)> &onReply);
    void call(Step step, const QString &method, QVariantList arguments, QVariantMap options);
    void listenAt(const QString &requestPath);
    void stopListening();
    void onProperties(const QVariantMap &properties);
    void fail(ScreenCastRefusal why, const QString &detail);
    void openRemote();
    void closeSession();

    Request request_;
    Step step_ = Step::Idle;
    uint portalVersion_ = 0;
    uint cursorModes_ = 0;
    CastCursor cursor_ = CastCursor::Hidden;
    QString sessionPath_;
    QString requestPath_; // the request whose Response we listen for
    ScreenCastGrant grant_;
    quint64 generation_ = 0; // replies to an abandoned request are dropped
    QTimer *deadline_;
};

} // namespace tvx::capture

Q_DECLARE_METATYPE(tvx::capture::ScreenCastGrant)
Q_DECLARE_METATYPE(tvx::capture::ScreenCastRefusal)
