/*
 * Builds the main window's fixed-geometry layout and runs its creation steps in a required order:
 * the setup parts, the sound box, the watermark preview, the session kind, and then the stop
 * paths. If a stop key cannot be registered, creation ends early with created_ false and the
 * program exits. The first show registers Ctrl+F7, starts tracking the window's screen and opens
 * the recordings folder. Every stop path ends in stopRecording(), which checks
 * recordingOrCountingDown() before it changes anything. Closing releases both hotkeys and shuts
 * the conversion queue down.
 */
#include "frmconverter.h"

#include "buildsettings.h"
#include "ffencoder.h"
#include "filelistbox.h"
#include "form1.h"
#include "globalhotkeys.h"
#include "hoverimage.h"
#include "installfolder.h"
#include "messages.h"
#include "placement.h"
#include "portalshortcuts.h"
#include "portalwindow.h"
#include "recordingtray.h"
#include "stopkeys.h"
#include "tvxapplication.h"
#include "videograbber.h"
#include "watermarkfiles.h"
#include "windowframe.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <clocale>
#include <cstdio>
#include <stdexcept>

namespace tvx::recorder {

namespace {

// The content box starts kContentTop pixels down, and Panel1 sits under it at 24 + 616 = 640,
// ending at 670, inside the 679-pixel client.
constexpr int kClientWidth = 1165;
constexpr int kClientHeight = 679;
constexpr int kContentTop = 24;

// The dynamic "panel" property lets the style sheet pick out these frames; ScrollBox1 clears it
// again.
QFrame *makePanel(QWidget *parent, const char *name, const QRect &geometry) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setProperty("panel", true);
    panel->setGeometry(geometry);
    return panel;
}

// adjustSize sizes the button to its caption first, so the move only places it and keeps its
// natural size.
QPushButton *makeFlatButton(QWidget *parent, const char *name, const QString &caption,
                            const QPoint &at) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setProperty("flat", true);
    button->setCursor(Qt::PointingHandCursor);
    button->adjustSize();
    button->move(at);
    return button;
}

