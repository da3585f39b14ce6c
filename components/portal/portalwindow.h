#pragma once

#include <QString>

#include <memory>

class QWindow;

namespace tvx::portal {

// A window of ours named to the desktop portal as the parent of the dialog
// that a request may show, so that the desktop keeps the dialog over it:
// "x11:XID" on X11 (XWayland included), "wayland:HANDLE" on Wayland, where the
// handle comes from exporting the window's surface (xdg-foreign v2) and lasts
// as long as the export. UI thread only.
class PortalWindow {
public:
    PortalWindow();
    ~PortalWindow();
    PortalWindow(const PortalWindow &) = delete;
    PortalWindow &operator=(const PortalWindow &) = delete;

    // The parent_window text for window, which must be shown; a new export on
    // Wayland, as a window shown again has a new surface, and the export
    // before is withdrawn. Empty where the window cannot be named (a
    // compositor without xdg-foreign), and the desktop then places its
    // dialog itself.
    QString handleFor(QWindow *window);

private:
    struct Export;
    std::unique_ptr<Export> export_;
};

} // namespace tvx::portal
