#pragma once

// The Wayland test desktop (scripts/with-wayland-desktop) as a test meets it:
// sway's own word on where windows are, the desktop's mouse and keyboard, and
// its screen. A Wayland client knows neither where its windows are nor how to
// move the pointer; the compositor does both.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

class QWidget;

namespace tvxtest::wayland {

// The desktop's background where no window is (scripts/with-wayland-desktop
// sets it).
constexpr QRgb kDesktopBackground = qRgb(0x33, 0x66, 0x99);

// A window as sway shows it.
struct Window {
    qint64 id = 0; // sway's container id
    QString shell; // "xdg_shell" for a native Wayland client
    QString appId; // the Wayland app id of a native client
    QRect content; // the window's content on the output
    bool fullScreen = false;
    bool focused = false;
    // Floating windows, such as dialogs, lie above the tiled ones.
    bool floating = false;
    bool isNull() const { return id == 0; }
};

// The window of process pid titled title; null when sway shows none.
Window window(qint64 pid, const QString &title);
// Waits (the event loop runs) until sway has that window in the same place
// twice in a row, at the given size unless that is empty, and the output shows
// it there. sway routes the pointer by what it shows: until the window is
// drawn, a click at its place reaches nothing.
Window waitForWindow(qint64 pid, const QString &title, QSize size, int timeoutMs);
// The same for a top-level widget of this program, at the size that it has
// once it has taken the size the desktop gave it.
Window waitForWindow(const QWidget &widget, int timeoutMs);

// Clicks at a point of the output: count 2 is a double-click. Buttons are
// Linux input codes.
constexpr int kLeftButton = 272;
constexpr int kRightButton = 273;
bool click(QPoint at, int button = kLeftButton, int count = 1);
// Presses and releases keys in turn on the desktop's keyboard, to the window
// with the focus: "Down", "Return", "Ctrl+F7".
bool keys(const QStringList &names);

// Asks the desktop to close a window, as its close button does.
bool close(const Window &window);

// What the output shows in area; null when grim fails.
QImage screen(const QRect &area);

} // namespace tvxtest::wayland
