#pragma once

// The player role of TVideoGrabber: the component's playback requests mapped
// onto the libmpv engine, and the binding to the seek bar.
#include "videograbber.h"

#include <QMetaObject>
#include <QPointer>

#include <memory>

namespace tvx::capture {
class MpvPlayer;
} // namespace tvx::capture

class TVideoGrabber::Player {
public:
    explicit Player(TVideoGrabber &owner);
    ~Player();

    // Opens owner.PlayerFileName() and plays it when AutoStartPlayer is on.
    bool open();
    bool run();
    bool pause();
    // Holds playback at the start of the file, which stays open.
    bool stop();
    bool isOpen() const;
    TPlayerState state() const;
    qint64 position() const;
    qint64 duration() const;
    void setSpeed(double ratio);
    void setTrackBar(TDSTrackBar *bar);

private:
    void onEndOfFile();

    TVideoGrabber &owner_;
    std::unique_ptr<tvx::capture::MpvPlayer> engine_;
    QPointer<TDSTrackBar> trackBar_;
    QMetaObject::Connection seekConnection_;
    bool stopped_ = false;
};
