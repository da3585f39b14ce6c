// One recording: the sound box, the countdown, the capture settings and the
// handling of the finished file.
#include "frmconverter.h"

#include "filelistbox.h"
#include "hoverimage.h"
#include "installfolder.h"
#include "messages.h"
#include "placement.h"
#include "portalwindow.h"
#include "recordingfaults.h"
#include "recordingtray.h"
#include "rvmicrophone.h"
#include "videograbber.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>

#include <utility>

namespace tvx::recorder {

namespace {

constexpr int kCountdownStart = 3;
// The pause after showing "开始", so that the user sees it before the window goes.
constexpr int kStartPauseMs = 500;
constexpr int kASFVideoBitRate = 20000000;

} // namespace

void TfrmConverter::setupRecording() {
    RVMicrophone1 = new TRVMicrophone(this);
    connect(MYImage1, &THoverImage::clicked, this, &TfrmConverter::MYImage1Click);
    connect(Timer1, &QTimer::timeout, this, &TfrmConverter::Timer1Timer);
    startPause_ = new QTimer(this);
    startPause_->setSingleShot(true);
    startPause_->setInterval(kStartPauseMs);
    connect(startPause_, &QTimer::timeout, this, [this] {
        countdown_ = kCountdownStart;
        Button2Click();
    });
    connect(Button2, &QPushButton::clicked, this, &TfrmConverter::Button2Click);
    connect(v1, &TVideoGrabber::OnRecordingCompleted, this, &TfrmConverter::v1RecordingCompleted);
    connect(v1, &TVideoGrabber::OnScreenRecordingPrepared, this,
            &TfrmConverter::v1ScreenRecordingPrepared);
    connect(v1, &TVideoGrabber::OnScreenRecordingWaiting, this,
            &TfrmConverter::v1ScreenRecordingWaiting);
    portalWindow_ = std::make_unique<tvx::portal::PortalWindow>();
    desktopWaitLabel_ = new QLabel(Panel2);
    desktopWaitLabel_->setObjectName(QStringLiteral("desktopWaitLabel"));
    desktopWaitLabel_->setGeometry(10, 378, 480, 40);
    desktopWaitLabel_->setAlignment(Qt::AlignCenter);
    desktopWaitLabel_->setWordWrap(true);
    desktopWaitLabel_->setStyleSheet(QStringLiteral("color: #b05000; font-size: 14px;"));
    desktopWaitLabel_->hide();
    // Esc in this window gives a request to the desktop up: where the
    // recorder holds no stop keys, it is the key that reaches it. Only then:
    // otherwise the key is the window's controls'.
    giveUpKey_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    giveUpKey_->setEnabled(false);
    connect(giveUpKey_, &QShortcut::activated, this, &TfrmConverter::stopRecording);
    connect(bsSkinSpeedButton9, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton9Click);
}

void TfrmConverter::fillAudioInputs(const QString &warningText) {
    ComboBox1->clear();
    ComboBox1->setEditText(QString());
    const int count = RVMicrophone1->GetAudioInputDevicesCount();
    bool microphone = false;
    for (int i = 0; i < count; ++i) {
        ComboBox1->addItem(RVMicrophone1->GetAudioInputDeviceName(i));
        microphone = microphone || !RVMicrophone1->IsOutputMonitor(i);
    }
    if (count > 0)
        ComboBox1->setCurrentIndex(0);
    CheckBox1->setChecked(!ComboBox1->currentText().isEmpty());
    // Every output brings a monitor, so an empty list is rare: the warning says
    // that no microphone is there, while a monitor stays selectable for
    // recording what plays.
    if (microphone) {
        Label8->hide();
    } else {
        Label8->setText(warningText);
        Label8->show();
    }
}

void TfrmConverter::bsSkinSpeedButton9Click() {
    fillAudioInputs(QStringLiteral("未发现麦克风或耳机等录音设备，请插入录音设备"));
    tvx::system::showMessageBox(this, QStringLiteral("检测完成！"));
}

void TfrmConverter::MYImage1Click() {
    // While the desktop is asked to share the screen, a click gives up rather
    // than asking again: the desktop's dialog goes, and nothing records.
    if (v1->isPreparingScreenRecording()) {
        stopRecording();
        return;
    }
    // From "开始" to the end of the recording only a stop key acts; a click
    // that reaches the hidden window must not start a countdown behind it.
    if (startPause_->isActive() || v1->isRecording())
        return;
    if (conversionUnderWay()) {
        tvx::system::showMessageDialog(this, QStringLiteral("正在转码，等转码完成在点击录制。"));
        return;
    }
    // Where the desktop shares the screen only when asked, it asks now, with
    // our windows still shown, and the countdown follows its answer.
    // Its dialog belongs to this window, which it then stays over.
    if (RadioButton2->isChecked() && v1->ScreenRecordingThroughPortal()) {
        v1->prepareScreenRecording(portalWindow_->handleFor(windowHandle()));
        showDesktopWait();
        return;
    }
    startCountdown();
}

void TfrmConverter::startCountdown() {
    countdown_ = kCountdownStart;
    Panel2Caption->setText(QString::number(countdown_));
    Timer1->start();
}

void TfrmConverter::v1ScreenRecordingWaiting(QObject *) {
    showDesktopWait();
}

void TfrmConverter::showDesktopWait() {
    desktopWaitLabel_->setVisible(v1->isPreparingScreenRecording());
    giveUpKey_->setEnabled(v1->isPreparingScreenRecording());
    desktopWaitLabel_->setText(
        v1->isScreenRecordingDesktopAsking()
            ? QStringLiteral("桌面正在询问是否允许录制屏幕，请在桌面弹出的对话框中选择。"
                             "点击上面的图片或按 Esc 键可以放弃。")
            : QStringLiteral("正在等待桌面回应录制屏幕的请求…… "
                             "点击上面的图片或按 Esc 键可以放弃。"));
}

void TfrmConverter::v1ScreenRecordingPrepared(QObject *, bool Success) {
    showDesktopWait();
    if (Success) {
        QSettings(tvx::system::recorderSettingsPath(), QSettings::IniFormat)
            .setValue(kScreenCastTokenKey, v1->ScreenCastRestoreToken());
        startCountdown();
        return;
    }
    Panel2Caption->setText(QStringLiteral("准备"));
    tvx::system::showMessageBox(this, recordingStartFailedText(v1->LastFault(), v1->LastError()),
                                QStringLiteral("提示"), QMessageBox::Warning);
}

void TfrmConverter::Timer1Timer() {
    --countdown_;
    Panel2Caption->setText(QString::number(countdown_));
    if (countdown_ != 0)
        return;
    Timer1->stop();
    Panel2Caption->setText(QStringLiteral("开始"));
    // On a timer, so that the caption is painted and Esc or Ctrl+F7 still
    // cancels the start during the pause.
    startPause_->start();
}

void TfrmConverter::stopCountdown() {
    Timer1->stop();
    startPause_->stop();
}

void TfrmConverter::hideForRecording() {
    closePlayerWindow();
    // No window of the recorder may appear in the recording, and an unmapped
    // window has no taskbar entry.
    tvx::system::holdMessages();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            w->hide();
    }
    tray_->show();
}