// Returns the same pointer, so creating and naming a widget fit in one expression.
template <typename T> T *named(T *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

TfrmConverter::TfrmConverter(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmConverter"));
    setWindowTitle(
        QStringLiteral("Quorilo V1.1(%1)").arg(QString::fromUtf8(buildsettings::kWebAddress)));
    tvx::widgets::offerMinimiseAndClose(this);
    setFont(tvx::widgets::songtiFont());
    resize(kClientWidth, kClientHeight);
    // The layout must exist before FormCreate, which reads and hides these widgets.
    buildLayout();
    FormCreate();
}

TfrmConverter::~TfrmConverter() = default;

void TfrmConverter::buildLayout() {
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    // The content box; its left edge is set later by placeContentBox to follow the screen's width.
    ScrollBox1 =
        makePanel(client, "ScrollBox1", QRect(0, kContentTop, kContentWidth, kContentHeight));
    ScrollBox1->setProperty("panel", false);
    ScrollBox1->setFrameShape(QFrame::NoFrame);

    Panel4 = makePanel(ScrollBox1, "Panel4", QRect(0, 0, kContentWidth, 36));
    bsSkinSpeedButton5 =
        named(new QPushButton(QStringLiteral("关于软件"), Panel4), "bsSkinSpeedButton5");
    bsSkinSpeedButton5->setGeometry(800, 5, 90, 26);
    bsSkinSpeedButton4 =
        named(new QPushButton(QStringLiteral("常见问题"), Panel4), "bsSkinSpeedButton4");
    bsSkinSpeedButton4->setGeometry(900, 5, 90, 26);

    Panel8 = makePanel(ScrollBox1, "Panel8", QRect(6, 42, 230, 76));
    RadioButton2 = named(new QRadioButton(QStringLiteral("录电脑屏幕"), Panel8), "RadioButton2");
    RadioButton2->setGeometry(16, 10, 200, 24);
    RadioButton2->setChecked(true);
    RadioButton4 = named(new QRadioButton(QStringLiteral("摄像头录像"), Panel8), "RadioButton4");
    RadioButton4->setGeometry(16, 40, 200, 24);

    Panel7 = makePanel(ScrollBox1, "Panel7", QRect(6, 124, 230, 84));
    RadioButton3 = named(new QRadioButton(QStringLiteral("Mp4"), Panel7), "RadioButton3");
    RadioButton3->setGeometry(16, 10, 90, 24);
    RadioButton3->setChecked(true);
    RadioButton1 = named(new QRadioButton(QStringLiteral("ASF"), Panel7), "RadioButton1");
    RadioButton1->setGeometry(120, 10, 90, 24);
    bsSkinSpeedButton6 = makeFlatButton(Panel7, "bsSkinSpeedButton6",
                                        QStringLiteral("Mp4和ASF格式的区别？"), QPoint(14, 46));

    Panel9 = makePanel(ScrollBox1, "Panel9", QRect(6, 214, 230, 172));
    CheckBox1 = named(new QCheckBox(QStringLiteral("记录声音"), Panel9), "CheckBox1");
    CheckBox1->setGeometry(16, 10, 200, 24);
    CheckBox1->setChecked(true);
    ComboBox1 = named(new QComboBox(Panel9), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setGeometry(16, 40, 200, 26);
    Label8 = named(new QLabel(Panel9), "Label8");
    Label8->setGeometry(16, 70, 200, 40);
    Label8->setWordWrap(true);
    Label8->setStyleSheet(QStringLiteral("color: red;"));
    Label8->hide();
    bsSkinSpeedButton7 = makeFlatButton(Panel9, "bsSkinSpeedButton7",
                                        QStringLiteral("我录的怎么没有声音？"), QPoint(14, 114));
    bsSkinSpeedButton9 = makeFlatButton(Panel9, "bsSkinSpeedButton9",
                                        QStringLiteral("检测录音设备"), QPoint(14, 140));

    Panel10 = makePanel(ScrollBox1, "Panel10", QRect(6, 392, 230, 218));
    CheckBox2 = named(new QCheckBox(QStringLiteral("加水印"), Panel10), "CheckBox2");
    CheckBox2->setGeometry(16, 10, 200, 24);
    CheckBox2->setChecked(true);
    bsSkinSpeedButton8 =
        named(new QPushButton(QStringLiteral("点击添加自己水印"), Panel10), "bsSkinSpeedButton8");
    bsSkinSpeedButton8->setGeometry(16, 38, 198, 28);
    connect(bsSkinSpeedButton8, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton8Click);
    Image2 = named(new QLabel(Panel10), "Image2");
    Image2->setGeometry(8, 72, 214, 140);
    Image2->setAlignment(Qt::AlignCenter);

    Panel2 = makePanel(ScrollBox1, "Panel2", QRect(242, 42, 500, 470));
    Panel2Caption = named(new QLabel(QStringLiteral("准备"), Panel2), "Panel2Caption");
    Panel2Caption->setGeometry(0, 30, 500, 60);
    Panel2Caption->setAlignment(Qt::AlignCenter);
    Panel2Caption->setStyleSheet(QStringLiteral("color: red; font-weight: bold; font-size: 35px;"));
    // Normal and hover pictures, both 150 pixels, to match the 150 by 150 geometry.
    MYImage1 = new THoverImage(startPicture(150, false), startPicture(150, true),
                               QStringLiteral("开始录屏"), Panel2);
    MYImage1->setObjectName(QStringLiteral("MYImage1"));
    MYImage1->setGeometry(175, 120, 150, 150);
    Label1 = named(new QLabel(QStringLiteral("按ESC键停止录屏"), Panel2), "Label1");
    Label1->setGeometry(0, 300, 500, 40);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setStyleSheet(QStringLiteral("color: blue; font-weight: bold; font-size: 24px;"));
    Label2 = named(new QLabel(QStringLiteral("或Ctrl+F7停止录屏"), Panel2), "Label2");
    Label2->setGeometry(0, 344, 500, 30);
    Label2->setAlignment(Qt::AlignCenter);
    // Covers the area of Label1 and Label2 (300 to 374) and starts hidden; setupPortalShortcuts
    // swaps them in Wayland sessions.
    stopKeysLabel_ = named(new QLabel(Panel2), "stopKeysLabel");
    stopKeysLabel_->setGeometry(10, 300, 480, 74);
    stopKeysLabel_->setAlignment(Qt::AlignCenter);
    stopKeysLabel_->setWordWrap(true);
    stopKeysLabel_->setStyleSheet(
        QStringLiteral("color: blue; font-weight: bold; font-size: 16px;"));
    stopKeysLabel_->hide();
    v1 = named(new TVideoGrabber(Panel2), "v1");
    Button2 = named(new QPushButton(QStringLiteral("REC"), Panel2), "Button2");
    Button2->setGeometry(10, 420, 60, 26);

    Panel5 = makePanel(ScrollBox1, "Panel5", QRect(242, 518, 500, 92));
    Label3 = named(new QLabel(QStringLiteral("提示："), Panel5), "Label3");
    Label3->setGeometry(10, 6, 480, 46);
    Label3->setWordWrap(true);
    ps3 = named(new QProgressBar(Panel5), "ps3");
    ps3->setGeometry(10, 58, 480, 22);
    ps3->setRange(0, 100);
    ps3->setTextVisible(true);
    ps3->setFormat(QStringLiteral("%p%"));

    FileListBox1 = named(new TFileListBox(ScrollBox1), "FileListBox1");
    FileListBox1->setGeometry(748, 42, 247, 568);

    // A child of the client, not of the content box, so it does not move with placeContentBox.
    Panel1 = makePanel(client, "Panel1", QRect(0, kContentTop + kContentHeight, kClientWidth, 30));
    Panel3 = named(new QLabel(QStringLiteral("正在保存视频。。。。"), client), "Panel3");
    Panel3->setGeometry(400, 300, 300, 60);

    // Ticks once a second; while it is active, recordingOrCountingDown() counts a countdown as
    // running.
    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(1000);
}

QString TfrmConverter::loadWatermarkPreview() {
    try {
        // readPicture throws on failure before setPixmap runs, so the preview keeps its previous
        // picture and the caller gets the exception's text.
        Image2->setPixmap(readPicture(tvx::system::watermarkPicturePath()));
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromStdString(e.what());
    }
}

void TfrmConverter::bsSkinSpeedButton8Click() {
    // Created on first use with this window as owner, then reused on every later click.
    if (!Form1)
        Form1 = new TForm1(this);
    Form1->showModally();
}

// Stop paths come after the session kind is known, because registerHotKey and setupPortalShortcuts
// both depend on waylandSession_.
void TfrmConverter::FormCreate() {
    countdown_ = 3;
    setupConversion();
    setupRecording();
    setupHelp();
    fillAudioInputs(QStringLiteral("未检测到麦克风或耳机等录音设备，请插入录音设备"));
    // A missing watermark picture leaves the preview empty; recordings then carry none.
    loadWatermarkPreview();

    // The capture component is told the session kind and given the restore token saved in the
    // recorder's INI settings under kScreenCastTokenKey.
    waylandSession_ = tvx::system::TvxApplication::isWaylandSession();
    v1->setScreenRecordingThroughPortal(waylandSession_);
    v1->setScreenCastRestoreToken(
        QSettings(tvx::system::recorderSettingsPath(), QSettings::IniFormat)
            .value(kScreenCastTokenKey)
            .toString());
    // failStartup has already shown the message and queued the exit; the rest of setup is skipped
    // and created_ stays false.
    if (!setupStopPaths())
        return;

    ps3->setValue(0);
    // Qt paints every widget double-buffered; nothing to switch on.
    Button2->hide();
    Panel3->hide();
    v1->setGeometry(0, 0, 1, 1);

    // Numbers are written with "." and "," whatever the user's locale says.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    TFFEncoder::DisableFPUExceptions();

    FileListBox1->setMask(QStringLiteral("*.asf;*.avi;*.mp4"));
    setupRecordingsList();
    // Set only at the end, so created() is true only when every step above ran.
    created_ = true;
}

bool TfrmConverter::setupStopPaths() {
    // The way back where no stop key reaches us; it lives in the desktop's panel.
    tray_ = new tvx::system::RecordingTray(this);
    // The tray's stop request goes straight to stopRecording.
    connect(tray_, &tvx::system::RecordingTray::stopRequested, this, &TfrmConverter::stopRecording);
    hotkeys_ = new tvx::system::GlobalHotkeys(this);
    connect(hotkeys_, &tvx::system::GlobalHotkeys::hotKey, this, &TfrmConverter::WMHotKey);
    // Queued: the message waits in its own event loop, outside the hotkeys' reading.
    connect(hotkeys_, &tvx::system::GlobalHotkeys::hotKeyLost, this, &TfrmConverter::hotKeyLost,
            Qt::QueuedConnection);
    // Esc is registered at creation; Ctrl+F7 waits for the first show.
    if (!registerHotKey(QStringLiteral("MyHotKey321"), 0xC000, 0, tvx::system::VK_ESCAPE,
                        escHotKeyId_, QStringLiteral("注册ESC热键失败！软件不能启动！")))
        return false;
    setupPortalShortcuts();
    return true;
}

// Returns true without registering in Wayland sessions, leaving id as it was; otherwise a failed
// registration goes through failStartup and returns false.
bool TfrmConverter::registerHotKey(const QString &atomName, uint32_t atomToId, int modifiers,
                                   int vk, int &id, const QString &failureMessage) {
    // A Wayland desktop gives keys to no program that is not focused; there
    // the stop keys come from the desktop's shortcuts, the tray and --stop.
    if (waylandSession_)
        return true;
    // The id is the atom minus atomToId; for example, an atom of 0xC012 with atomToId 0xC000 gives
    // id 0x12, and with atomToId 0 the atom itself is the id.
    id = static_cast<int>(hotkeys_->globalAddAtom(atomName) - atomToId);
    if (hotkeys_->registerHotKey(id, modifiers, vk))
        return true;
    failStartup(failureMessage);
    return false;
}

void TfrmConverter::setupPortalShortcuts() {
    if (!waylandSession_)
        return;
    // The X11 keys do not reach the recorder here.
    Label1->hide();
    Label2->hide();
    stopKeysLabel_->show();
    portalShortcuts_ = new tvx::system::PortalShortcuts(this);
    connect(portalShortcuts_, &tvx::system::PortalShortcuts::changed, this,
            &TfrmConverter::showStopKeys);
    connect(portalShortcuts_, &tvx::system::PortalShortcuts::activated, this,
            &TfrmConverter::stopRecording);
    // Called once right after start so the label has text before any changed signal arrives.
    portalShortcuts_->start(QString::fromLatin1(kRecorderAppId),
                            QString::fromLatin1(kStopKeysSessionToken), stopShortcuts());
    showStopKeys();
}

void TfrmConverter::showStopKeys() {
    // Rebuilds the label from the portal's state, the triggers the desktop bound and whether a
    // tray exists, each time the portal reports a change.
    const tvx::system::PortalShortcuts::State state = portalShortcuts_->state();
    stopKeysLabel_->setText(stopKeysText(state, portalShortcuts_->boundTriggers(),
                                         QSystemTrayIcon::isSystemTrayAvailable()));
    // A desktop without the portal is common; a failing one is worth a line.
    if (state == tvx::system::PortalShortcuts::State::Failed)
        std::fprintf(stderr, "tvxrec: the desktop's stop keys are not available: %s\n",
                     qUtf8Printable(portalShortcuts_->reason()));
}

// QCoreApplication::exit does nothing while no event loop runs, so the exit is queued with a zero
// timer and takes effect once the loop starts.
void TfrmConverter::failStartup(const QString &message) {
    created_ = false;
    tvx::system::showMessageDialog(this, message);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
}

void TfrmConverter::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show; later shows after hiding do not register the key
    // again.
    if (!firstShowDone_) {
        firstShowDone_ = true;
        FormShow();
    }
}

void TfrmConverter::FormShow() {
    if (!registerHotKey(QStringLiteral("FACAI168A8"), 0, tvx::system::MOD_CONTROL,
                        tvx::system::VK_F7, ctrlF7HotKeyId_,
                        QStringLiteral("注册Ctrl+F7热键失败！软件不能启动！")))
        return;

    // windowHandle() exists only once the window is shown, so this connection has to wait for the
    // first show.
    connect(windowHandle(), &QWindow::screenChanged, this, &TfrmConverter::followScreen);
    followScreen(screen());
    Panel1->hide();

    const QString folder = tvx::system::recordingsFolder();
    // mkpath creates any missing parent folders and also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        tvx::system::showMessageDialog(this,
                                       QStringLiteral("没有权限，软件不能创建文件夹：") + folder);
        return;
    }
    FileListBox1->setDirectory(folder);
}

