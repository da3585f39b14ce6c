#pragma once

// Where an mpv core's picture goes: a widget that covers the player's host.
//
// Two ways, chosen by the platform (MpvPlayer::defaultOutput):
// - MpvWindowOutput: mpv draws into a native child window of ours through its
//   "wid" option, on a thread of its own (X11).
// - MpvRenderOutput: mpv draws through its OpenGL render API into a Qt OpenGL
//   widget, on the UI thread, wherever a foreign window cannot be used
//   (Wayland). Measured on the software-rendered X11 test desktop at 1080p
//   (playback_bench), it spends more CPU than the other and shows fewer
//   frames: Qt composes the widget's framebuffer into the window once more
//   for every frame.
//
// Either way the output takes no mouse events: clicks on the picture reach
// the host. When the output can no longer take the picture (its window is
// closed, or its OpenGL context goes), it calls the lost handler, which must
// end the core at once.
//
// UI thread only.
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class QWidget;
class QWindow;
struct mpv_handle;

namespace tvx::capture {

class SurfaceWatch;

// Sets options of a core that has not started; a refused one is reported on
// standard error (the core then runs with its default for it).
void setMpvOptions(mpv_handle *core,
                   std::initializer_list<std::pair<const char *, const char *>> options);

class MpvOutput {
public:
    MpvOutput();
    virtual ~MpvOutput();

    virtual QWidget &widget() = 0;
    // Sets the core's video output options; called before the core starts.
    virtual void configure(mpv_handle *core) = 0;
    // Connects the started core, before any file is loaded. false with the
    // reason when the picture cannot be shown.
    virtual bool bind(mpv_handle *core, QString &error) = 0;
    // Disconnects the core, which may be destroyed afterwards.
    virtual void release() = 0;
    // Whether a file is open: without one the picture is black.
    virtual void setShowing(bool showing) = 0;

    void setLostHandler(std::function<void()> handler) { lost_ = std::move(handler); }

protected:
    void lose() {
        if (lost_)
            lost_();
    }
    // Closing a window destroys its native window, hiding it does not: the
    // output is lost when `window`'s native window is about to go. nullptr
    // stops watching.
    void watchSurface(QWindow *window);

private:
    std::function<void()> lost_;
    std::unique_ptr<SurfaceWatch> surfaceWatch_;
};

} // namespace tvx::capture