void TfrmConverter::Button2Click() {
    // A desktop sends the shared screen only when it changes: what it sent
    // before the windows go shows them, and the next picture will not.
    v1->forgetSharedScreenPictures();
    hideForRecording();

    // The frame is in the monitor's physical pixels, whatever Qt's scaling says.
    const QSize screen = v1->ScreenRecordingSize();
    const bool watermark = CheckBox2->isChecked();
    const QImage picture = watermark ? Image2->pixmap().toImage() : QImage();
    const WatermarkPosition at =
        watermarkPosition(screen.width(), screen.height(), picture.width(), picture.height());
    v1->setOverlayPicture(picture);
    v1->setImageOverlay_LeftLocation(at.left);
    v1->setImageOverlay_TopLocation(at.top);
    v1->setImageOverlay_Transparent(true);
    v1->enableOverlay(0, watermark);

    v1->setAutoFileNameDateTimeFormat(QStringLiteral("yyyy-MM-dd hh_mm_ss"));
    v1->setAutoFileName(fn_DateTime);
    v1->setAutoFilePrefix(QString());
    v1->setStoragePath(tvx::system::recordingsFolder());

    const QString device = ComboBox1->currentText();
    if (!device.isEmpty()) {
        v1->setAudioDevice(v1->findAudioDevice(device));
        v1->setAudioRecording(CheckBox1->isChecked());
    } else {
        v1->setAudioRecording(false);
    }

    v1->setVideoSource(RadioButton2->isChecked() ? vs_ScreenRecording : vs_VideoCaptureDevice);
    v1->setRecordingMethod(rm_ASF);
    v1->setASFProfileVersion(apv_ProfileVersion_9);
    v1->setASFVideoBitRate(kASFVideoBitRate);
    if (!v1->startRecording()) {
        // Nothing records: back to ready at once, and say why.
        Panel2Caption->setText(QStringLiteral("准备"));
        showAndRestore();
        tvx::system::showMessageBox(this,
                                    recordingStartFailedText(v1->LastFault(), v1->LastError()),
                                    QStringLiteral("提示"), QMessageBox::Warning);
        return;
    }
    if (RadioButton3->isChecked() && !upgradeBegun_)
        startLiveConversion();
}

