#pragma once

// Playback on libmpv, drawn into a native child window of a host widget.
//
// Why libmpv: it reaches the end of every file, also after seeks and without a
// sound server, reports why a file failed to load and gives an exact position.
//
// - The core is created on the first open, so a component that only records
//   never starts one.
// - keep-open: at the end of the file the core pauses on the last frame with
//   "eof-reached" set instead of unloading it, so the file stays open and the
//   end is reported exactly once per arrival there.
// - mpv takes no input of its own (no bindings, no keyboard, no mouse): its
//   window then selects no button events and X hands clicks on the picture to
//   the host's window, where Qt delivers them to the host widget. The host's
//   mouse events pass this object's filter, which also drops the release that
//   ends a double-click.
// - Events: the wake-up callback (any thread) only queues drain() onto the UI
//   thread, which reads every pending event with a zero timeout.
//
// UI thread only.
#include <QObject>
#include <QString>

struct mpv_handle;
struct mpv_event;
class QWidget;

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    // The picture covers host and follows its size.
    explicit MpvPlayer(QWidget &host);
    // Shuts the core down before the window it draws into goes.
    ~MpvPlayer() override;

    // Loads a regular file and waits until it is open or has failed to open.
    // false with the reason in error; then no file is open and the picture is
    // black.
    bool open(const QString &path, bool paused, QString &error);
    // Unloads the open file; the picture goes black.
    void close();
    bool isOpen() const { return open_; }
    bool isPaused() const { return paused_; }
    // Refused (false) when no file is open.
    bool setPaused(bool paused);
    bool seek(qint64 ms);
    void setSpeed(double ratio);
    qint64 position() const { return positionMs_; }
    qint64 duration() const { return durationMs_; }

signals:
    void endOfFile();
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Load { Idle, Requested, Started, Loaded, Failed };

    bool ensureCore(QString &error);
    void destroyCore();
    void drain();
    void handle(const mpv_event &event);
    void setOpen(bool open);

    QWidget &host_;
    QWidget *surface_ = nullptr;
    mpv_handle *mpv_ = nullptr;
    double speed_ = 1.0;
    bool releaseEndsDoubleClick_ = false;

    bool open_ = false;
    bool paused_ = false;
    bool endReached_ = false;
    qint64 positionMs_ = 0;
    qint64 durationMs_ = 0;

    Load load_ = Load::Idle;
    int loadError_ = 0;
};
