#include "pipewirecapture.h"

#include "captureerror.h"
#include "geometry.h"
#include "locked.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tvx::capture {

namespace {

Q_LOGGING_CATEGORY(lcScreenCast, "tvx.capture.screencast", QtWarningMsg)

// A stream is linked to the desktop's and its format agreed on within about
// 50 ms here; one that is not running after this never will be: nothing
// links it (PipeWire's session manager is not running) or the desktop failed.
constexpr auto kStreamingWait = std::chrono::seconds(5);
// A stream that has stopped running and sent no picture for this long has
// lost its link to the desktop's screen, and every frame from now on would be
// the last picture again. A change of the picture's size pauses a stream for
// well under a second, and a session manager that its service manager
// restarts links it again within about two.
constexpr auto kNoPictureLimit = std::chrono::seconds(5);
// A desktop's time for its picture is believed when it lies this little
// before the picture's arrival (a desktop on another clock is not).
constexpr int64_t kMaxPictureAgeNs = 1'000'000'000;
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

using Clock = std::chrono::steady_clock;

// What PipeWire's thread and the recording share about one stream.
struct StreamState {
    pw_buffer *held = nullptr;
    bool fresh = false; // held arrived after the last forgetPictures()
    // Being read where it is: not handed back to the desktop until release(),
    // even once a newer picture replaced it.
    pw_buffer *lent = nullptr;
    uint32_t format = 0;
    QSize size;
    spa_fraction rate{0, 1};
    Pointer pointer;
    // When the desktop made the held picture, on the monotonic clock: its
    // own time where it gives one, else the picture's arrival.
    int64_t madeNs = 0;
    bool streaming = false;
    // The last picture's arrival or the stream's last stop, whichever came later.
    Clock::time_point quietSince = Clock::now();
};

struct SharedState {
    std::vector<StreamState> streams;
    // Until the start's outcome is told: PipeWire's thread asks for a look
    // at every change that may decide it.
    bool starting = true;
    bool ended = false;
    std::string endReason;
    // Something to draw since the last take: a picture, a pointer, a forget.
    bool unseen = true;
    std::string serverVersion;
};

// Holds PipeWire's thread loop, as every call into PipeWire from another
// thread must.
class LoopLock {
public:
    explicit LoopLock(pw_thread_loop *loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~LoopLock() { pw_thread_loop_unlock(loop_); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pw_thread_loop *loop_;
};

} // namespace

struct PipeWireCapture::Impl {
    // The PipeWire side of one stream; its shared part is SharedState::streams[index].
    struct Stream {
        Impl *owner = nullptr;
        size_t index = 0;
        ScreenCastStream cast;
        pw_stream *stream = nullptr;
        spa_hook listener{};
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

    pipeline::Locked<SharedState> shared;

    // The constructing thread's: the start's outcome goes there.
    PipeWireCapture::Started started;
    QObject startContext; // what PipeWire's thread queues its looks at
    QTimer startDeadline;

    // The grab thread's own:
    int lentFd = -1;            // the lent buffer's memory, ours to read
    std::vector<uint8_t> drawn; // our frame, for pictures that need drawing
    std::vector<uint8_t> black; // one black row, for every row

    // Everything that the constructor made, in reverse, whether it finished or not.
    ~Impl();
    void connect(int remoteFd, const QList<ScreenCastStream> &casts);
    // Queues a look at the start on the constructing thread, while it is undecided.
    void startMayBeDecided();
    // Tells started the outcome once it is decided (or, deadlinePassed, that
    // the streams stalled); started may destroy the capture.
    void decideStart(bool deadlinePassed);
    void logFormats();
    void end(const std::string &reason);
    void onProcess(Stream &s);
    void onFormat(Stream &s, const spa_pod *param);
    void onState(Stream &s, pw_stream_state state, const char *error);
    void readPointer(StreamState &state, spa_buffer *buffer);
    static int64_t madeAt(spa_buffer *buffer);
    bool readableInPlace(const SharedState &state) const;
    static FrameView bufferView(const StreamState &state);
    void drawStream(const Stream &s, const StreamState &state, const FrameView &frame) const;
    // Throws once a stream has ended or has stopped sending pictures.
    static void checkAlive(const SharedState &state);

