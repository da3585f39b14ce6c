#pragma once

#include "portalclient.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QDBusMessage;

namespace tvx::system {

// System-wide shortcuts in a Wayland session through the desktop's
// GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts).
//
// Wayland gives no program keys while another has the focus; where the desktop
// implements this portal (KDE Plasma 5.27+, GNOME 48+, Hyprland) it binds keys
// for us and tells us when they are pressed. The desktop decides which keys it
// binds: it may take the preferred trigger, another one, or none until the user
// assigns one in its settings, so bindings() says what it actually bound.
//
// The shortcuts go to the desktop twice over: with CreateSession, where KDE
// Plasma 5.27 takes them (its BindShortcuts binds nothing and opens System
// Settings instead), and with BindShortcuts for those that the session then
// does not list, where later desktops bind them (and may ask the user). The
// session has a fixed token: Plasma names the desktop's entry after it, so a
// key the user assigned there is found again at the next start.
//
// Every step is asynchronous and has a deadline (tvx::portal::PortalClient).
// A desktop without the portal is a quiet state, NotOffered, not a fault.
//
// The component talks on a session bus connection of its own: a host program
// may name itself to the portal (the host registry of newer front ends) only
// before anything else on that connection used a portal, and closing the
// connection ends the desktop's session with it. UI thread only.
class PortalShortcuts : public QObject {
    Q_OBJECT
public:
    // A shortcut to bind; preferredTrigger is in the form of the XDG shortcuts
    // convention, as "CTRL+F7" or "Escape".
    struct Shortcut {
        QString id;
        QString description;
        QString preferredTrigger;
    };
    // What the desktop bound for a shortcut: its own description of the key, as
    // it shows it to the user; empty when no key is assigned.
    struct Binding {
        QString id;
        QString trigger;
    };

    enum class State {
        Idle,       // start() not called yet
        Starting,   // waiting for the desktop
        Bound,      // bindings() tells which keys the desktop bound
        NotOffered, // no portal, or one without GlobalShortcuts: reason() says which
        Failed,     // a step failed, was refused or got no answer: reason() says why
    };

    // A desktop may ask the user in a dialog before it answers a step.
    static constexpr std::chrono::milliseconds kDefaultStepTimeout{std::chrono::minutes(2)};

    explicit PortalShortcuts(QObject *parent = nullptr);
    // service: the portal front end's bus name; stepTimeout: how long each step
    // may wait for its reply and Response.
    PortalShortcuts(const QString &service, std::chrono::milliseconds stepTimeout,
                    QObject *parent = nullptr);
    ~PortalShortcuts() override;
    PortalShortcuts(const PortalShortcuts &) = delete;
    PortalShortcuts &operator=(const PortalShortcuts &) = delete;

    // Names the program to the portal as appId (its desktop file's name
    // without ".desktop") where the front end asks host programs for that,
    // opens a session with the fixed sessionToken (letters, digits and
    // underscores) and binds the shortcuts. Once only.
    void start(const QString &appId, const QString &sessionToken, const QList<Shortcut> &shortcuts);

    State state() const { return state_; }
    // Why the state is NotOffered or Failed.
    QString reason() const { return reason_; }
    // In the order the desktop reported them; empty before Bound.
    QList<Binding> bindings() const { return bindings_; }
    // The desktop's descriptions of the keys it bound, in the order of the
    // shortcuts given to start(); shortcuts without a key are left out.
    QStringList boundTriggers() const;

signals:
    // state(), reason() or bindings() changed.
    void changed();
    // The user pressed the key bound to shortcut id.
    void activated(const QString &id);

private slots:
    // The portal's signals; each takes the whole message.
    void onActivated(const QDBusMessage &message);
    void onShortcutsChanged(const QDBusMessage &message);

private:
    enum class Step { None, Register, Version, CreateSession, ListShortcuts, BindShortcuts };

    void registerApp(const QString &appId);
    void queryVersion();
    void createSession();
    void listShortcuts();
    void bindShortcuts(const QList<Shortcut> &missing);
    // Sends a step that answers through a Request object; onSuccess gets the
    // results of a Response with code 0, any other end fails the start.
    void request(Step step, const QString &method, const QVariantList &arguments,
                 QVariantMap options, const std::function<void(const QVariantMap &)> &onSuccess);
    void onSessionCreated(const QVariantMap &results);
    // The bindings that results lists, beside those known before.
    void addBindings(const QVariant &shortcuts);
    void finish(State state, const QString &reason);
    void fail(const QString &reason);
    QString stepName() const;

    const QString connectionName_;
    tvx::portal::PortalClient portal_;
    const std::chrono::milliseconds stepTimeout_;
    QString sessionToken_;
    Step step_ = Step::None;
    // Why naming the program to the portal failed; told with a later failure.
    QString registerError_;
    QList<Shortcut> shortcuts_;
    QList<Binding> bindings_;
    State state_ = State::Idle;
    QString reason_;
};

} // namespace tvx::system