void TfrmConverter::v1RecordingCompleted(QObject *, const QString &FileName, bool Success) {
    Timer1->stop();
    showAndRestore();
    takeFinishedRecording(FileName, Success);
    // Last, so that the conversion does not wait while the user reads this.
    tellSoundGaps();
}

void TfrmConverter::takeFinishedRecording(const QString &FileName, bool Success) {
    if (!Success) {
        abandonLiveConversion();
        reportRecordingFault();
        return;
    }

    FileListBox1->Update();
    if (FileListBox1->count() == 0) {
        abandonLiveConversion();
        tvx::system::showMessageBox(
            this, QStringLiteral("检测到您的电脑系统没有安装Windows Media "
                                 "Player，请点击上边按钮【常见问题】，查看如何安装！！"));
        return;
    }
    const bool stoppedForUpgrade = std::exchange(recordingStoppedForUpgrade_, false);
    if (!RadioButton3->isChecked() || upgradeBegun_ || stoppedForUpgrade) {
        abandonLiveConversion();
        return;
    }
    if (!finishLiveConversion())
        convertFile(FileName);
}

void TfrmConverter::reportRecordingFault() {
    // The file keeps what was recorded up to the fault: list it, convert nothing.
    // A recording that failed before its first picture left no file.
    Panel2Caption->setText(QStringLiteral("准备"));
    FileListBox1->Update();
    tvx::system::showMessageBox(
        this,
        v1->RecordingNeverBegan()
            ? recordingStartFailedText(v1->LastFault(), v1->LastError())
            : recordingFaultText(v1->LastFault(), v1->RecordedMs(), v1->LastError()),
        QStringLiteral("提示"), QMessageBox::Warning);
}

void TfrmConverter::tellSoundGaps() {
    const TVideoGrabber::TSoundReport sound = v1->LastSoundReport();
    const QString device = ComboBox1->currentText();
    const bool opened = sound.recordedThroughout || sound.missingFromMs > 0;
    QString text;
    if (sound.deviceNotFound)
        text = QStringLiteral("没有找到录音设备“%1”，").arg(device) +
               (opened ? QStringLiteral("本次录制使用了系统默认的录音设备。")
                       : QStringLiteral("本次录制没有声音。"));
    else if (!opened)
        text = QStringLiteral("录音设备“%1”无法打开，本次录制没有声音。").arg(device);
    if (!sound.recordedThroughout && sound.missingFromMs > 0) {
        const qint64 seconds = sound.missingFromMs / 1000;
        text += QStringLiteral("录音设备在录制到 %1:%2 时断开，之后的声音为静音。")
                    .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                    .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    if (text.isEmpty())
        return;
    // The server's own words are for whoever runs the recorder from a terminal.
    if (!sound.reason.isEmpty())
        qWarning("tvxrec: sound: %s", qUtf8Printable(sound.reason));
    tvx::system::showMessageBox(this, text + QStringLiteral("请点击【检测录音设备】更新设备列表。"),
                                QStringLiteral("提示"), QMessageBox::Warning);
}

void TfrmConverter::convertFile(const QString &path) {
    OpenDialog1.FileName = path;
    try {
        btnAddClick();
    } catch (...) {
        btnStartClick();
        throw;
    }
    btnStartClick();
}

} // namespace tvx::recorder
