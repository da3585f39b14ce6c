#pragma once

// Helpers of the playback tests: media files made with the ffmpeg command-line
// tool, the mouse of the X server, the screen's pixels and PulseAudio's streams.
#include "testsupport.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

namespace tvxtest {

// Writes a clip of testsrc pictures and a sine tone. A ".asf" path gets
// Windows Media codecs (as the recorder writes), anything else H.264 and AAC.
// Returns false (with ffmpeg's output as a warning) when ffmpeg fails.
bool makeClip(const QString &path, double seconds, const QString &size = QStringLiteral("320x240"));
// The same with a still picture: the upper half in top, the lower in bottom.
bool makeTwoColourClip(const QString &path, double seconds, const QColor &top,
                       const QColor &bottom);

// The pointer of the X server, moved and clicked through XTEST on a connection
// of its own, exactly as a user's mouse arrives: the events reach whichever
// window is under the pointer, mpv's included.
class XMouse {
public:
    XMouse();
    ~XMouse();
    void moveTo(QPoint global);
    void click(QPoint global, uint8_t button = 1);
    void doubleClick(QPoint global);

private:
    void button(uint8_t type, uint8_t button);
    tvxtest::XConnection x_;
};

// What the screen shows in an area (other programs' windows included): the X
// server's screen, or on Wayland the compositor's output.
QImage screenArea(const QRect &area);
// The colour the screen shows at a point.
QColor screenPixel(QPoint global);
// True when the screen around the point shows something other than black.
bool showsPicture(QPoint global);
// Whether two colours are the same after 4:2:0 video, scaling and the screen.
bool nearColour(const QColor &a, const QColor &b);

// Number of playback streams that the PulseAudio server has.
int soundStreams();

} // namespace tvxtest