void TfrmConverter::followScreen(QScreen *screen) {
    // Drops the old screen's connection, so only the current screen's size changes reposition the
    // box; a null screen gets no connection but is still placed.
    disconnect(screenGeometry_);
    if (screen)
        screenGeometry_ =
            connect(screen, &QScreen::geometryChanged, this, &TfrmConverter::placeContentBox);
    placeContentBox();
}

void TfrmConverter::placeContentBox() {
    // Falls back to the primary screen when the window has none yet.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    ScrollBox1->move(contentBoxLeft(screen->geometry().width(), kContentWidth), kContentTop);
}

void TfrmConverter::closeEvent(QCloseEvent *event) {
    FormCloseQuery();
    // Cleanup always runs, and closing is never refused.
    event->accept();
}

void TfrmConverter::FormCloseQuery() {
    // Unregisters both ids as they stand, including in Wayland sessions where no registration took
    // place.
    hotkeys_->unregisterHotKey(escHotKeyId_);
    hotkeys_->unregisterHotKey(ctrlF7HotKeyId_);
    shutDownConversion();
}

void TfrmConverter::showAndRestore() {
    // Restoring keeps the window maximised when it was.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    tray_->hide();
    tvx::system::releaseMessages();
}

void TfrmConverter::WMHotKey(int modifiers, int vk) {
    // Esc passes with any modifiers; F7 passes only when Control is the sole modifier.
    if (vk != tvx::system::VK_ESCAPE &&
        !(modifiers == tvx::system::MOD_CONTROL && vk == tvx::system::VK_F7))
        return;
    // Unlike the other ways to stop, the keys also bring back the window when
    // nothing runs, and set the caption a stopped upgrade may have left.
    if (!stopRecording()) {
        Panel2Caption->setText(QStringLiteral("准备"));
        showAndRestore();
    }
}

