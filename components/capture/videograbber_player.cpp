#include "videograbber.h"

#include "player_p.h"

void TVideoGrabber::setPlayerSpeedRatio(double ratio)
{
    playerSpeedRatio_ = ratio;
    if (player_)
        player_->setSpeed(ratio);
}
void TVideoGrabber::setPlayerTrackBar(TDSTrackBar *bar) { player().setTrackBar(bar); }
bool TVideoGrabber::OpenPlayer() { return player().open(); }
bool TVideoGrabber::RunPlayer() { return player().run(); }
bool TVideoGrabber::PausePlayer() { return player().pause(); }
bool TVideoGrabber::StopPlayer() { return player_ && player_->stop(); }
bool TVideoGrabber::isPlayerOpen() const { return player_ && player_->isOpen(); }
