/*
 * Grabs part of the X11 root window for a recording. The constructor connects to $DISPLAY and
 * accepts only 4-byte little-endian pixels. It chooses the area from RandR monitors and the
 * requested monitor, and attaches an MIT-SHM segment, falling back to a private buffer filled by
 * GetImage. next() sleeps until the slot's time, stamps it and calls grab(). grab() sends the
 * image request and an optional XFixes cursor request before waiting for either, then blends the
 * cursor into the frame. The shared helpers serve other sources too: sleepUntil polls a stop flag,
 * processGrabLock serialises grabs within the process, and randrMonitors lists monitors.
 */
#include "screensource.h"

#include "captureerror.h"
#include "geometry.h"
#include "stoppoll.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>

namespace tvx::capture {

namespace {

// xcb replies are malloc'd, so XReply frees them with free() when it goes out of scope.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using XReply = std::unique_ptr<T, FreeDeleter>;

// With an error object, reports its code and frees it. Without one, the connection itself has
// failed, so the connection's error value is reported instead. Both cases are DisplayLost.
[[noreturn]] void throwXError(const std::string &operation, xcb_connection_t *connection,
                              xcb_generic_error_t *error) {
    if (error) {
        const int code = error->error_code;
        std::free(error);
        throw CaptureError(operation + ": X error code " + std::to_string(code),
                           CaptureFault::DisplayLost);
    }
    throw CaptureError(operation + ": the connection to the X server was lost (xcb error " +
                           std::to_string(xcb_connection_has_error(connection)) + ")",
                       CaptureFault::DisplayLost);
}

// A connection to $DISPLAY and its screen; throws CaptureError when none can be opened.
xcb_connection_t *connectDisplay(const xcb_screen_t **screen) {
    int screenNumber = 0;
    // xcb_connect returns a connection object even on failure, so the failed one still has to be
    // disconnected.
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        throw CaptureError("screen recording: cannot open the X display \"" +
                               std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") +
                               "\"",
                           CaptureFault::DisplayLost);
    }
    // Walks to the screen number taken from the display name, stopping early if the server lists
    // fewer screens.
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    *screen = it.data;
    return connection;
}

} // namespace

// A function-local static: one mutex per process, initialised on first use.
std::mutex &processGrabLock() {
    static std::mutex lock;
    return lock;
}

// Sleeps in pieces no longer than kStopPoll, so a stop is noticed within one poll interval. The
// stop flag is checked first, so it wins even when the deadline has already passed; a past
// deadline without a stop returns true at once.
bool sleepUntil(int64_t deadlineNs, const std::atomic<bool> &stopRequested) {
    for (;;) {
        if (stopRequested.load(std::memory_order_acquire))
            return false;
        const int64_t left = deadlineNs - Synchronizer::monotonicNs();
        if (left <= 0)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
            std::chrono::nanoseconds(left), pipeline::kStopPoll));
    }
}

// Returns an empty list when RandR is absent, older than 1.5, or the query fails. The last
// argument of get_monitors asks for active monitors only.
QList<QRect> randrMonitors(xcb_connection_t *connection, uint32_t root) {
    QList<QRect> monitors;
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!ext || !ext->present)
        return monitors;
    XReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    // Monitors came with RandR 1.5.
    if (!version || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 5))
        return monitors;
    XReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
    if (!reply)
        return monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it))
        monitors.append(QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    return monitors;
}

// Opens a short-lived connection of its own and closes it once the area is known.
QRect displayMonitorArea(int monitor) {
    const xcb_screen_t *screen = nullptr;
    xcb_connection_t *connection = connectDisplay(&screen);
    const QRect area = monitorArea(randrMonitors(connection, screen->root), monitor,
                                   QSize(screen->width_in_pixels, screen->height_in_pixels));
    xcb_disconnect(connection);
    return area;
}

void drawCursor(xcb_connection_t *connection, xcb_xfixes_get_cursor_image_cookie_t cookie,
                FrameView &frame, QPoint origin) {
    xcb_generic_error_t *error = nullptr;
    XReply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(connection, cookie, &error));
    // A missing reply is fatal only when the server sent no error object or the connection is
    // broken.
    if (!cursor && (!error || xcb_connection_has_error(connection)))
        throwXError("screen grab (XFixes cursor image)", connection, error);
    // The picture matters more than the cursor: a refused query costs only the cursor.
    std::free(error);
    // The cursor image is premultiplied ARGB, 4 bytes per pixel. It is placed at the pointer minus
    // its hotspot minus the capture origin: pointer (1930, 100), hotspot (1, 1) and origin (1920,
    // 0) put it at (9, 99).
    if (cursor)
        blendPremultiplied(frame, xcb_xfixes_get_cursor_image_cursor_image(cursor.get()),
                           cursor->width, cursor->height, cursor->width * 4,
                           cursor->x - cursor->xhot - origin.x(),
                           cursor->y - cursor->yhot - origin.y());
}

