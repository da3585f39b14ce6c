#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include "recording/capturefault.h"
#include "recording/recordingstats.h"

#include <memory>

class TDSTrackBar;
namespace tvx::ff {
class GrowingFile;
}

enum TVideoSource { vs_ScreenRecording, vs_VideoCaptureDevice };
enum TRecordingMethod { rm_ASF };
enum TASFProfileVersion { apv_ProfileVersion_8, apv_ProfileVersion_9 };
enum TAutoFileName { fn_Sequential, fn_DateTime };
using TRecordingStats = tvx::capture::RecordingStats;
using TRecordingFault = tvx::capture::CaptureFault;
enum TPlayerState { ps_Closed, ps_Stopped, ps_Paused, ps_Playing };

// The capture and playback component. One instance records (the recorder's
// v1) or plays (the player window's vv1).
//
// Recording: configure with the setters, then startRecording(); stop() ends it
// and OnRecordingCompleted follows on the UI thread with the file's full path.
// Settings are read once, at startRecording().
//
// Playback: PlayerFileName, OpenPlayer(), RunPlayer(), PausePlayer(),
// StopPlayer(); the picture is drawn into this widget: in a native child
// window on X11, through OpenGL elsewhere (Wayland). There, the first player
// request (the seek bar included) adds the OpenGL picture and Qt recreates a
// window that is already shown, so a player window makes one before it is
// shown; and opening needs the window to have been shown.
//
// Every member function runs on the UI thread; events arrive on it too.
class TVideoGrabber : public QWidget {
    Q_OBJECT
public:
    explicit TVideoGrabber(QWidget *parent = nullptr);
    // Ends whatever runs; a running recording is finalised before this returns
    // (no OnRecordingCompleted is sent then).
    ~TVideoGrabber() override;

    // Whether a click on the picture does anything: a window handles OnClick.
    // Assistive technology is then offered a press, which is such a click.
    bool ClickHandled() const;

    // ---- recording settings
    void setOverlayPicture(const QImage &picture); // overlay 0 takes this picture
    void enableOverlay(int index, bool on);
    int ImageOverlay_LeftLocation() const { return overlayLeft_; }
    void setImageOverlay_LeftLocation(int x) { overlayLeft_ = x; }
    int ImageOverlay_TopLocation() const { return overlayTop_; }
    void setImageOverlay_TopLocation(int y) { overlayTop_ = y; }
    bool ImageOverlay_Transparent() const { return overlayTransparent_; }
    void setImageOverlay_Transparent(bool on) { overlayTransparent_ = on; }

    QString AutoFileNameDateTimeFormat() const { return fileNameFormat_; }
    void setAutoFileNameDateTimeFormat(const QString &f) { fileNameFormat_ = f; }
    TAutoFileName AutoFileName() const { return autoFileName_; }
    void setAutoFileName(TAutoFileName a) { autoFileName_ = a; }
    QString AutoFilePrefix() const { return filePrefix_; }
    void setAutoFilePrefix(const QString &p) { filePrefix_ = p; }
    QString StoragePath() const { return storagePath_; }
    void setStoragePath(const QString &p) { storagePath_ = p; }

    // Index of the audio input whose name matches, -1 when none does.
    int findAudioDevice(const QString &name) const;
    int AudioDevice() const { return audioDevice_; }
    void setAudioDevice(int index) { audioDevice_ = index; }
    bool AudioRecording() const { return audioRecording_; }
    void setAudioRecording(bool on) { audioRecording_ = on; }

    TVideoSource VideoSource() const { return videoSource_; }
    void setVideoSource(TVideoSource s) { videoSource_ = s; }
    TRecordingMethod RecordingMethod() const { return recordingMethod_; }
    void setRecordingMethod(TRecordingMethod m) { recordingMethod_ = m; }
    TASFProfileVersion ASFProfileVersion() const { return asfProfile_; }
    void setASFProfileVersion(TASFProfileVersion v) { asfProfile_ = v; }
    int ASFVideoBitRate() const { return asfVideoBitRate_; }
    void setASFVideoBitRate(int bitsPerSecond) { asfVideoBitRate_ = bitsPerSecond; }

