#include "pipewirecapture.h"

#include "captureerror.h"
#include "geometry.h"

#include <QImage>
#include <QPainter>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tvx::capture {

namespace {

// A stream whose size the desktop did not say is agreed on within about 50 ms
// here; a desktop that takes longer than this has failed.
constexpr auto kFormatWait = std::chrono::seconds(5);
// The frame rate we ask for: the recording's. Desktops send no faster than
// the screen changes, and no faster than this.
constexpr int kWantedFramesPerSecond = 25;
// Buffers between the desktop and us. We keep the newest picture's, and one
// we hand back returns to the desktop only on its next cycle: with the two that
// a desktop asks for by default, it would wait for a buffer and miss the
// screen's next change.
constexpr int kBuffers = 3;
constexpr int kMinBuffers = 3;
constexpr int kMaxBuffers = 16;
// Room for a pointer picture in the cursor metadata, from 1x1 to 1024x1024
// (desktops send 64x64 or the pointer's size in physical pixels).
constexpr int cursorMetaSize(int side) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

void initPipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool isRgbOrder(uint32_t format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// The pointer as the desktop last described it, in its stream's pixels.
struct Pointer {
    bool visible = false;
    QPoint position;
    QPoint hotspot;
    QImage picture; // premultiplied ARGB32
};

} // namespace

struct PipeWireCapture::Impl {
    struct Stream {
        Impl *owner = nullptr;
        ScreenCastStream cast;
        pw_stream *stream = nullptr;
        spa_hook listener{};
        // Guarded by Impl::mutex:
        pw_buffer *held = nullptr;
        bool fresh = false; // held arrived after the last forgetPictures()
        // Being read where it is: not handed back to the desktop until
        // release(), even once a newer picture replaced it.
        pw_buffer *lent = nullptr;
        uint32_t format = 0;
        QSize size;
        Pointer pointer;
    };

    CastCursor cursor = CastCursor::Hidden;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    spa_hook coreListener{};
    // The remote's objects: a stream's node that goes (the desktop stopped
    // sharing, its screen-cast service ended) leaves the stream merely
    // unlinked, with no state of its own to tell.
    pw_registry *registry = nullptr;
    spa_hook registryListener{};
    std::vector<std::unique_ptr<Stream>> streams;
    QRect bounds;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::string endReason;
    // Something to draw since the last take: a picture, a pointer, a forget.
    bool unseen = true;

    // The grab thread's own:
    int lentFd = -1;            // the lent buffer's memory, ours to read
    std::vector<uint8_t> drawn; // our frame, for pictures that need drawing
    std::vector<uint8_t> black; // one black row, for every row

    void end(const std::string &reason);
    void onProcess(Stream &s);
    void onFormat(Stream &s, const spa_pod *param);
    void readPointer(Stream &s, spa_buffer *buffer);
    bool readableInPlace(const Stream &s) const;
    static FrameView bufferView(const Stream &s);
    void drawStream(const Stream &s, const FrameView &frame) const;
    void tearDown();

