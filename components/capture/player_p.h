#pragma once

// Placeholder until the playback engine lands: nothing opens.
#include "videograbber.h"

class TVideoGrabber::Player {
public:
    explicit Player(TVideoGrabber &owner) : owner_(owner) {}
    bool open()
    {
        owner_.lastError_ = QStringLiteral("playback is not available in this build");
        return false;
    }
    bool run() { return false; }
    bool pause() { return false; }
    bool stop() { return false; }
    bool isOpen() const { return false; }
    void setSpeed(double) {}
    void setTrackBar(TDSTrackBar *) {}

private:
    TVideoGrabber &owner_;
};