bool TfrmConverter::recordingOrCountingDown() const {
    // Timer1 is the countdown, startPause_ the pause after "开始", and the last two cover a
    // recording and the desktop's screen-sharing step.
    return Timer1->isActive() || startPause_->isActive() || v1->isRecording() ||
           v1->isPreparingScreenRecording();
}

bool TfrmConverter::stopRecording() {
    if (!recordingOrCountingDown())
        return false;
    // The countdown is stopped first, so no recording can start after the grabber is told to stop.
    stopCountdown();
    Panel2Caption->setText(QStringLiteral("准备"));
    showAndRestore();
    v1->stop();
    // A request to the desktop that was given up is over.
    showDesktopWait();
    return true;
}

bool TfrmConverter::showIfIdle() {
    // Refuses while anything runs, so a second start cannot pull the window up during a recording.
    if (recordingOrCountingDown())
        return false;
    showAndRestore();
    return true;
}

QString TfrmConverter::busyText() const {
    // Without portal shortcuts (sessions other than Wayland), it reports NotOffered with no bound
    // keys.
    return busyRecorderText(portalShortcuts_ ? portalShortcuts_->state()
                                             : tvx::system::PortalShortcuts::State::NotOffered,
                            portalShortcuts_ ? portalShortcuts_->boundTriggers() : QStringList(),
                            QSystemTrayIcon::isSystemTrayAvailable());
}

void TfrmConverter::hotKeyLost(int, int vk) {
    // Any key other than Esc is reported as Ctrl+F7, since those are the only two registered.
    const QString key =
        vk == tvx::system::VK_ESCAPE ? QStringLiteral("ESC") : QStringLiteral("Ctrl+F7");
    tvx::system::showMessageDialog(
        this, QStringLiteral("键盘设置改变后，%1热键已失效，按%1键不能停止录屏。"
                             "请恢复键盘设置，或关闭占用该键的程序后重新启动软件。")
                  .arg(key));
}

} // namespace tvx::recorder