    // ---- screen source settings
    int ScreenRecordingMonitor() const { return screenMonitor_; }
    // A value below -1 is refused (false) and the setting keeps its value.
    bool setScreenRecordingMonitor(int monitor);
    bool ScreenRecordingWithCursor() const { return screenCursor_; }
    void setScreenRecordingWithCursor(bool on) { screenCursor_ = on; }
    bool ScreenRecordingLayeredWindows() const { return screenLayered_; }
    void setScreenRecordingLayeredWindows(bool on) { screenLayered_ = on; }
    bool ScreenRecordingThroughClipboard() const { return screenClipboard_; }
    void setScreenRecordingThroughClipboard(bool on) { screenClipboard_ = on; }
    bool ScreenRecordingNonVisibleWindows() const { return screenNonVisible_; }
    void setScreenRecordingNonVisibleWindows(bool on) { screenNonVisible_ = on; }

    // ---- the screen where the desktop shares it only when asked (Wayland)
    // On: a screen recording takes the screen from the desktop's screen-cast
    // portal, and needs prepareScreenRecording() before startRecording().
    bool ScreenRecordingThroughPortal() const { return screenPortal_; }
    void setScreenRecordingThroughPortal(bool on) { screenPortal_ = on; }
    // Asks the desktop to share the screen (ScreenRecordingMonitor -1: every
    // monitor; the pointer as ScreenRecordingWithCursor says); the desktop may
    // show its dialog first, as a dialog of parentWindow (the portal's form:
    // "x11:XID", "wayland:HANDLE"; empty for none). OnScreenRecordingPrepared
    // follows once, unless stop() comes first, which gives the request up and
    // takes the desktop's dialog down. The screen stays shared until the
    // recording that uses it ends, or stop().
    void prepareScreenRecording(const QString &parentWindow = QString());
    bool isPreparingScreenRecording() const;
    // While preparing: true when the desktop may be showing its dialog, false
    // while it is asked something that it answers without the user.
    bool isScreenRecordingDesktopAsking() const;
    // The shared screen's pictures so far are not recorded: they show what the
    // screen looked like before the caller hid its windows, which it is about
    // to do. Until the desktop sends the next one, the recording is black.
    void forgetSharedScreenPictures();
    // Where the desktop keeps permissions, the token of the last one lets the
    // next request go without the dialog. Updated by every permission given.
    QString ScreenCastRestoreToken() const { return screenCastToken_; }
    void setScreenCastRestoreToken(const QString &token) { screenCastToken_ = token; }

    // ---- recording operations
    // Starts recording; false (with LastError()) when it cannot start.
    bool startRecording();
    bool isRecording() const;
    // Ends whatever runs (recording or playback); does nothing when idle.
    void stop();
    // The running recording's file as it is written: how far it can be read,
    // and how its writing ended (set before OnRecordingCompleted is sent). A
    // reader may follow it to the end (see growingfile.h). Null when no
    // recording has started.
    std::shared_ptr<const tvx::ff::GrowingFile> RecordingFile() const;
    // Counters of the running or the last recording (frames written, repeated
    // and dropped, grab costs).
    TRecordingStats RecordingStats() const;
    // Why the last operation failed, in words a person can act on.
    QString LastError() const { return lastError_; }

    // ---- the last recording's outcome, and the size the screen source records
    // The kind of failure behind LastError() when a recording could not start
    // or ended early; None after a start or a recording that went well.
    TRecordingFault LastFault() const { return lastFault_; }
    // Length of the picture of the running or the last recording in
    // milliseconds; after a fault, about what the kept file holds.
    qint64 RecordedMs() const { return RecordingStats().recordedMs; }
    // The last recording failed before its first picture: its file, which
    // would show nothing, is removed.
    bool RecordingNeverBegan() const { return recordingNeverBegan_; }
    // Size in physical pixels of the monitor that a screen recording copies
    // (ScreenRecordingMonitor), whatever the video source; empty when the
    // display cannot be opened (a screen recording's start then says why).
    // Through the portal: the size of what the desktop shares, once prepared.
    QSize ScreenRecordingSize() const;

