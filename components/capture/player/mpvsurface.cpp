#include "mpvsurface.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <mpv/render_gl.h>

MpvSurface::MpvSurface(QWidget *parent) : QOpenGLWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MpvSurface::~MpvSurface() {
    release();
    // The base class destroys the context; this object can no longer answer.
    if (QOpenGLContext *gl = context())
        disconnect(gl, nullptr, this, nullptr);
}

void MpvSurface::initializeGL() {
    // Direct: the context must still exist while the render context is freed.
    connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this,
        [this] {
            emit contextLost();
            release();
        },
        Qt::DirectConnection);
}

void *MpvSurface::procAddress(void *, const char *name) {
    const QOpenGLContext *gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void *>(gl->getProcAddress(name)) : nullptr;
}

bool MpvSurface::bind(mpv_handle *core, QString &error) {
    release();
    if (!context() || !context()->isValid()) {
        error = QStringLiteral("the picture has no OpenGL context: the window was never shown");
        return false;
    }
    makeCurrent();
    mpv_opengl_init_params gl{&MpvSurface::procAddress, nullptr};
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
            QMetaObject::invokeMethod(static_cast<MpvSurface *>(self),
                                      qOverload<>(&QWidget::update), Qt::QueuedConnection);
        },
        this);
    return true;
}

void MpvSurface::release() {
    if (!render_)
        return;
    // After this returns no update callback is in flight.
    mpv_render_context_set_update_callback(render_, nullptr, nullptr);
    makeCurrent();
    mpv_render_context_free(render_);
    doneCurrent();
    render_ = nullptr;
}

void MpvSurface::setShowing(bool showing) {
    if (showing == showing_)
        return;
    showing_ = showing;
    update();
}

void MpvSurface::paintGL() {
    QOpenGLFunctions *gl = context()->functions();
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
    // paintGL runs on the UI thread: never wait there for a frame's display
    // time (the core is told to report frames at that time instead).
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context_render(render_, params);
}