    // PipeWire's callbacks, on its thread.
    static void onStreamProcess(void *data);
    static void onStreamParamChanged(void *data, uint32_t id, const spa_pod *param);
    static void onStreamRemoveBuffer(void *data, pw_buffer *buffer);
    static void onStreamStateChanged(void *data, pw_stream_state, pw_stream_state state,
                                     const char *error);
    static void onCoreError(void *data, uint32_t id, int, int res, const char *message);
    static void onGlobalRemoved(void *data, uint32_t id);
    static const pw_stream_events streamEvents;
    static const pw_core_events coreEvents;
    static const pw_registry_events registryEvents;
};

void PipeWireCapture::Impl::onStreamProcess(void *data) {
    auto *s = static_cast<Stream *>(data);
    s->owner->onProcess(*s);
}

void PipeWireCapture::Impl::onStreamParamChanged(void *data, uint32_t id, const spa_pod *param) {
    auto *s = static_cast<Stream *>(data);
    if (id == SPA_PARAM_Format && param)
        s->owner->onFormat(*s, param);
}

void PipeWireCapture::Impl::onStreamRemoveBuffer(void *data, pw_buffer *buffer) {
    auto *s = static_cast<Stream *>(data);
    std::lock_guard lock(s->owner->mutex);
    if (s->held == buffer) {
        s->held = nullptr;
        s->owner->unseen = true;
    }
    if (s->lent == buffer)
        s->lent = nullptr;
}

void PipeWireCapture::Impl::onStreamStateChanged(void *data, pw_stream_state, pw_stream_state state,
                                                 const char *error) {
    auto *s = static_cast<Stream *>(data);
    if (state == PW_STREAM_STATE_ERROR)
        s->owner->end("screen cast: the desktop's stream failed: " +
                      std::string(error ? error : "no reason given"));
    else if (state == PW_STREAM_STATE_UNCONNECTED)
        s->owner->end("screen cast: the desktop ended the stream");
}

void PipeWireCapture::Impl::onCoreError(void *data, uint32_t id, int, int res,
                                        const char *message) {
    if (id != PW_ID_CORE)
        return;
    static_cast<Impl *>(data)->end(
        "screen cast: the connection to the PipeWire media server failed: " +
        std::string(message ? message : spa_strerror(res)));
}

void PipeWireCapture::Impl::onGlobalRemoved(void *data, uint32_t id) {
    auto *impl = static_cast<Impl *>(data);
    for (const auto &s : impl->streams)
        if (s->cast.node == id)
            impl->end("screen cast: the desktop stopped sharing the screen");
}

const pw_registry_events PipeWireCapture::Impl::registryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = onGlobalRemoved;
    return e;
}();

const pw_stream_events PipeWireCapture::Impl::streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStreamStateChanged;
    e.param_changed = onStreamParamChanged;
    e.remove_buffer = onStreamRemoveBuffer;
    e.process = onStreamProcess;
    return e;
}();

const pw_core_events PipeWireCapture::Impl::coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.error = onCoreError;
    return e;
}();

void PipeWireCapture::Impl::end(const std::string &reason) {
    {
        std::lock_guard lock(mutex);
        if (ended)
            return;
        ended = true;
        endReason = reason;
    }
    changed.notify_all();
}

void PipeWireCapture::Impl::onFormat(Stream &s, const spa_pod *param) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    {
        std::lock_guard lock(mutex);
        s.format = info.format;
        s.size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
        unseen = true;
    }
    changed.notify_all();

    // Buffers we can read directly, enough of them that the desktop has one
    // to fill while we keep the newest; the pointer beside them when we draw it.
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod *params[2];
    uint32_t count = 0;
    params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, kMinBuffers, kMaxBuffers), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int(1 << SPA_DATA_MemFd)));
    if (cursor == CastCursor::Metadata)
        params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(1024))));
    pw_stream_update_params(s.stream, params, count);
}

