#pragma once

#include "videosource.h"

#include <QList>
#include <QRect>

#include <xcb/xfixes.h>

#include <vector>

namespace tvx::capture {

struct ScreenSettings {
    int monitor = 0;        // index from 0, -1 for all monitors
    bool withCursor = true; // draw the mouse cursor into every frame
};

// Design note: the screen is copied with MIT-SHM into one shared-memory
// segment that lives as long as the recording, so a frame costs the X server
// one copy into memory we can read directly (draw the cursor and the overlay
// into, and convert from) instead of a trip through the socket. The cursor is
// not part of the screen image: XFixes gives its picture, position and hot
// spot, and it is drawn at its own size. Servers without MIT-SHM (remote
// displays) get plain GetImage. Grabs are paced to the synchronizer's slots and
// run on the grab thread, under the process-wide grab lock.
class ScreenSource final : public VideoSource {
public:
    // Connects to $DISPLAY and prepares the capture area; throws CaptureError.
    ScreenSource(const ScreenSettings &settings, const GrabContext &context);
    ~ScreenSource() override;

    QSize frameSize() const override { return area_.size(); }
    QRect captureArea() const { return area_; }
    bool next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) override;

private:
    void attachSharedMemory();
    FrameView grab();

    ScreenSettings settings_;
    GrabContext context_;
    xcb_connection_t *connection_ = nullptr;
    uint32_t root_ = 0;
    QRect area_;
    bool haveXFixes_ = false;
    uint32_t shmSegment_ = 0; // 0: no MIT-SHM, frames come through GetImage
    uint8_t *shmPixels_ = nullptr;
    std::vector<uint8_t> plainPixels_;
};

// The monitors RandR reports, in the server's order; empty when it reports none.
QList<QRect> randrMonitors(xcb_connection_t *connection, uint32_t root);

// The area of monitor (as ScreenSettings::monitor) on $DISPLAY in physical
// pixels, before its size is lowered to multiples of 4. Throws CaptureError
// when the display cannot be opened.
QRect displayMonitorArea(int monitor);

// Draws the cursor that a GetCursorImage request returns into frame, whose top
// left corner is at origin on the root window. A query the server refuses
// leaves the frame without a cursor; throws CaptureError only when the
// connection is lost.
void drawCursor(xcb_connection_t *connection, xcb_xfixes_get_cursor_image_cookie_t cookie,
                FrameView &frame, QPoint origin);

} // namespace tvx::capture
