#include "mpvrenderoutput.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace tvx::capture {

MpvRenderOutput::MpvRenderOutput(QWidget *host) : QOpenGLWidget(host) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MpvRenderOutput::~MpvRenderOutput() {
    release();
    // The base class destroys the context; this object can no longer answer.
    if (QOpenGLContext *gl = context())
        disconnect(gl, nullptr, this, nullptr);
}

void MpvRenderOutput::initializeGL() {
    // Direct: the context must still exist while the render context is freed.
    connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this,
        [this] {
            lose();
            release();
        },
        Qt::DirectConnection);
}

void MpvRenderOutput::configure(mpv_handle *core) {
    setMpvOptions(core, {
                            // mpv opens no window of its own.
                            {"vo", "libmpv"},
                            // Frames are announced at their display time, as
                            // this widget draws at once when told (it never
                            // waits on the UI thread).
                            {"video-timing-offset", "0"},
                            // No decoder hands frames over in video memory:
                            // load none of the interops (each probes its
                            // driver, CUDA's loudly).
                            {"gpu-hwdec-interop", "no"},
                        });
}

void *MpvRenderOutput::procAddress(void *, const char *name) {
    const QOpenGLContext *gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void *>(gl->getProcAddress(name)) : nullptr;
}

bool MpvRenderOutput::bind(mpv_handle *core, QString &error) {
    release();
    if (!context() || !context()->isValid()) {
        error = QStringLiteral("the picture has no OpenGL context: the window was never shown");
        return false;
    }
    makeCurrent();
    mpv_opengl_init_params gl{&MpvRenderOutput::procAddress, nullptr};
    char api[] = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int rc = mpv_render_context_create(&render_, core, params);
    doneCurrent();
    if (rc < 0) {
        render_ = nullptr;
        error = QStringLiteral("the picture cannot be drawn with this OpenGL driver: %1")
                    .arg(QString::fromUtf8(mpv_error_string(rc)));
        return false;
    }
    mpv_render_context_set_update_callback(
        render_,
        [](void *self) {
            QMetaObject::invokeMethod(static_cast<MpvRenderOutput *>(self),
                                      qOverload<>(&QWidget::update), Qt::QueuedConnection);
        },
        this);
    // A closed window plays nothing, not even sound.
    watchSurface(window()->windowHandle());
    return true;
}

void MpvRenderOutput::release() {
    watchSurface(nullptr);
    if (!render_)
        return;
    // After this returns no update callback is in flight.
    mpv_render_context_set_update_callback(render_, nullptr, nullptr);
    makeCurrent();
    mpv_render_context_free(render_);
    doneCurrent();
    render_ = nullptr;
}

void MpvRenderOutput::setShowing(bool showing) {
    if (showing == showing_)
        return;
    showing_ = showing;
    update();
}

void MpvRenderOutput::paintGL() {
    QOpenGLFunctions *gl = context()->functions();
    // mpv would keep drawing the last frame of a file it has closed.
    if (!render_ || !showing_) {
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    mpv_opengl_fbo target{static_cast<int>(defaultFramebufferObject()),
                          static_cast<int>(width() * ratio), static_cast<int>(height() * ratio), 0};
    // The widget's framebuffer has its origin at the bottom; mpv draws top down.
    int flip = 1;
    // paintGL runs on the UI thread: never wait there for a frame's display time.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_render(render_, params);
}

} // namespace tvx::capture
