#pragma once

// mpv's picture drawn through its OpenGL render API into this widget's
// framebuffer; see MpvOutput. It works wherever Qt has OpenGL (Wayland has
// no foreign windows), and the picture is an ordinary widget: Qt composes
// widgets over it, and its mouse events go to the widgets under it.
//
// - The render context needs this widget's OpenGL context, which exists from
//   the moment the widget is first shown in a window.
// - mpv's update callback arrives on one of mpv's threads: it only queues a
//   repaint; every render call happens in paintGL on the UI thread.
// - The render context is freed with the OpenGL context current. When Qt
//   destroys that context (the widget moves to another window, or goes), or
//   the window's native window goes (it is closed), the output is lost.
#include "mpvoutput.h"

#include <QOpenGLWidget>

struct mpv_render_context;

namespace tvx::capture {

class MpvRenderOutput : public QOpenGLWidget, public MpvOutput {
    Q_OBJECT
public:
    explicit MpvRenderOutput(QWidget *host);
    ~MpvRenderOutput() override;

    QWidget &widget() override { return *this; }
    void configure(mpv_handle *core) override;
    bool bind(mpv_handle *core, QString &error) override;
    void release() override;
    void setShowing(bool showing) override;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void *procAddress(void *context, const char *name);

    mpv_render_context *render_ = nullptr;
    bool showing_ = false;
};

} // namespace tvx::capture