    // PipeWire's callbacks, on its thread.
    static void onStreamProcess(void *data);
    static void onStreamParamChanged(void *data, uint32_t id, const spa_pod *param);
    static void onStreamRemoveBuffer(void *data, pw_buffer *buffer);
    static void onStreamStateChanged(void *data, pw_stream_state, pw_stream_state state,
                                     const char *error);
    static void onCoreInfo(void *data, const pw_core_info *info);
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
    auto state = s->owner->shared.lock();
    StreamState &ss = state->streams[s->index];
    if (ss.held == buffer) {
        ss.held = nullptr;
        state->unseen = true;
    }
    if (ss.lent == buffer)
        ss.lent = nullptr;
}

void PipeWireCapture::Impl::onStreamStateChanged(void *data, pw_stream_state, pw_stream_state state,
                                                 const char *error) {
    auto *s = static_cast<Stream *>(data);
    s->owner->onState(*s, state, error);
}

void PipeWireCapture::Impl::onCoreInfo(void *data, const pw_core_info *info) {
    if (info && info->version)
        static_cast<Impl *>(data)->shared.lock()->serverVersion = info->version;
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
    e.info = onCoreInfo;
    e.error = onCoreError;
    return e;
}();

void PipeWireCapture::Impl::end(const std::string &reason) {
    {
        auto state = shared.lock();
        if (state->ended)
            return;
        state->ended = true;
        state->endReason = reason;
    }
    startMayBeDecided();
}

void PipeWireCapture::Impl::onState(Stream &s, pw_stream_state state, const char *error) {
    if (state == PW_STREAM_STATE_ERROR) {
        end("screen cast: the desktop's stream failed: " +
            std::string(error ? error : "no reason given"));
        return;
    }
    if (state == PW_STREAM_STATE_UNCONNECTED) {
        end("screen cast: the desktop ended the stream");
        return;
    }
    {
        auto shared_ = shared.lock();
        StreamState &ss = shared_->streams[s.index];
        const bool streaming = state == PW_STREAM_STATE_STREAMING;
        if (ss.streaming && !streaming)
            ss.quietSince = Clock::now();
        ss.streaming = streaming;
    }
    startMayBeDecided();
}

void PipeWireCapture::Impl::onFormat(Stream &s, const spa_pod *param) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    {
        auto state = shared.lock();
        StreamState &ss = state->streams[s.index];
        ss.format = info.format;
        ss.size = QSize(static_cast<int>(info.size.width), static_cast<int>(info.size.height));
        // A desktop that sends pictures only on changes states its highest rate.
        ss.rate = info.max_framerate.num > 0 ? info.max_framerate : info.framerate;
        state->unseen = true;
    }
    startMayBeDecided();

    // Buffers we can read through their descriptors, enough of them that the
    // desktop has one to fill while we keep the newest; the pointer beside
    // them when we draw it.
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod *params[3];
    uint32_t count = 0;
    params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(kBuffers, kMinBuffers, kMaxBuffers), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int(1 << SPA_DATA_MemFd)));
    // The header tells when the desktop made each picture.
    params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    if (cursor == CastCursor::Metadata)
        params[count++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(1024))));
    pw_stream_update_params(s.stream, params, count);
}

