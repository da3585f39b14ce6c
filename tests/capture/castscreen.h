#pragma once

#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

class TVideoGrabber;

namespace capturetest {

// What the screen-cast tests show on the Wayland test desktop.
constexpr QRgb kCastLeft = qRgb(220, 30, 30);
constexpr QRgb kCastRight = qRgb(30, 40, 210);
constexpr int kCastTolerance = 24;
// The ticker: a square whose grey level steps up with every repaint, so that
// the frames of a recording can be put in order.
constexpr QRect kTicker(100, 100, 120, 120);

// A full-screen window in two colours, with the ticker when it runs.
class CastScreen : public QWidget {
public:
    CastScreen();
    void startTicking() { ticks_.start(); }
    void stopTicking() { ticks_.stop(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QTimer ticks_;
    int level_ = 0;
};

// Asks the desktop to share its screen for recordings into folder, without
// sound; true once it did (otherwise a warning says why).
bool shareScreen(TVideoGrabber &grabber, const QString &folder);

} // namespace capturetest
