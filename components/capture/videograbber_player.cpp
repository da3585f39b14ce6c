/*
 * Connects TVideoGrabber's playback calls to a Player that wraps an MpvPlayer engine. OpenPlayer,
 * RunPlayer, PausePlayer and setPlayerTrackBar go through player(). StopPlayer and the state,
 * position and duration queries first test player_ and answer false, ps_Closed or 0 when there is
 * none. Player keeps its own stopped_ flag, because the engine only knows open and paused. While
 * trackBarSynchrone_ is set, Player copies the engine's duration and position into a track bar and
 * turns the bar's changes into seeks.
 */
#include "videograbber.h"

#include "player/mpvplayer.h"
#include "player_p.h"
#include "trackbar.h"

// The ratio is also stored on the owner, so a Player made later starts at this speed.
void TVideoGrabber::setPlayerSpeedRatio(double ratio) {
    playerSpeedRatio_ = ratio;
    if (player_)
        player_->setSpeed(ratio);
}
void TVideoGrabber::setPlayerTrackBar(TDSTrackBar *bar) {
    player().setTrackBar(bar);
}
bool TVideoGrabber::OpenPlayer() {
    return player().open();
}
bool TVideoGrabber::RunPlayer() {
    return player().run();
}
bool TVideoGrabber::PausePlayer() {
    return player().pause();
}
bool TVideoGrabber::StopPlayer() {
    // Unlike the calls above, this does not go through player(): with no player it just returns
    // false.
    return player_ && player_->stop();
}
// The answer depends only on the engine's default output, so it holds whether or not a player
// exists.
bool TVideoGrabber::PlayerPictureIsNativeWindow() {
    return tvx::capture::MpvPlayer::defaultOutput() ==
           tvx::capture::MpvPlayer::Output::ForeignWindow;
}
bool TVideoGrabber::isPlayerOpen() const {
    return player_ && player_->isOpen();
}
TPlayerState TVideoGrabber::PlayerState() const {
    return player_ ? player_->state() : ps_Closed;
}
qint64 TVideoGrabber::PlayerTimePosition() const {
    return player_ ? player_->position() : 0;
}
qint64 TVideoGrabber::PlayerDuration() const {
    return player_ ? player_->duration() : 0;
}

// The picture's widget is made with the player role, which a player window
// takes on before it is first shown (the seek bar): an OpenGL widget added to
// a window that is already shown makes Qt recreate that window.
TVideoGrabber::Player::Player(TVideoGrabber &owner)
    : owner_(owner), engine_(std::make_unique<tvx::capture::MpvPlayer>(owner)) {
    // Applies the speed ratio stored by setPlayerSpeedRatio before this Player existed.
    engine_->setSpeed(owner_.playerSpeedRatio_);
    tvx::capture::MpvPlayer *engine = engine_.get();
    // The engine is the context of these connections, so they are dropped when engine_ is
    // destroyed with this Player.
    QObject::connect(engine, &tvx::capture::MpvPlayer::endOfFile, engine,
                     [this] { onEndOfFile(); });
    QObject::connect(engine, &tvx::capture::MpvPlayer::durationChanged, engine, [this](qint64 ms) {
        // trackBarSynchrone_ is read on each signal, so clearing it stops the updates without
        // reconnecting.
        if (trackBar_ && owner_.trackBarSynchrone_)
            trackBar_->setPlaybackDuration(ms);
    });
    QObject::connect(engine, &tvx::capture::MpvPlayer::positionChanged, engine, [this](qint64 ms) {
        if (trackBar_ && owner_.trackBarSynchrone_)
            trackBar_->setPlaybackPosition(ms);
    });
}

TVideoGrabber::Player::~Player() {
    // The seek connection's context is the track bar, which can outlive this Player, so it has to
    // be disconnected here. Otherwise a later bar change would call into a destroyed Player.
    QObject::disconnect(seekConnection_);
}

bool TVideoGrabber::Player::open() {
    // A newly opened file reports paused or playing, not a stop left over from the previous file.
    stopped_ = false;
    QString error;
    // The file opens paused unless autoStartPlayer_ is set. On failure the engine's error text
    // becomes the owner's lastError_.
    if (engine_->open(owner_.playerFileName_, !owner_.autoStartPlayer_, error))
        return true;
    owner_.lastError_ = error;
    return false;
}

bool TVideoGrabber::Player::run() {
    if (!isOpen() || !engine_->setPaused(false))
        return false;
    stopped_ = false;
    return true;
}

bool TVideoGrabber::Player::pause() {
    return isOpen() && engine_->setPaused(true);
}

bool TVideoGrabber::Player::stop() {
    // Stopping means pausing and then seeking to 0. stopped_ is set only if both succeed, so a
    // failed seek returns false and leaves the player paused.
    if (!isOpen() || !engine_->setPaused(true) || !engine_->seek(0))
        return false;
    stopped_ = true;
    return true;
}

bool TVideoGrabber::Player::isOpen() const {
    return engine_->isOpen();
}

TPlayerState TVideoGrabber::Player::state() const {
    // The order matters: closed wins over stopped_, and stopped_ wins over the engine's pause
    // state.
    if (!isOpen())
        return ps_Closed;
    if (stopped_)
        return ps_Stopped;
    return engine_->isPaused() ? ps_Paused : ps_Playing;
}

qint64 TVideoGrabber::Player::position() const {
    return engine_->position();
}
qint64 TVideoGrabber::Player::duration() const {
    return engine_->duration();
}

void TVideoGrabber::Player::setSpeed(double ratio) {
    engine_->setSpeed(ratio);
}

void TVideoGrabber::Player::setTrackBar(TDSTrackBar *bar) {
    // The previous bar's seek connection is dropped first, so only the current bar can seek.
    QObject::disconnect(seekConnection_);
    trackBar_ = bar;
    if (!bar)
        return;
    // The new bar is brought up to date with the engine's values at once, instead of waiting for
    // the next signal.
    bar->setPlaybackDuration(duration());
    bar->setPlaybackPosition(position());
    seekConnection_ =
        QObject::connect(bar, &TDSTrackBar::OnChange, bar, [this](QObject *, qint64 ms) {
            // A successful seek from the bar clears stopped_, so the state becomes paused or
            // playing again.
            if (owner_.trackBarSynchrone_ && isOpen() && engine_->seek(ms))
                stopped_ = false;
        });
}

void TVideoGrabber::Player::onEndOfFile() {
    emit owner_.OnPlayerEndOfStream(&owner_);
}