void PipeWireCapture::Impl::readPointer(Stream &s, spa_buffer *buffer) {
    const spa_meta *region = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (!region || region->size < sizeof(spa_meta_cursor))
        return;
    const auto *meta = static_cast<const spa_meta_cursor *>(region->data);
    if (!spa_meta_cursor_is_valid(meta))
        return;
    Pointer &p = s.pointer;
    p.visible = true;
    p.position = QPoint(meta->position.x, meta->position.y);
    if (meta->bitmap_offset < sizeof(spa_meta_cursor) ||
        meta->bitmap_offset > region->size - sizeof(spa_meta_bitmap))
        return;
    const auto *bitmap = SPA_PTROFF(meta, meta->bitmap_offset, const spa_meta_bitmap);
    p.hotspot = QPoint(meta->hotspot.x, meta->hotspot.y);
    const QSize size(static_cast<int>(bitmap->size.width), static_cast<int>(bitmap->size.height));
    // A picture that does not fit in the metadata is taken as none.
    const uint64_t end = uint64_t(meta->bitmap_offset) + bitmap->offset +
                         uint64_t(bitmap->stride) * uint64_t(size.height());
    if (bitmap->offset < sizeof(spa_meta_bitmap) || size.isEmpty() || bitmap->stride <= 0 ||
        bitmap->stride < size.width() * 4 || end > region->size) {
        p.picture = QImage(); // an invisible pointer
        return;
    }
    QImage::Format format = QImage::Format_Invalid;
    switch (bitmap->format) {
    case SPA_VIDEO_FORMAT_BGRA:
        format = QImage::Format_ARGB32;
        break;
    case SPA_VIDEO_FORMAT_RGBA:
        format = QImage::Format_RGBA8888;
        break;
    default:
        return; // a pointer format we do not read: keep the last picture
    }
    const auto *pixels = SPA_PTROFF(bitmap, bitmap->offset, const uchar);
    p.picture = QImage(pixels, size.width(), size.height(), bitmap->stride, format)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void PipeWireCapture::Impl::onProcess(Stream &s) {
    // Only the newest picture matters; older ones go straight back.
    pw_buffer *newest = nullptr;
    while (pw_buffer *b = pw_stream_dequeue_buffer(s.stream)) {
        if (newest)
            pw_stream_queue_buffer(s.stream, newest);
        newest = b;
    }
    if (!newest)
        return;
    const spa_data &data = newest->buffer->datas[0];
    pw_buffer *done = newest;
    {
        std::lock_guard lock(mutex);
        // Buffers without a picture carry a pointer move only; one whose rows
        // would reach past its memory is not used.
        const int stride =
            data.chunk && data.chunk->stride > 0 ? data.chunk->stride : s.size.width() * 4;
        const bool picture =
            newest->buffer->n_datas > 0 && data.type == SPA_DATA_MemFd && data.fd >= 0 &&
            data.chunk && data.chunk->size > 0 &&
            (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 && stride >= s.size.width() * 4 &&
            uint64_t(data.chunk->offset) + uint64_t(stride) * uint64_t(s.size.height()) <=
                data.maxsize;
        if (cursor == CastCursor::Metadata) {
            readPointer(s, newest->buffer);
            unseen = true;
        }
        if (picture) {
            unseen = true;
            done = std::exchange(s.held, newest);
            s.fresh = true;
            if (done == s.lent)
                done = nullptr; // release() hands it back
        }
    }
    if (done)
        pw_stream_queue_buffer(s.stream, done);
}

void PipeWireCapture::Impl::drawStream(const Stream &s, const FrameView &frame) const {
    const QRect place = s.cast.area.translated(-bounds.topLeft());
    QImage target(frame.data, frame.width, frame.height, frame.stride, QImage::Format_RGB32);
    const QRect visible = place.intersected(target.rect());
    if (visible.isEmpty())
        return;
    if (!s.held || !s.fresh || s.size.isEmpty()) {
        for (int y = visible.top(); y <= visible.bottom(); ++y)
            std::memset(frame.data + y * frame.stride + visible.left() * 4, 0,
                        static_cast<size_t>(visible.width()) * 4);
        return;
    }
    const FrameView buffer = bufferView(s);
    const bool rgb = isRgbOrder(s.format);
    if (s.size == place.size()) {
        uint8_t *to = frame.data + visible.top() * frame.stride + visible.left() * 4;
        readRows(buffer, visible.top() - place.top(), visible.height(),
                 visible.left() - place.left(), visible.width(), to, frame.stride);
        if (rgb)
            for (int y = 0; y < visible.height(); ++y) {
                uint8_t *p = to + y * frame.stride;
                for (int x = 0; x < visible.width(); ++x, p += 4)
                    std::swap(p[0], p[2]);
            }
    } else {
        // The desktop changed the stream's size: scale it into its place.
        QImage source(s.size, rgb ? QImage::Format_RGBX8888 : QImage::Format_RGB32);
        readRows(buffer, 0, s.size.height(), 0, s.size.width(), source.bits(),
                 static_cast<int>(source.bytesPerLine()));
        QPainter painter(&target);
        painter.setClipRect(visible);
        painter.fillRect(place, Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRect fitted(QPoint(), s.size.scaled(place.size(), Qt::KeepAspectRatio));
        fitted.moveCenter(place.center());
        painter.drawImage(fitted, source);
    }
    if (cursor == CastCursor::Metadata && s.pointer.visible && !s.pointer.picture.isNull()) {
        const QImage &p = s.pointer.picture;
        const QPoint at = place.topLeft() + s.pointer.position - s.pointer.hotspot;
        blendPremultiplied(frame, reinterpret_cast<const uint32_t *>(p.constBits()), p.width(),
                           p.height(), static_cast<int>(p.bytesPerLine()), at.x(), at.y());
    }
}

void PipeWireCapture::Impl::tearDown() {
    if (loop)
        pw_thread_loop_lock(loop);
    for (auto &s : streams) {
        if (!s->stream)
            continue;
        spa_hook_remove(&s->listener);
        pw_stream_disconnect(s->stream);
        pw_stream_destroy(s->stream);
    }
    streams.clear();
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
    }
    if (loop) {
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
    }
    if (context)
        pw_context_destroy(context);
    if (loop)
        pw_thread_loop_destroy(loop);
}

PipeWireCapture::PipeWireCapture(int remoteFd, const QList<ScreenCastStream> &streams,
                                 CastCursor cursor)
    : d(std::make_unique<Impl>()) {
    initPipeWire();
    d->cursor = cursor;
    if (streams.isEmpty())
        throw CaptureError("screen cast: the desktop shares no screen");
    d->loop = pw_thread_loop_new("tvx-screencast", nullptr);
    if (!d->loop)
        throwSystemError("screen cast: PipeWire thread", errno);
    // PipeWire locks the buffers it maps into memory, for sound that must
    // never wait for a page. We read pictures through their descriptors and
    // never touch those mappings: locked, each would cost 8 MB of memory.
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop),
                                pw_properties_new("mem.allow-mlock", "false", nullptr), 0);
    if (!d->context) {
        const int error = errno;
        d->tearDown();
        throwSystemError("screen cast: PipeWire context", error);
    }
    if (pw_thread_loop_start(d->loop) < 0) {
        d->tearDown();
        throw CaptureError("screen cast: the PipeWire thread does not start");
    }

    pw_thread_loop_lock(d->loop);
    const int fd = fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
    d->core = fd >= 0 ? pw_context_connect_fd(d->context, fd, nullptr, 0) : nullptr;
    if (!d->core) {
        const int error = errno;
        pw_thread_loop_unlock(d->loop);
        d->tearDown();
        throwSystemError("screen cast: connecting to the desktop's PipeWire remote", error);
    }
    pw_core_add_listener(d->core, &d->coreListener, &Impl::coreEvents, d.get());
    d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
    if (d->registry)
        pw_registry_add_listener(d->registry, &d->registryListener, &Impl::registryEvents, d.get());

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle sizeDefault = SPA_RECTANGLE(1920, 1080);
    spa_rectangle sizeMin = SPA_RECTANGLE(1, 1);
    spa_rectangle sizeMax = SPA_RECTANGLE(16384, 16384);
    spa_fraction rateDefault = SPA_FRACTION(kWantedFramesPerSecond, 1);
    spa_fraction rateMin = SPA_FRACTION(0, 1);
    spa_fraction rateMax = SPA_FRACTION(1000, 1);
    const auto *format = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&sizeDefault, &sizeMin, &sizeMax),
        SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rateDefault, &rateMin, &rateMax)));
    for (const ScreenCastStream &cast : streams) {
        auto s = std::make_unique<Impl::Stream>();
        s->owner = d.get();
        s->cast = cast;
        s->stream =
            pw_stream_new(d->core, "tvxrec screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!s->stream) {
            const int error = errno;
            pw_thread_loop_unlock(d->loop);
            d->tearDown();
            throwSystemError("screen cast: PipeWire stream", error);
        }
        pw_stream_add_listener(s->stream, &s->listener, &Impl::streamEvents, s.get());
        const int result = pw_stream_connect(
            s->stream, PW_DIRECTION_INPUT, cast.node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            &format, 1);
        d->streams.push_back(std::move(s));
        if (result < 0) {
            pw_thread_loop_unlock(d->loop);
            d->tearDown();
            throw CaptureError("screen cast: connecting to the desktop's stream: " +
                               std::string(spa_strerror(result)));
        }
    }
    pw_thread_loop_unlock(d->loop);

    // Streams the desktop gave no size: the agreed format tells.
    std::unique_lock lock(d->mutex);
    const bool known = d->changed.wait_for(lock, kFormatWait, [this] {
        return d->ended || std::all_of(d->streams.begin(), d->streams.end(), [](const auto &s) {
                   return !s->cast.area.isEmpty() || !s->size.isEmpty();
               });
    });
    const std::string failure = d->ended ? d->endReason
                                : known  ? std::string()
                                         : "screen cast: the desktop sent no picture format";
    for (auto &s : d->streams)
        if (s->cast.area.isEmpty())
            s->cast.area.setSize(s->size);
    lock.unlock();
    if (!failure.empty()) {
        d->tearDown();
        throw CaptureError(failure, CaptureFault::ScreenCastEnded);
    }
    for (const auto &s : d->streams)
        d->bounds |= s->cast.area;
}

