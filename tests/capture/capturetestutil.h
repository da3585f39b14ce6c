#pragma once

#include "mediafixtures.h"
#include "testsupport.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class TVideoGrabber;

namespace capturetest {

// A file decoded with the FFmpeg libraries.
struct Decoded {
    bool opened = false;
    int videoFrames = 0;
    double lastVideoSeconds = -1; // time of the last decoded video frame
    QSize size;
    QImage lastFrame;         // RGB32
    std::vector<float> audio; // mono mix of every decoded sample
    int sampleRate = 0;
};
Decoded decodeFile(const QString &path);

// Dominant frequency by zero crossings, and the RMS level, of samples.
double zeroCrossingFrequency(const std::vector<float> &samples, int sampleRate);
double rms(const std::vector<float> &samples);
// The longest stretch of samples whose level, in 100 ms windows, is above
// level (a tone that starts and ends within the recording), less its first and
// last window, where the tone may fill only part of the window.
std::vector<float> loudestStretch(const std::vector<float> &samples, int sampleRate, double level);
// Start times, in seconds, of the 100 ms windows (taken every 10 ms) between
// fromSeconds and toSeconds whose level is at or below level: gaps in a tone.
QList<double> quietWindows(const std::vector<float> &samples, int sampleRate, double fromSeconds,
                           double toSeconds, double level);

// How a steady tone runs through samples between fromSeconds and toSeconds,
// measured in blocks of whole periods of about 50 ms against a reference that
// counts samples: sound lost or repeated in between shifts the tone's phase
// from that block on, by the number of samples lost (modulo one period).
struct ToneContinuity {
    int blocks = 0;
    int quietBlocks = 0; // level below half the median: a gap of silence
    int phaseJumps = 0;  // shifts between neighbouring blocks of more than a sample
    double largestJumpSamples = 0;
    double driftSamples = 0;       // the phase of the last block against the first's
    double firstBreakSeconds = -1; // the start of the first quiet block or jump
};
ToneContinuity toneContinuity(const std::vector<float> &samples, int sampleRate, double frequency,
                              double fromSeconds, double toSeconds);

// Records with grabber for ms milliseconds (spinning the event loop) and waits
// for OnRecordingCompleted. started false when startRecording() failed.
struct Recording {
    bool started = false;
    bool completed = false;
    bool success = false;
    QString fileName;
};
Recording recordFor(TVideoGrabber &grabber, int ms);
// Fills into's completed, success and fileName when grabber says its
// recording completed (started is the caller's to set).
QMetaObject::Connection watchCompletion(TVideoGrabber &grabber, Recording &into);

// The test's own connection to the X server: paints the root window and moves
// the pointer as a user would (XTEST).
class XDesktop {
public:
    XDesktop();
    ~XDesktop();
    QSize screenSize() const;
    // Fills the whole root window with one colour that stays (its background).
    void fillRoot(QRgb colour);
    void fillRect(const QRect &rect, QRgb colour);
    // Random pixels over the whole screen: large frames for the encoder.
    void fillNoise();
    void movePointer(int x, int y);
    // The cursor XFixes reports now: premultiplied ARGB image, hot spot.
    QImage cursorImage(QPoint *hotSpot) const;
    void sync() const;

private:
    uint32_t pixel(QRgb colour) const;
    tvxtest::XConnection x_;
};

// Bounding box of the pixels of frame that differ from background by more
// than tolerance in any channel.
QRect differingArea(const QImage &frame, QRgb background, int tolerance);
// True when each edge of a lies within px pixels of b's (compression blurs
// edges by a pixel or two).
bool rectNear(const QRect &a, const QRect &b, int px);
// True when every channel of a and b is within tolerance.
bool near(QRgb a, QRgb b, int tolerance);

} // namespace capturetest