void PipeWireCapture::Impl::readPointer(StreamState &state, spa_buffer *buffer) {
    const spa_meta *region = spa_buffer_find_meta(buffer, SPA_META_Cursor);
    if (!region || region->size < sizeof(spa_meta_cursor))
        return;
    const auto *meta = static_cast<const spa_meta_cursor *>(region->data);
    if (!spa_meta_cursor_is_valid(meta))
        return;
    Pointer &p = state.pointer;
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

int64_t PipeWireCapture::Impl::madeAt(spa_buffer *buffer) {
    const int64_t arrived =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    const auto *header = static_cast<const spa_meta_header *>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header && header->pts <= arrived && header->pts > arrived - kMaxPictureAgeNs)
        return header->pts;
    return arrived;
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
        auto state = shared.lock();
        StreamState &ss = state->streams[s.index];
        // Buffers without a picture carry a pointer move only; one whose rows
        // would reach past its memory is not used.
        const int stride =
            data.chunk && data.chunk->stride > 0 ? data.chunk->stride : ss.size.width() * 4;
        const bool picture =
            newest->buffer->n_datas > 0 && data.type == SPA_DATA_MemFd && data.fd >= 0 &&
            data.chunk && data.chunk->size > 0 &&
            (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0 && stride >= ss.size.width() * 4 &&
            uint64_t(data.chunk->offset) + uint64_t(stride) * uint64_t(ss.size.height()) <=
                data.maxsize;
        if (cursor == CastCursor::Metadata) {
            readPointer(ss, newest->buffer);
            state->unseen = true;
        }
        if (picture) {
            state->unseen = true;
            done = std::exchange(ss.held, newest);
            ss.fresh = true;
            ss.quietSince = Clock::now();
            ss.madeNs = madeAt(newest->buffer);
            if (done == ss.lent)
                done = nullptr; // release() hands it back
        }
    }
    if (done)
        pw_stream_queue_buffer(s.stream, done);
}