PipeWireCapture::~PipeWireCapture() {
    if (d->lentFd >= 0)
        close(d->lentFd);
    d->tearDown();
}

QSize PipeWireCapture::frameSize() const {
    return frameSizeFor(d->bounds.size());
}

FrameView PipeWireCapture::Impl::bufferView(const Stream &s) {
    const spa_data &data = s.held->buffer->datas[0];
    return FrameView{nullptr,
                     s.size.width(),
                     s.size.height(),
                     data.chunk->stride > 0 ? data.chunk->stride : s.size.width() * 4,
                     static_cast<int>(data.fd),
                     static_cast<int64_t>(data.mapoffset) + data.chunk->offset};
}

bool PipeWireCapture::Impl::readableInPlace(const Stream &s) const {
    return streams.size() == 1 && s.held && s.fresh && s.size == s.cast.area.size() &&
           !isRgbOrder(s.format) && cursor != CastCursor::Metadata;
}

bool PipeWireCapture::takeLatest(FrameView &picture, bool evenIfUnchanged) {
    release();
    const QSize size = frameSize();
    std::lock_guard lock(d->mutex);
    if (d->ended)
        throw CaptureError(d->endReason, CaptureFault::ScreenCastEnded);
    if (!d->unseen && !evenIfUnchanged)
        return false;
    d->unseen = false;
    if (std::none_of(d->streams.begin(), d->streams.end(),
                     [](const auto &s) { return s->held && s->fresh; })) {
        // No picture yet: black, one row read as every row.
        d->black.assign(static_cast<size_t>(size.width()) * 4, 0);
        picture = FrameView{d->black.data(), size.width(), size.height(), 0};
        return true;
    }
    Impl::Stream &first = *d->streams.front();
    if (d->readableInPlace(first)) {
        // Read through a descriptor of our own: PipeWire closes its own when
        // it removes the buffer, which it may do while we read.
        picture = Impl::bufferView(first);
        d->lentFd = fcntl(picture.fd, F_DUPFD_CLOEXEC, 3);
        if (d->lentFd < 0)
            throwSystemError("screen cast: reading the desktop's picture", errno);
        picture.fd = d->lentFd;
        picture.width = size.width();
        picture.height = size.height();
        first.lent = first.held;
        return true;
    }
    // Drawn while the lock keeps every buffer where it is.
    d->drawn.resize(static_cast<size_t>(size.width()) * size.height() * 4);
    picture = FrameView{d->drawn.data(), size.width(), size.height(), size.width() * 4};
    // Between monitors of different sizes lies what no stream covers: black.
    if (d->streams.size() > 1)
        std::fill(d->drawn.begin(), d->drawn.end(), 0);
    for (const auto &s : d->streams)
        d->drawStream(*s, picture);
    return true;
}

void PipeWireCapture::release() {
    if (d->lentFd < 0)
        return;
    close(std::exchange(d->lentFd, -1));
    pw_thread_loop_lock(d->loop);
    {
        std::lock_guard lock(d->mutex);
        for (auto &s : d->streams)
            if (pw_buffer *lent = std::exchange(s->lent, nullptr); lent && lent != s->held)
                pw_stream_queue_buffer(s->stream, lent);
    }
    pw_thread_loop_unlock(d->loop);
}

void PipeWireCapture::forgetPictures() {
    std::lock_guard lock(d->mutex);
    for (auto &s : d->streams)
        s->fresh = false;
    d->unseen = true;
}

QString PipeWireCapture::serverUnavailableReason() {
    initPipeWire();
    pw_main_loop *loop = pw_main_loop_new(nullptr);
    if (!loop)
        return QStringLiteral("PipeWire: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    pw_context *context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    pw_core *core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    const QString reason =
        core ? QString() : QString::fromLocal8Bit(std::strerror(errno ? errno : ECONNREFUSED));
    if (core)
        pw_core_disconnect(core);
    if (context)
        pw_context_destroy(context);
    pw_main_loop_destroy(loop);
    return reason;
}

} // namespace tvx::capture
