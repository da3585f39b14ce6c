/*
 * Lets an output learn that its window's native surface is about to go, through an event filter
 * that calls lose(), and sets core options one by one, reporting each refusal.
 */
#include "mpvoutput.h"

#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <mpv/client.h>

#include <cstdio>

namespace tvx::capture {

class SurfaceWatch : public QObject {
public:
    SurfaceWatch(QWindow *window, std::function<void()> gone)
        : window_(window), gone_(std::move(gone)) {
        window_->installEventFilter(this);
    }
    ~SurfaceWatch() override {
        if (window_)
            window_->removeEventFilter(this);
    }

protected:
    // Only the watched window's SurfaceAboutToBeDestroyed event calls the handler; returning false
    // passes every event on to the window.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            gone_();
        return false;
    }

private:
    // A QPointer, so the destructor skips removing the filter from a window already deleted.
    QPointer<QWindow> window_;
    std::function<void()> gone_;
};

MpvOutput::MpvOutput() = default;
MpvOutput::~MpvOutput() = default;

void MpvOutput::watchSurface(QWindow *window) {
    // Drops any earlier watch first, so each output watches at most one window.
    surfaceWatch_.reset();
    if (window)
        surfaceWatch_ = std::make_unique<SurfaceWatch>(window, [this] { lose(); });
}

void setMpvOptions(mpv_handle *core,
                   std::initializer_list<std::pair<const char *, const char *>> options) {
    for (const auto &[name, value] : options) {
        const int rc = mpv_set_option_string(core, name, value);
        if (rc < 0)
            std::fprintf(stderr, "player: option %s=%s refused: %s\n", name, value,
                         mpv_error_string(rc));
    }
}

} // namespace tvx::capture
