#pragma once

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QShortcut;
class QTimer;
class TauAutoUpgrader;
class TFFDecoder;
class TFFEncoder;
class TFFLogger;
class TFileListBox;
class QScreen;
class TRVMicrophone;
class TVideoGrabber;
namespace tvx::system {
class GlobalHotkeys;
class PortalShortcuts;
class RecordingTray;
} // namespace tvx::system
namespace tvx::portal {
class PortalWindow;
}

namespace tvx::recorder {

class TFormAbout;
class TForm1;
class THoverImage;

// The recorder's main window. Its handlers read controls and call components;
// the implementation is split by concern:
//   frmconverter.cpp            layout, creation, first show, close, the ways to stop
//   frmconverter_recording.cpp  sound box, countdown, recording and its completion
//   frmconverter_conversion.cpp conversion queue and encoder events
//   frmconverter_list.cpp       recordings list and its file actions
//   frmconverter_help.cpp       about window, help links, format box, upgrades
class TfrmConverter : public QMainWindow {
    Q_OBJECT
public:
    // Width and height of the content box.
    static constexpr int kContentWidth = 1001;
    static constexpr int kContentHeight = 616;
    // The setting that keeps the desktop's token for sharing the screen.
    static constexpr const char *kScreenCastTokenKey = "screenCast/restoreToken";

    explicit TfrmConverter(QWidget *parent = nullptr);
    ~TfrmConverter() override;

    // False when creation could not complete (a hotkey could not be
    // registered): the program must end.
    bool created() const { return created_; }

    // Reloads the watermark preview from the watermark picture; returns what
    // went wrong, empty when it loaded. A failure keeps the previous picture.
    QString loadWatermarkPreview();

    int countdownCounter() const { return countdown_; }
    // From the begin of an upgrade until it ends without installing.
    bool upgradeBegun() const { return upgradeBegun_; }
    // A countdown, the desktop's screen-sharing step or a recording runs.
    bool recordingOrCountingDown() const;
    // The upgrade component; the program restarts through it after its end.
    TauAutoUpgrader *upgrader() const { return Auto0; }

public slots:
    // The hotkey message (the X11 keys): modifiers and virtual key of the key
    // pressed. Esc and Ctrl+F7 stop through stopRecording(), and bring the
    // window back also when nothing runs.
    void WMHotKey(int modifiers, int vk);
    // A stop key no longer reaches the recorder (a keyboard remap): the user
    // is told, since a recording could then not be stopped with it.
    void hotKeyLost(int modifiers, int vk);
    // Every way to stop ends here: the X11 keys (WMHotKey), the desktop's
    // keys (the shortcuts portal), the tray's "停止录制" and tvxrec --stop.
    // Ends a countdown or a recording, whichever runs, with the caption
    // "准备" and the window back; the finished file's handling follows
    // (v1RecordingCompleted). Returns false, changing nothing, when neither
    // runs. Closing the window (the end of the program, as on SIGTERM) ends a
    // recording by the capture component's teardown instead: the file is
    // finished and kept, and nothing else follows.
    bool stopRecording();
    // A second start of the recorder in a Wayland session: brings the window
    // back when nothing records or counts down; returns false otherwise.
    bool showIfIdle();
    // What that second start says while this one records: how to stop it.
    QString busyText() const;

    // ---- conversion queue (frmconverter_conversion.cpp)
    // Adds the pending source file (OpenDialog1.FileName) as the only task;
    // throws, with what to do, while a task still runs.
    void btnAddClick();
    // Starts the queued task, if any.
    void btnStartClick();
    // The encoder's events.
    void FFEncoderProgress(int taskIndex, double fps, qint64 outputBytes, qint64 positionUs,
                           qint64 totalDurationUs);
    void FFEncoderTerminate(int taskIndex, bool finished, bool error, const QString &errorText);
    // The events of the conversion that follows an "Mp4" recording as it is
    // written.
    void liveEncoderProgress(int taskIndex, double fps, qint64 outputBytes, qint64 positionUs,
                             qint64 totalDurationUs);
    void liveEncoderTerminate(int taskIndex, bool finished, bool error, const QString &errorText);

public:
    // Hands a file to the conversion queue as a recording or the recordings
    // list does: pending source name, add, then start also when add throws
    // (the error then goes on to the caller).
    void convertFile(const QString &path);
    // From the start of a conversion task to the report of its end.
    bool conversionUnderWay() const { return conversionUnderWay_; }
    // True while a running conversion reads or writes this file.
    bool conversionHoldsFile(const QString &path) const;

