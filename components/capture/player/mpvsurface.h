#pragma once

// The picture of an mpv core, drawn through mpv's OpenGL render API into this
// widget's framebuffer.
//
// Why the render API and not a foreign window (mpv's "wid"): it works wherever
// Qt has OpenGL, X11 and Wayland alike (Wayland has no foreign windows), and
// the picture is an ordinary widget: widgets over it are composed by Qt and
// its mouse events reach the widgets under it (it takes none itself).
//
// - The render context needs this widget's OpenGL context, which exists from
//   the moment the widget is first shown in a window.
// - mpv's update callback arrives on one of mpv's threads: it only queues a
//   repaint; every render call happens in paintGL on the UI thread.
// - The render context is freed, with the OpenGL context current, in
//   release(), which must come before the core is destroyed. When Qt destroys
//   the OpenGL context itself (the widget moves to another window, or goes),
//   contextLost() asks the owner of the core to shut it down first.
//
// UI thread only.
#include <QOpenGLWidget>
#include <QString>

struct mpv_handle;
struct mpv_render_context;

class MpvSurface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit MpvSurface(QWidget *parent);
    ~MpvSurface() override;

    // Makes this widget the core's video output; the core must have been
    // initialised with vo=libmpv and no file loaded yet. false with the reason
    // when there is no OpenGL context (the window was never shown) or mpv
    // refuses it.
    bool bind(mpv_handle *core, QString &error);
    // Frees the render context; the core may be destroyed afterwards.
    void release();
    // Whether a file is open: without one the picture is black (mpv would
    // keep drawing the last frame of the file it closed).
    void setShowing(bool showing);

signals:
    // Qt is about to destroy the OpenGL context: the render context, and the
    // core with it, must go now.
    void contextLost();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void *procAddress(void *context, const char *name);

    mpv_render_context *render_ = nullptr;
    bool showing_ = false;
};
