#pragma once

#include <QSlider>

#include <functional>

// The player window's seek bar. The playback side moves it silently with
// setPlaybackPosition(); every move by the user (drag, click on the groove,
// keys, wheel) emits OnChange with the new position, which the player seeks to.
// A click on the groove jumps straight to the clicked position.
//
// Positions are in milliseconds. UI thread only.
class TDSTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TDSTrackBar(QWidget *parent = nullptr);

    // Length of the open file; 0 when none is open.
    void setPlaybackDuration(qint64 ms);
    // Follows playback; ignored while the user holds the handle.
    void setPlaybackPosition(qint64 ms);
    qint64 position() const { return value(); }

signals:
    void OnChange(QObject *Sender, qint64 positionMs);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setSilently(const std::function<void()> &change);

    bool silent_ = false;
};
