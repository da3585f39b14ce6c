#pragma once

// Playback on libmpv, drawn by an MpvOutput that covers the host.
//
// Why libmpv: it reaches the end of every file, also after seeks and without a
// sound server, reports why a file failed to load and gives an exact position.
//
// - The core is created on the first open, so a component that only records
//   never starts one. It ends when the output is lost: closing the host's
//   window ends the playback, sound included.
// - mpv takes no input of its own (no bindings, no keyboard, no mouse). Clicks
//   on the picture reach the host; they pass this object's filter, which drops
//   the release that ends a double-click.
// - Events: the wake-up callback (any thread) only queues drain() onto the UI
//   thread, which reads every pending event with a zero timeout.
//
// UI thread only.
#include <QObject>
#include <QString>

struct mpv_handle;
struct mpv_event;
class QWidget;

namespace tvx::capture {

class MpvOutput;

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    enum class Output {
        ForeignWindow, // a native window of ours handed to mpv (X11)
        RenderApi,     // mpv's OpenGL render API into a Qt OpenGL widget
    };
    // The foreign window where the platform has them (X11: it shows more
    // frames for the same work), the render API elsewhere (Wayland).
    static Output defaultOutput();

    // The picture covers host and follows its size.
    explicit MpvPlayer(QWidget &host, Output output = defaultOutput());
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
    // Frames left out to keep the picture in step with the sound since the
    // file opened (the picture could not be drawn fast enough); 0 when none is open.
    qint64 droppedFrames() const;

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
    MpvOutput *output_ = nullptr; // a child widget of host_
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

} // namespace tvx::capture
