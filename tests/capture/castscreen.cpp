/*
 * Shows a test picture for the screen-cast tests: two coloured halves and a grey ticker square
 * that brightens on each timer tick. shareScreen configures a TVideoGrabber to record through the
 * desktop portal and waits for the portal's answer.
 */
#include "castscreen.h"

#include "testsupport.h"
#include "videograbber.h"

#include <QPainter>
#include <QtDebug>

namespace capturetest {

namespace {
constexpr int kTickMs = 40;
} // namespace

CastScreen::CastScreen() {
    // paintEvent covers every pixel, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&ticks_, &QTimer::timeout, this, [this] {
        // Rises by 2 every 40 ms and reaches 255 after 128 ticks, about 5.1 s; after that the
        // square stays white.
        level_ = std::min(level_ + 2, 255);
        update(kTicker);
    });
    ticks_.setInterval(kTickMs);
}

void CastScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width() / 2, height()), QColor(kCastLeft));
    // The right half takes width − width / 2, so with an odd width the spare column is still
    // painted.
    p.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), QColor(kCastRight));
    p.fillRect(kTicker, QColor(level_, level_, level_));
}

bool shareScreen(TVideoGrabber &grabber, const QString &folder) {
    grabber.setScreenRecordingThroughPortal(true);
    grabber.setStoragePath(folder);
    grabber.setASFVideoBitRate(20000000);
    grabber.setAudioRecording(false);
    bool answered = false;
    bool shared = false;
    auto c = QObject::connect(&grabber, &TVideoGrabber::OnScreenRecordingPrepared,
                              [&](QObject *, bool success) {
                                  answered = true;
                                  shared = success;
                              });
    grabber.prepareScreenRecording();
    // On a 30 s timeout answered and shared stay false.
    tvxtest::waitFor([&] { return answered; }, 30000);
    QObject::disconnect(c);
    if (!shared)
        qWarning() << "not shared:" << grabber.LastError();
    return shared;
}

} // namespace capturetest