void PipeWireCapture::Impl::drawStream(const Stream &s, const StreamState &ss,
                                       const FrameView &frame) const {
    const QRect place = s.cast.area.translated(-bounds.topLeft());
    QImage target(frame.data, frame.width, frame.height, frame.stride, QImage::Format_RGB32);
    const QRect visible = place.intersected(target.rect());
    if (visible.isEmpty())
        return;
    if (!ss.held || !ss.fresh || ss.size.isEmpty()) {
        for (int y = visible.top(); y <= visible.bottom(); ++y)
            std::memset(frame.data + y * frame.stride + visible.left() * 4, 0,
                        static_cast<size_t>(visible.width()) * 4);
        return;
    }
    const FrameView buffer = bufferView(ss);
    const bool rgb = isRgbOrder(ss.format);
    if (ss.size == place.size()) {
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
        QImage source(ss.size, rgb ? QImage::Format_RGBX8888 : QImage::Format_RGB32);
        readRows(buffer, 0, ss.size.height(), 0, ss.size.width(), source.bits(),
                 static_cast<int>(source.bytesPerLine()));
        QPainter painter(&target);
        painter.setClipRect(visible);
        painter.fillRect(place, Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QRect fitted(QPoint(), ss.size.scaled(place.size(), Qt::KeepAspectRatio));
        fitted.moveCenter(place.center());
        painter.drawImage(fitted, source);
    }
    if (cursor == CastCursor::Metadata && ss.pointer.visible && !ss.pointer.picture.isNull()) {
        const QImage &p = ss.pointer.picture;
        const QPoint at = place.topLeft() + ss.pointer.position - ss.pointer.hotspot;
        blendPremultiplied(frame, reinterpret_cast<const uint32_t *>(p.constBits()), p.width(),
                           p.height(), static_cast<int>(p.bytesPerLine()), at.x(), at.y());
    }
}

PipeWireCapture::Impl::~Impl() {
    if (lentFd >= 0)
        close(lentFd);
    if (loop)
        pw_thread_loop_lock(loop);
    for (auto &s : streams) {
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

void PipeWireCapture::Impl::connect(int remoteFd, const QList<ScreenCastStream> &casts) {
    LoopLock hold(loop);
    const int fd = fcntl(remoteFd, F_DUPFD_CLOEXEC, 3);
    core = fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
    if (!core)
        throwSystemError("screen cast: connecting to the desktop's PipeWire remote", errno);
    pw_core_add_listener(core, &coreListener, &coreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry)
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);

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
    shared.lock()->streams.resize(static_cast<size_t>(casts.size()));
    for (const ScreenCastStream &cast : casts) {
        auto s = std::make_unique<Stream>();
        s->owner = this;
        s->index = streams.size();
        s->cast = cast;
        s->stream =
            pw_stream_new(core, "tvxrec screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!s->stream)
            throwSystemError("screen cast: PipeWire stream", errno);
        pw_stream_add_listener(s->stream, &s->listener, &streamEvents, s.get());
        Stream &added = *streams.emplace_back(std::move(s));
        // No PW_STREAM_FLAG_MAP_BUFFERS: pictures are read through their
        // descriptors, and PipeWire maps only the small metadata beside them.
        const int result = pw_stream_connect(added.stream, PW_DIRECTION_INPUT, cast.node,
                                             PW_STREAM_FLAG_AUTOCONNECT, &format, 1);
        if (result < 0)
            throw CaptureError("screen cast: connecting to the desktop's stream: " +
                               std::string(spa_strerror(result)));
    }
}

void PipeWireCapture::Impl::startMayBeDecided() {
    if (shared.lock()->starting)
        QMetaObject::invokeMethod(
            &startContext, [this] { decideStart(false); }, Qt::QueuedConnection);
}

void PipeWireCapture::Impl::decideStart(bool deadlinePassed) {
    std::optional<CaptureError> failure;
    {
        auto state = shared.lock();
        const bool running =
            std::all_of(state->streams.begin(), state->streams.end(),
                        [](const StreamState &ss) { return ss.streaming && !ss.size.isEmpty(); });
        if (!state->starting || (!state->ended && !running && !deadlinePassed))
            return;
        state->starting = false;
        if (state->ended) {
            failure.emplace(state->endReason, CaptureFault::ScreenCastEnded);
        } else if (!running) {
            failure.emplace("screen cast: the desktop's stream did not start within " +
                                std::to_string(kStreamingWait.count()) +
                                " s: nothing links it to ours (is PipeWire's session manager, "
                                "such as WirePlumber, running?)",
                            CaptureFault::ScreenCastStalled);
        } else {
            // Streams the desktop gave no size: the agreed format tells.
            for (auto &s : streams) {
                if (s->cast.area.isEmpty())
                    s->cast.area.setSize(state->streams[s->index].size);
                bounds |= s->cast.area;
            }
        }
    }
    startDeadline.stop();
    if (!failure)
        logFormats();
    // The last use of this: the caller may end the capture in it.
    const PipeWireCapture::Started tell = std::exchange(started, nullptr);
    tell(failure ? &*failure : nullptr);
}

void PipeWireCapture::Impl::logFormats() {
    if (!lcScreenCast().isInfoEnabled())
        return;
    auto state = shared.lock();
    qCInfo(lcScreenCast, "PipeWire server %s, library %s",
           state->serverVersion.empty() ? "(version not told)" : state->serverVersion.c_str(),
           pw_get_library_version());
    for (const auto &s : streams) {
        const StreamState &ss = state->streams[s->index];
        const char *name = spa_debug_type_find_short_name(spa_type_video_format, ss.format);
        qCInfo(lcScreenCast, "node %u: %s %dx%d at up to %u/%u pictures a second, placed at %d,%d",
               s->cast.node, name ? name : "unknown format", ss.size.width(), ss.size.height(),
               ss.rate.num, ss.rate.denom, s->cast.area.x(), s->cast.area.y());
    }
}

PipeWireCapture::PipeWireCapture(int remoteFd, const QList<ScreenCastStream> &streams,
                                 CastCursor cursor, Started started)
    : d(std::make_unique<Impl>()) {
    initPipeWire();
    if (streams.isEmpty())
        throw CaptureError("screen cast: the desktop shares no screen");
    d->cursor = cursor;
    d->loop = pw_thread_loop_new("tvx-screencast", nullptr);
    if (!d->loop)
        throwSystemError("screen cast: PipeWire thread", errno);
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context)
        throwSystemError("screen cast: PipeWire context", errno);
    if (pw_thread_loop_start(d->loop) < 0)
        throw CaptureError("screen cast: the PipeWire thread does not start");
    d->started = std::move(started);
    d->startDeadline.setSingleShot(true);
    d->startDeadline.setInterval(kStreamingWait);
    QObject::connect(&d->startDeadline, &QTimer::timeout, &d->startContext,
                     [impl = d.get()] { impl->decideStart(true); });
    d->startDeadline.start();
    d->connect(remoteFd, streams);
}

PipeWireCapture::~PipeWireCapture() = default;

QSize PipeWireCapture::frameSize() const {
    return frameSizeFor(d->bounds.size());
}

FrameView PipeWireCapture::Impl::bufferView(const StreamState &state) {
    const spa_data &data = state.held->buffer->datas[0];
    return FrameView{nullptr,
                     state.size.width(),
                     state.size.height(),
                     data.chunk->stride > 0 ? data.chunk->stride : state.size.width() * 4,
                     static_cast<int>(data.fd),
                     static_cast<int64_t>(data.mapoffset) + data.chunk->offset};
}

bool PipeWireCapture::Impl::readableInPlace(const SharedState &state) const {
    const StreamState &ss = state.streams.front();
    return streams.size() == 1 && ss.held && ss.fresh &&
           ss.size == streams.front()->cast.area.size() && !isRgbOrder(ss.format) &&
           cursor != CastCursor::Metadata;
}

void PipeWireCapture::Impl::checkAlive(const SharedState &state) {
    if (state.ended)
        throw CaptureError(state.endReason, CaptureFault::ScreenCastEnded);
    const auto now = Clock::now();
    for (const StreamState &ss : state.streams)
        if (!ss.streaming && now - ss.quietSince > kNoPictureLimit)
            throw CaptureError(
                "screen cast: the desktop's stream stopped and sent no picture for " +
                    std::to_string(kNoPictureLimit.count()) +
                    " s: its link to ours is gone (has PipeWire's session manager, such as "
                    "WirePlumber, ended?)",
                CaptureFault::ScreenCastStalled);
}

void PipeWireCapture::checkAlive() const {
    Impl::checkAlive(*d->shared.lock());
}

bool PipeWireCapture::takeLatest(FrameView &picture, bool evenIfUnchanged, int64_t &madeNs) {
    release();
    const QSize size = frameSize();
    auto state = d->shared.lock();
    Impl::checkAlive(*state);
    if (!state->unseen && !evenIfUnchanged)
        return false;
    state->unseen = false;
    madeNs = 0;
    for (const StreamState &ss : state->streams)
        if (ss.held && ss.fresh)
            madeNs = std::max(madeNs, ss.madeNs);
    if (std::none_of(state->streams.begin(), state->streams.end(),
                     [](const StreamState &ss) { return ss.held && ss.fresh; })) {
        // No picture yet: black, one row read as every row.
        d->black.assign(static_cast<size_t>(size.width()) * 4, 0);
        picture = FrameView{d->black.data(), size.width(), size.height(), 0};
        return true;
    }
    if (d->readableInPlace(*state)) {
        // Read through a descriptor of our own: PipeWire closes its own when
        // it removes the buffer, which it may do while we read.
        StreamState &first = state->streams.front();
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
        d->drawStream(*s, state->streams[s->index], picture);
    return true;
}

void PipeWireCapture::release() {
    if (d->lentFd < 0)
        return;
    close(std::exchange(d->lentFd, -1));
    LoopLock hold(d->loop);
    auto state = d->shared.lock();
    for (const auto &s : d->streams) {
        StreamState &ss = state->streams[s->index];
        if (pw_buffer *lent = std::exchange(ss.lent, nullptr); lent && lent != ss.held)
            pw_stream_queue_buffer(s->stream, lent);
    }
}

void PipeWireCapture::forgetPictures() {
    auto state = d->shared.lock();
    for (StreamState &ss : state->streams)
        ss.fresh = false;
    state->unseen = true;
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
