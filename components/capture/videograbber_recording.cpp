#include "videograbber.h"

#include "recorder_p.h"

void TVideoGrabber::setOverlayPicture(const QImage &picture) { overlayPicture_ = picture; }
void TVideoGrabber::enableOverlay(int index, bool on)
{
    if (index == 0)
        overlayEnabled_ = on;
}
bool TVideoGrabber::setScreenRecordingMonitor(int monitor)
{
    if (monitor < -1)
        return false;
    screenMonitor_ = monitor;
    return true;
}
int TVideoGrabber::findAudioDevice(const QString &name) const
{
    return const_cast<TVideoGrabber *>(this)->recorder().findAudioDevice(name);
}
bool TVideoGrabber::startRecording() { return recorder().start(); }
bool TVideoGrabber::isRecording() const { return recorder_ && recorder_->isRecording(); }