    // ---- recording (frmconverter_recording.cpp)
    // Clicking the start picture: refused while a conversion is under way,
    // otherwise the countdown begins; while the desktop is asked to share the
    // screen, gives the request up.
    void MYImage1Click();
    void Timer1Timer();
    // Recording start; only the countdown calls it.
    void Button2Click();
    void v1RecordingCompleted(QObject *Sender, const QString &FileName, bool Success);
    // The desktop shared the screen (the countdown begins) or did not (back
    // to ready, and why).
    void v1ScreenRecordingPrepared(QObject *Sender, bool Success);
    // The request to share the screen went on to another step.
    void v1ScreenRecordingWaiting(QObject *Sender);
    // 检测录音设备
    void bsSkinSpeedButton9Click();

    // 点击添加自己水印: the watermark maker, created on first use and kept.
    void bsSkinSpeedButton8Click();

    // ---- recordings list (frmconverter_list.cpp)
    // Plays the selected file in the player window, modally.
    void FileListBox1DblClick();
    void N4Click();   // 播放
    void N10Click();  // 打开文件夹
    void N13Click();  // 重命名
    void N6Click();   // 删除
    void N8Click();   // 全部删除
    void MP41Click(); // ASF格式转MP4
    void N2Click();   // 刷新

    // ---- about window, help links, upgrades (frmconverter_help.cpp)
    void bsSkinSpeedButton5Click(); // 关于软件
    // 常见问题 and 我录的怎么没有声音？: the FAQ page in the browser.
    void bsSkinSpeedButton4Click();
    void bsSkinSpeedButton6Click(); // Mp4和ASF格式的区别？
    // An upgrade begins: no recording is converted until it ends without
    // installing, and a running one ends and is never converted.
    void Auto0BeginUpgrade(QObject *Sender, const QString &UpgradeMsg, const QStringList &Files,
                           bool &CanUpgrade);
    // The new program file is in place: the window closes and the program ends.
    void Auto0EndUpgrade(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    // The content box is centred on the window's screen: at the first show,
    // and again whenever that screen's size changes or the window moves to
    // another screen, so that nothing lies past the screen's edge.
    void followScreen(QScreen *screen);
    void placeContentBox();
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    // The tray's icon, the X11 keys (Esc now, Ctrl+F7 at the first show) and
    // the desktop's keys, each wired to stopRecording(); false when a key
    // cannot be had (the program then ends).
    bool setupStopPaths();
    bool registerHotKey(const QString &atomName, uint32_t atomToId, int modifiers, int vk, int &id,
                        const QString &failureMessage);
    // In a Wayland session: the stop keys through the desktop's portal, and
    // the line that says which keys the desktop bound.
    void setupPortalShortcuts();
    void showStopKeys();
    void failStartup(const QString &message);
    void startCountdown();
    // The ready panel's line while the desktop is asked to share the screen;
    // hidden otherwise.
    void showDesktopWait();
    void setupRecording();
    void setupHelp();
    // The recordings list's hint, pop-up menu and double-click.
    void setupRecordingsList();
    // Closes the player window, if one is open, as its "退出" does.
    void closePlayerWindow();
    // Fills the sound box from the audio inputs; warningText shows when none of
    // them is a microphone.
    void fillAudioInputs(const QString &warningText);
    // Ends a countdown, also in the pause after "开始": no recording starts.
    void stopCountdown();
    // Shows the main window again (it is hidden while recording), restores it
    // when minimised, and lets messages held meanwhile appear.
    void showAndRestore();
    // Closes the player window and hides every window of the recorder for a
    // recording; messages wait.
    void hideForRecording();
    // What becomes of a recording that has ended: listed, converted, or
    // reported as a fault.
    void takeFinishedRecording(const QString &fileName, bool success);
    // A recording ended by a fault: its message, and the kept file in the list.
    void reportRecordingFault();
    // After a recording: tells the user when its sound is missing in part or
    // whole, or came from another device than the one shown.
    void tellSoundGaps();

    // ---- controls, named as on the form
    QFrame *ScrollBox1 = nullptr;
    QFrame *Panel4 = nullptr;
    QPushButton *bsSkinSpeedButton5 = nullptr; // 关于软件
    QPushButton *bsSkinSpeedButton4 = nullptr; // 常见问题
    QFrame *Panel8 = nullptr;
    QRadioButton *RadioButton2 = nullptr;
    QRadioButton *RadioButton4 = nullptr;
    QFrame *Panel7 = nullptr;
    QRadioButton *RadioButton3 = nullptr;
    QRadioButton *RadioButton1 = nullptr;
    QPushButton *bsSkinSpeedButton6 = nullptr; // Mp4和ASF格式的区别？
    QFrame *Panel9 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QLabel *Label8 = nullptr;
    QPushButton *bsSkinSpeedButton7 = nullptr; // 我录的怎么没有声音？
    QPushButton *bsSkinSpeedButton9 = nullptr; // 检测录音设备
    QFrame *Panel10 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QPushButton *bsSkinSpeedButton8 = nullptr; // 点击添加自己水印
    QLabel *Image2 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *Panel2Caption = nullptr; // the ready panel's caption
    THoverImage *MYImage1 = nullptr;
    QLabel *Label1 = nullptr; // 按ESC键停止录屏
    QLabel *Label2 = nullptr; // 或Ctrl+F7停止录屏
    // In their place in a Wayland session: the keys the desktop bound, or how
    // to stop otherwise.
    QLabel *stopKeysLabel_ = nullptr;
    // While the desktop is asked to share the screen: that it is, and how to
    // give up.
    QLabel *desktopWaitLabel_ = nullptr;
    QShortcut *giveUpKey_ = nullptr; // Esc, while the desktop is asked
    TVideoGrabber *v1 = nullptr;
    QPushButton *Button2 = nullptr; // REC, hidden
    QFrame *Panel5 = nullptr;
    QLabel *Label3 = nullptr;
    QProgressBar *ps3 = nullptr;
    TFileListBox *FileListBox1 = nullptr;
    QMenu *PopupMenu2 = nullptr; // the recordings list's pop-up menu
    QFrame *Panel1 = nullptr;    // converter panel, never shown
    QLabel *Panel3 = nullptr;    // 正在保存视频。。。。, never shown
    QTimer *Timer1 = nullptr;
    TRVMicrophone *RVMicrophone1 = nullptr;
    TForm1 *Form1 = nullptr; // the watermark maker
    TauAutoUpgrader *Auto0 = nullptr;
    TFormAbout *FormAbout = nullptr; // created on first use

    // The pending source file name of the conversion queue; no dialog is shown.
    struct {
        QString FileName;
    } OpenDialog1;

    // ---- conversion queue (frmconverter_conversion.cpp)
    void setupConversion();
    void shutDownConversion();
    // A finished task: gauge and text, the source deleted, the list re-read.
    void conversionFinished(const QString &source);
    // The recording that has just started is converted as it is written,
    // at a priority below the recording's, so that at its end only the last
    // seconds remain.
    void startLiveConversion();
    // The recording ended well: the live conversion goes on with what is
    // left, as the conversion under way. False when it failed or never
    // started: the finished file is then converted from its start.
    bool finishLiveConversion();
    // The recording is not converted: the live conversion stops and removes
    // its output.
    void abandonLiveConversion();
    TFFEncoder *FFEncoder = nullptr;
    TFFEncoder *FFLiveEncoder = nullptr;
    enum class LiveConversion { None, Recording, AfterStop, Failed };
    LiveConversion liveConversion_ = LiveConversion::None;
    qint64 livePositionUs_ = 0; // where the live conversion stood at its last report
    TFFDecoder *FFDecoder = nullptr;
    TFFLogger *FFLogger = nullptr;

    // ---- state
    tvx::system::GlobalHotkeys *hotkeys_ = nullptr;
    tvx::system::PortalShortcuts *portalShortcuts_ = nullptr; // Wayland sessions only
    tvx::system::RecordingTray *tray_ =
        nullptr; // shown while the windows are hidden for a recording
    // This window named to the desktop as the parent of its dialog.
    std::unique_ptr<tvx::portal::PortalWindow> portalWindow_;
    int escHotKeyId_ = 0;
    int ctrlF7HotKeyId_ = 0;
    int countdown_ = 3;
    QTimer *startPause_ = nullptr; // the pause after "开始", single shot
    bool upgradeBegun_ = false;
    bool recordingStoppedForUpgrade_ = false;
    bool created_ = false;
    bool firstShowDone_ = false;
    QMetaObject::Connection screenGeometry_; // the window's screen's size changes
    bool conversionUnderWay_ = false;
    bool waylandSession_ = false; // the screen and the stop keys come from the desktop's portals
};

} // namespace tvx::recorder
