#include "videograbber.h"

#include "player_p.h"
#include "recorder_p.h"

#include <QMouseEvent>

TVideoGrabber::TVideoGrabber(QWidget *parent) : QWidget(parent) {}

TVideoGrabber::~TVideoGrabber() {
    // Members go in reverse order; make the recording's end explicit anyway.
    recorder_.reset();
    player_.reset();
}

TVideoGrabber::Recorder &TVideoGrabber::recorder() {
    if (!recorder_)
        recorder_ = std::make_unique<Recorder>(*this);
    return *recorder_;
}

TVideoGrabber::Player &TVideoGrabber::player() {
    if (!player_)
        player_ = std::make_unique<Player>(*this);
    return *player_;
}

void TVideoGrabber::stop() {
    if (recorder_)
        recorder_->stop();
    if (player_)
        player_->stop();
}

void TVideoGrabber::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        emit OnClick(this);
    QWidget::mouseReleaseEvent(event);
}

void TVideoGrabber::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        emit OnDblClick(this);
    QWidget::mouseDoubleClickEvent(event);
}
