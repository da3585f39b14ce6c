/*
 * Gives the desktop portal a parent_window text for a Qt window. On X11 it formats the window id.
 * On Wayland, handleFor() fetches Qt's wl_display and the window's wl_surface, and an Export kept
 * in export_ binds the compositor's xdg-foreign exporter, exports the surface as a toplevel and
 * returns the handle the compositor sends back. The Export lasts until the display changes or the
 * PortalWindow goes, and each new export destroys the one before, so only the latest handle stays
 * valid.
 */
#include "portalwindow.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "xdg-foreign-unstable-v2-client-protocol.h"

#include <cstring>

namespace tvx::portal {

// An export of one surface, on an event queue of its own, so that waiting for
// the compositor's answer dispatches nothing of Qt's.
struct PortalWindow::Export {
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    // Requests made through this wrapper, and the objects they create, deliver their events to
    // queue rather than to Qt's default queue.
    wl_display *wrapper = nullptr; // the display's proxy on our queue
    wl_registry *registry = nullptr;
    zxdg_exporter_v2 *exporter = nullptr;
    zxdg_exported_v2 *exported = nullptr;
    QString handle;

    explicit Export(wl_display *d) : display(d) {
        queue = wl_display_create_queue(display);
        wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        // Binds only the first zxdg_exporter_v2 global, at version 1, and ignores global removal.
        // The round trip below dispatches only this queue, so when it returns the globals have
        // been announced and exporter is either set or still null.
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
                auto *self = static_cast<Export *>(data);
                if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0 && !self->exporter)
                    self->exporter = static_cast<zxdg_exporter_v2 *>(
                        wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1));
            },
            [](void *, wl_registry *, uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip_queue(display, queue);
    }

    ~Export() {
        if (exported)
            zxdg_exported_v2_destroy(exported);
        if (exporter)
            zxdg_exporter_v2_destroy(exporter);
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        // Nothing may wait on the queue when it goes.
        wl_display_roundtrip_queue(display, queue);
        wl_event_queue_destroy(queue);
    }

    Export(const Export &) = delete;
    Export &operator=(const Export &) = delete;

    // Destroying the previous export first withdraws its handle. Clearing handle makes a failed
    // export return empty rather than the old text.
    QString exportSurface(wl_surface *surface) {
        if (exported) {
            zxdg_exported_v2_destroy(exported);
            exported = nullptr;
        }
        handle.clear();
        if (!exporter)
            return {};
        exported = zxdg_exporter_v2_export_toplevel(exporter, surface);
        static const zxdg_exported_v2_listener listener = {
            [](void *data, zxdg_exported_v2 *, const char *handle) {
                static_cast<Export *>(data)->handle = QString::fromUtf8(handle);
            },
        };
        zxdg_exported_v2_add_listener(exported, &listener, this);
        // One round trip: the compositor sends the handle at once.
        wl_display_roundtrip_queue(display, queue);
        return handle;
    }
};

PortalWindow::PortalWindow() = default;
PortalWindow::~PortalWindow() = default;

QString PortalWindow::handleFor(QWindow *window) {
    if (!window)
        return {};
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return QStringLiteral("x11:%1").arg(window->winId(), 0, 16);
    // Any platform name that begins with "wayland" (such as wayland-egl) is handled as Wayland;
    // every other platform gets no handle.
    if (!platform.startsWith(QLatin1String("wayland")))
        return {};
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display = static_cast<wl_display *>(
        native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
    auto *surface = static_cast<wl_surface *>(
        native->nativeResourceForWindow(QByteArrayLiteral("surface"), window));
    if (!display || !surface)
        return {};
    // A different display needs a new Export, since the queue and exporter belong to the old
    // connection.
    if (!export_ || export_->display != display)
        export_ = std::make_unique<Export>(display);
    const QString handle = export_->exportSurface(surface);
    return handle.isEmpty() ? QString() : QStringLiteral("wayland:%1").arg(handle);
}

} // namespace tvx::portal
