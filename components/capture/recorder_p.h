#pragma once

// Placeholder until the recording chain lands: every start fails with a reason.
#include "videograbber.h"

class TVideoGrabber::Recorder {
public:
    explicit Recorder(TVideoGrabber &owner) : owner_(owner) {}
    int findAudioDevice(const QString &) const { return -1; }
    bool start()
    {
        owner_.lastError_ = QStringLiteral("recording is not available in this build");
        return false;
    }
    bool isRecording() const { return false; }
    void stop() {}

private:
    TVideoGrabber &owner_;
};
