#include "mpvwindowoutput.h"

#include <mpv/client.h>

namespace tvx::capture {

MpvWindowOutput::MpvWindowOutput(QWidget *host) : QWidget(host) {
    // A native window of its own; the host stays an alien widget so that it
    // keeps receiving the mouse events of that window.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
}

void MpvWindowOutput::configure(mpv_handle *core) {
    int64_t wid = static_cast<int64_t>(winId());
    // The core's window lives inside ours: it must be gone before ours is
    // destroyed (Qt destroys native windows when a top-level closes), or the
    // core draws into a window that no longer exists.
    watchSurface(windowHandle());
    mpv_set_option(core, "wid", MPV_FORMAT_INT64, &wid);
    setMpvOptions(core, {
                            // x11 serves where EGL is missing.
                            {"vo", "gpu,x11"},
                            // Named, not probed: mpv's probing also tries the
                            // console (drm) context, whose failure closes
                            // descriptor 0 that it never opened and that by then
                            // belongs to someone else (it broke our X
                            // connection). A named context also accepts Mesa's
                            // software renderer where there is no GPU (Xvfb).
                            {"gpu-context", "x11egl"},
                        });
}

void MpvWindowOutput::release() {
    watchSurface(nullptr);
}

} // namespace tvx::capture