    // ---- the sound of the last recording
    // A recording that asked for sound (AudioRecording) goes on without it when
    // its source is missing, does not open or goes away; this tells what the
    // file holds. Ready when OnRecordingCompleted arrives.
    struct TSoundReport {
        bool recordedThroughout = true; // sound from start to end, or none was asked for
        qint64 missingFromMs = 0;       // otherwise silent from this millisecond of the recording
                                        // on; 0: the source never opened (the file has no sound)
        QString reason;                 // why, in the sound server's words
        bool deviceNotFound = false;    // AudioDevice named no source: the server's default
                                        // source was recorded, or none when it has none
    };
    TSoundReport LastSoundReport() const;

    // ---- player
    QString PlayerFileName() const { return playerFileName_; }
    void setPlayerFileName(const QString &path) { playerFileName_ = path; }
    bool AutoStartPlayer() const { return autoStartPlayer_; }
    void setAutoStartPlayer(bool on) { autoStartPlayer_ = on; }
    double PlayerSpeedRatio() const { return playerSpeedRatio_; }
    void setPlayerSpeedRatio(double ratio);
    void setPlayerTrackBar(TDSTrackBar *bar);
    bool PlayerTrackBarSynchrone() const { return trackBarSynchrone_; }
    void setPlayerTrackBarSynchrone(bool on) { trackBarSynchrone_ = on; }

    // Opens PlayerFileName (and plays it when AutoStartPlayer is on). A missing
    // file opens nothing and raises nothing: false with LastError().
    bool OpenPlayer();
    bool RunPlayer();
    bool PausePlayer();
    // Stops the open file, which stays open; refused (false) when none is open.
    bool StopPlayer();
    bool isPlayerOpen() const;
    // Whether the picture is a native window: widgets over it then need native
    // windows of their own to be seen.
    static bool PlayerPictureIsNativeWindow();
    TPlayerState PlayerState() const;
    // Position and length of the open file in milliseconds; 0 when none is open.
    qint64 PlayerTimePosition() const;
    qint64 PlayerDuration() const;

signals:
    // Success: the screen is shared, startRecording() records it. Otherwise
    // LastFault() and LastError() say why (the user cancelled the desktop's
    // dialog, the desktop refused, no portal).
    void OnScreenRecordingPrepared(QObject *Sender, bool Success);
    // While preparing, the request went on to another step:
    // isScreenRecordingDesktopAsking() tells which kind.
    void OnScreenRecordingWaiting(QObject *Sender);
    void OnRecordingCompleted(QObject *Sender, const QString &FileName, bool Success);
    void OnPlayerEndOfStream(QObject *Sender);
    void OnClick(QObject *Sender);
    void OnDblClick(QObject *Sender);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    class Recorder; // the recording chain, see recorder_p.h
    class Player;   // the playback engine, see player_p.h
    friend class Recorder;
    friend class Player;

    Recorder &recorder();
    Player &player();

    QImage overlayPicture_;
    bool overlayEnabled_ = false;
    int overlayLeft_ = 0;
    int overlayTop_ = 0;
    bool overlayTransparent_ = false;
    QString fileNameFormat_ = QStringLiteral("yyyy-MM-dd hh_mm_ss");
    TAutoFileName autoFileName_ = fn_DateTime;
    QString filePrefix_;
    QString storagePath_;
    int audioDevice_ = 0;
    bool audioRecording_ = false;
    TVideoSource videoSource_ = vs_ScreenRecording;
    TRecordingMethod recordingMethod_ = rm_ASF;
    TASFProfileVersion asfProfile_ = apv_ProfileVersion_9;
    int asfVideoBitRate_ = 2000000;
    int screenMonitor_ = 0;
    bool screenCursor_ = true;
    bool screenLayered_ = false;
    bool screenClipboard_ = false;
    bool screenNonVisible_ = false;
    bool screenPortal_ = false;
    QString screenCastToken_;
    QString lastError_;
    TRecordingFault lastFault_ = TRecordingFault::None;
    bool recordingNeverBegan_ = false;

    QString playerFileName_;
    bool autoStartPlayer_ = true;
    double playerSpeedRatio_ = 1.0;
    bool trackBarSynchrone_ = true;

    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<Player> player_;
};