ScreenSource::ScreenSource(const ScreenSettings &settings, const GrabContext &context)
    : settings_(settings), context_(context) {
    const xcb_screen_t *screen = nullptr;
    connection_ = connectDisplay(&screen);
    // Every throw after the connection is opened passes through the catch, which disconnects
    // before rethrowing.
    try {
        const xcb_setup_t *setup = xcb_get_setup(connection_);
        root_ = screen->root;

        int bitsPerPixel = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == screen->root_depth)
                bitsPerPixel = f.data->bits_per_pixel;
        // Together these checks guarantee 4 bytes per pixel in the little-endian order the frame
        // expects.
        if ((screen->root_depth != 24 && screen->root_depth != 32) || bitsPerPixel != 32 ||
            setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            throw CaptureError("screen recording: unsupported screen format (depth " +
                               std::to_string(screen->root_depth) + ", " +
                               std::to_string(bitsPerPixel) +
                               " bits per pixel); a 24- or 32-bit screen is needed");

        area_ = screenCaptureArea(randrMonitors(connection_, root_), settings_.monitor,
                                  QSize(screen->width_in_pixels, screen->height_in_pixels));
        if (area_.isEmpty())
            throw CaptureError("screen recording: the screen is too small to record");

        const xcb_query_extension_reply_t *xfixes =
            xcb_get_extension_data(connection_, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            // XFixes answers cursor requests only after the version handshake.
            XReply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(
                connection_, xcb_xfixes_query_version(connection_, 4, 0), nullptr));
            // Asks for version 4.0, but any major version of 1 or more is enough for cursor
            // images.
            haveXFixes_ = v && v->major_version >= 1;
        }
        attachSharedMemory();
    } catch (...) {
        xcb_disconnect(connection_);
        throw;
    }
}

// The server detaches before the connection closes, and the flush makes sure that request leaves.
// Only then is the local mapping detached; the segment was already marked for removal, so the
// kernel frees it.
ScreenSource::~ScreenSource() {
    if (shmSegment_) {
        xcb_shm_detach(connection_, shmSegment_);
        xcb_flush(connection_);
    }
    if (shmPixels_)
        shmdt(shmPixels_);
    xcb_disconnect(connection_);
}

void ScreenSource::attachSharedMemory() {
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(connection_, &xcb_shm_id);
    // Four bytes per pixel: a 1920×1080 area needs 8,294,400 bytes.
    const size_t bytes = static_cast<size_t>(area_.width()) * area_.height() * 4;
    if (ext && ext->present) {
        // Private key, readable and writable only by this user.
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            throwSystemError("screen recording: shared memory for the frame (shmget)", errno);
        void *address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            const int err = errno;
            shmctl(id, IPC_RMID, nullptr);
            throwSystemError("screen recording: shared memory for the frame (shmat)", err);
        }
        const uint32_t segment = xcb_generate_id(connection_);
        // The checked attach waits for the server's verdict, so a refusal is known before the
        // segment is used.
        xcb_generic_error_t *error =
            xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment, id, 0));
        // Marked for removal at once: the kernel frees it when both sides detach,
        // even if this process dies.
        shmctl(id, IPC_RMID, nullptr);
        if (!error) {
            shmSegment_ = segment;
            shmPixels_ = static_cast<uint8_t *>(address);
            return;
        }
        // A server on another machine cannot see our memory; fall back to GetImage.
        std::free(error);
        shmdt(address);
    }
    plainPixels_.resize(bytes);
}

FrameView ScreenSource::grab() {
    // The X protocol's fields are 16 bits wide, so the area is narrowed to fit them.
    const auto x = static_cast<int16_t>(area_.x());
    const auto y = static_cast<int16_t>(area_.y());
    const auto w = static_cast<uint16_t>(area_.width());
    const auto h = static_cast<uint16_t>(area_.height());
    // Every grab writes into the same buffer, so each frame overwrites the one before it.
    FrameView frame{shmSegment_ ? shmPixels_ : plainPixels_.data(), w, h, w * 4};

    // The lock is held to the end of the function, cursor blending included. t0 is taken after
    // locking, so time spent waiting for the lock is not counted in grabNs.
    std::lock_guard guard(processGrabLock());
    const int64_t t0 = Synchronizer::monotonicNs();
    xcb_generic_error_t *error = nullptr;
    // Both requests go out before either answer is awaited: one round trip.
    xcb_xfixes_get_cursor_image_cookie_t cursorCookie{};
    if (shmSegment_) {
        // An all-ones plane mask asks for every bit. The server writes the pixels into the segment
        // at offset 0, and the reply only confirms it.
        auto cookie = xcb_shm_get_image(connection_, root_, x, y, w, h, ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0);
        if (settings_.withCursor && haveXFixes_)
            cursorCookie = xcb_xfixes_get_cursor_image(connection_);
        XReply<xcb_shm_get_image_reply_t> reply(
            xcb_shm_get_image_reply(connection_, cookie, &error));
        if (!reply)
            throwXError("screen grab (MIT-SHM GetImage)", connection_, error);
    } else {
        auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u);
        if (settings_.withCursor && haveXFixes_)
            cursorCookie = xcb_xfixes_get_cursor_image(connection_);
        XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection_, cookie, &error));
        if (!reply)
            throwXError("screen grab (GetImage)", connection_, error);
        // Copies the smaller of the buffer and the reply, so neither a short nor a long reply
        // overruns the buffer.
        std::memcpy(frame.data, xcb_get_image_data(reply.get()),
                    std::min<size_t>(plainPixels_.size(), xcb_get_image_data_length(reply.get())));
    }
    const int64_t t1 = Synchronizer::monotonicNs();
    context_.timings.grabNs.fetch_add(t1 - t0, std::memory_order_relaxed);

    // Blending happens after the image has arrived, and its time is counted separately in
    // cursorNs.
    if (settings_.withCursor && haveXFixes_) {
        drawCursor(connection_, cursorCookie, frame, area_.topLeft());
        context_.timings.cursorNs.fetch_add(Synchronizer::monotonicNs() - t1,
                                            std::memory_order_relaxed);
    }
    return frame;
}

bool ScreenSource::next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) {
    if (!sleepUntil(context_.sync.slotTimeNs(wantedSlot), context_.stopRequested))
        return false;
    // The capture time is when the grab begins, taken just before the request.
    captureNs = Synchronizer::monotonicNs();
    frame = grab();
    return true;
}

} // namespace tvx::capture
