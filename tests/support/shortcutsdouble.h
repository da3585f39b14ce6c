#pragma once

#include <QProcess>
#include <QString>

namespace tvxtest {

// What the test desktop's portal front end found when it started, from
// TVX_SHORTCUTS_PORTAL: "double" for the test double of a desktop's
// GlobalShortcuts backend, "none" for no such backend (GNOME 43, wlroots).
QString shortcutsPortal();

// The test double of a desktop's GlobalShortcuts backend (the script that
// TVX_SHORTCUTS_DOUBLE names), run for one test program on its session bus.
class ShortcutsDouble {
public:
    ShortcutsDouble() = default;
    ~ShortcutsDouble();
    ShortcutsDouble(const ShortcutsDouble &) = delete;
    ShortcutsDouble &operator=(const ShortcutsDouble &) = delete;

    // Starts it and waits until it answers on the bus; returns what went
    // wrong, empty when it runs.
    QString start();
    // Presses a bound shortcut, as the user's key press on the desktop does;
    // returns the number of sessions that had it bound.
    uint press(const QString &id);

private:
    QProcess process_;
};

} // namespace tvxtest
