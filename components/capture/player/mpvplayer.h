#pragma once

// Playback on libmpv, drawn by MpvSurface, a child widget that covers the host.
//
// Why libmpv: it reaches the end of every file, also after seeks and without a
// sound server, reports why a file failed to load and gives an exact position.
//
// - The core is created on the first open, so a component that only records
//   never starts one. It lives as long as the surface's OpenGL context and as
//   long as the host's window has its native window: closing the window ends
//   the playback, sound included.
// - mpv takes no input of its own (no bindings, no keyboard, no mouse). The
//   surface takes no mouse events, so clicks on the picture reach the host;
//   they pass this object's filter, which drops the release that ends a
//   double-click.
// - Events: the wake-up callback (any thread) only queues drain() onto the UI
//   thread, which reads every pending event with a zero timeout.
//
// UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

struct mpv_handle;
struct mpv_event;
class MpvSurface;
class QWidget;

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    // The picture covers host and follows its size.
    explicit MpvPlayer(QWidget &host);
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
    MpvSurface *surface_ = nullptr;
    // The host's window while a core runs: its native window's end ends the core.
    QPointer<QWindow> window_;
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
