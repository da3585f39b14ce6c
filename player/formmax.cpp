/*
 * Builds and runs a frameless full-screen window that plays one video file in vv1, with a panel
 * holding a track bar and buttons that a click on the picture pauses and shows. The global FormMAX
 * points to the one window: play() creates it when empty, writes the path into Edit1 and shows it.
 * Every non-spontaneous show runs FormShow, which sizes the window to its screen, places the panel
 * and opens the file named in Edit1. PlayingFlag is shared by the whole program and records
 * whether the last toggle left the video running; vv1Click reads it to choose between pausing and
 * resuming. Closing clears FormMAX, schedules deletion and emits closed, which ends ShowModal's
 * local event loop.
 */
#include "formmax.h"

#include "filedialog.h"
#include "popupmenu.h"
#include "trackbar.h"
#include "videograbber.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tvx::player {

// Held as a QPointer, so it empties by itself when the window is destroyed; closeEvent and the
// destructor also clear it.
QPointer<TFormMAX> FormMAX;
// 1 means running and 0 means paused with the panel shown; FormCreate, FormShow, Button1Click,
// db1Change and Button7Click set it back to 1, and vv1Click toggles it.
int PlayingFlag = 1;

namespace {

// The panel is fixed at this width and centred by placePanel: on a 1920-pixel-wide window its x is
// (1920 - 640) / 2 = 640, and on a window narrower than 640 the x goes negative.
constexpr int kPanelWidth = 640;
// Gap between the panel and the bottom edge of the screen.
constexpr int kPanelBottomGap = 30;
constexpr QRgb kPanelBlue = qRgb(25, 96, 171);
constexpr QRgb kPanelDark = qRgb(8, 32, 64);
// Height of the dark bottom band in the 113-pixel tile, so rows 101 to 112 are dark and the blue
// part lies above them.
constexpr int kPanelDarkBand = 12;

// The panel's tile: blue with a dark line at the top and a dark band at the bottom.
QPixmap panelPicture() {
    // The tile's height becomes the panel's fixed height in FormShow, and as a window brush the
    // 24-pixel-wide tile repeats across the panel's width.
    QImage tile(24, 113, QImage::Format_RGB32);
    tile.fill(kPanelBlue);
    QPainter painter(&tile);
    painter.setPen(QColor(kPanelDark));
    painter.drawLine(0, 0, tile.width() - 1, 0);
    painter.fillRect(0, tile.height() - kPanelDarkBand, tile.width(), kPanelDarkBand,
                     QColor(kPanelDark));
    // Painting ends before the image is converted, so the painter no longer works on the image.
    painter.end();
    return QPixmap::fromImage(tile);
}

// Buttons take no focus, so clicking one leaves keyboard focus where it was.
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption) {
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumSize(88, 34);
    return button;
}

} // namespace

// The window is a frameless top-level child of owner, so the owner destroys it unless it has
// already deleted itself on closing.
TFormMAX::TFormMAX(QWidget *owner, Program program)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint), program_(program) {
    setObjectName(QStringLiteral("FormMAX"));
    setWindowTitle(QStringLiteral("FormMAX"));
    buildLayout();
    FormCreate();
}

// Clears the shared pointer only when it still names this window, so destroying an old window
// never empties the pointer to a newer one.
TFormMAX::~TFormMAX() {
    if (FormMAX == this)
        FormMAX = nullptr;
}

void TFormMAX::buildLayout() {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    // The custom context menu policy routes right-clicks on the picture to the lambda further
    // down, which pops PopupMenu1 up at the clicked point mapped to global coordinates.
    vv1 = new TVideoGrabber(this);
    vv1->setObjectName(QStringLiteral("vv1"));
    vv1->setAccessibleName(QStringLiteral("视频画面"));
    vv1->setPalette(black);
    vv1->setAutoFillBackground(true);
    vv1->setPlayerSpeedRatio(1);
    vv1->setContextMenuPolicy(Qt::CustomContextMenu);

    Image1 = panelPicture();

    panel2 = new QFrame(this);
    panel2->setObjectName(QStringLiteral("panel2"));
    panel2->setFrameShape(QFrame::NoFrame);
    if (TVideoGrabber::PlayerPictureIsNativeWindow())
        panel2->setAttribute(Qt::WA_NativeWindow);
    panel2->setFixedWidth(kPanelWidth);
    auto *column = new QVBoxLayout(panel2);
    column->setContentsMargins(16, 10, 16, 14);
    column->setSpacing(8);
    db1 = new TDSTrackBar(panel2);
    db1->setObjectName(QStringLiteral("db1"));
    column->addWidget(db1);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    column->addLayout(row);
    column->addStretch();
    Button2 = makeButton(panel2, "Button2", QStringLiteral("停止"));
    Button1 = makeButton(panel2, "Button1", QStringLiteral("播放"));
    Button3 = makeButton(panel2, "Button3", QStringLiteral("暂停"));
    Button8 = makeButton(panel2, "Button8", QStringLiteral("隐藏"));
    // Button7 exists only for Program::Player; for Recorder it stays null, and both the loop below
    // and the connect further down check for that.
    if (program_ == Program::Player)
        Button7 = makeButton(panel2, "Button7", QStringLiteral("打开"));
    Button9 = makeButton(panel2, "Button9", QStringLiteral("退出"));
    row->addStretch();
    // Adds the buttons left to right in this order between two stretches, which centre the row; a
    // null Button7 is skipped.
    for (QPushButton *button : {Button2, Button1, Button3, Button8, Button7, Button9}) {
        if (button)
            row->addWidget(button);
    }
    row->addStretch();
    if (program_ == Program::Player)
        panel2->setStyleSheet(QStringLiteral(
            "QPushButton { font-family: Tahoma; font-size: 14px; font-weight: bold; }"));

    // Edit1 is never shown; it only carries the path that FormShow hands to vv1 and that
    // Button7Click replaces.
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    Edit1->hide();

    Op1 = new TFileDialog(this);
    Op1->setObjectName(QStringLiteral("Op1"));
    Op1->setFileMode(QFileDialog::ExistingFile);
    Op1->setAcceptMode(QFileDialog::AcceptOpen);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // tvxplay's captions are in lower case.
    const auto caption = [this](const char *text) {
        return program_ == Program::Player ? QString::fromLatin1(text).toLower()
                                           : QString::fromLatin1(text);
    };
    // Each menu item calls the same slot as its button, so Play, Pause, Stop and Exit act as
    // Button1, Button3, Button2 and Button9; only the captions are lowered, the object names keep
    // their case.
    fillPopupMenu(*PopupMenu1, {{"Play", caption("Play"), [this] { Button1Click(); }},
                                {"Pause", caption("Pause"), [this] { Button3Click(); }},
                                {"Stop", caption("Stop"), [this] { Button2Click(); }},
                                {"Exit", caption("Exit"), [this] { Button9Click(); }}});

    connect(vv1, &TVideoGrabber::OnClick, this, &TFormMAX::vv1Click);
    connect(vv1, &TVideoGrabber::OnDblClick, this, &TFormMAX::vv1DblClick);
    connect(vv1, &TVideoGrabber::OnPlayerEndOfStream, this, &TFormMAX::vv1PlayerEndOfStream);
    connect(vv1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu1->popup(vv1->mapToGlobal(at)); });
    connect(Button1, &QPushButton::clicked, this, &TFormMAX::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormMAX::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TFormMAX::Button3Click);
    connect(Button8, &QPushButton::clicked, this, &TFormMAX::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TFormMAX::Button9Click);
    if (Button7)
        connect(Button7, &QPushButton::clicked, this, &TFormMAX::Button7Click);
    // Moving the track bar resumes playback through db1Change.
    connect(db1, &TDSTrackBar::OnChange, this, &TFormMAX::db1Change);
}

// Runs once from the constructor, after buildLayout has created vv1, db1 and panel2; it hands db1
// to vv1 as its track bar and starts with the panel hidden.
void TFormMAX::FormCreate() {
    // Qt paints every widget double-buffered; nothing to switch on.
    vv1->setPlayerTrackBar(db1);
    vv1->setPlayerTrackBarSynchrone(true);
    PlayingFlag = 1;
    panel2->hide();
}

void TFormMAX::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A window manager's restore is no new showing.
    if (!event->spontaneous())
        FormShow();
}

// Runs on every non-spontaneous show and on Show() of a window that is already visible; each run
// opens the file in Edit1 again, so the path must be written before showing.
void TFormMAX::FormShow() {
    // Falls back to the primary screen while the window has no screen of its own.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect whole = screen->geometry();
    panel2->setFixedHeight(Image1.height());
    QPalette tiled = panel2->palette();
    tiled.setBrush(QPalette::Window, QBrush(Image1));
    panel2->setPalette(tiled);
    panel2->setAutoFillBackground(true);
    panel2->update();
    // Set before the window is mapped, so that the window is full screen also
    // where no window manager would make it so.
    setGeometry(whole);
    // Where windows cannot place themselves (Wayland), only the desktop's full
    // screen state covers the screen. It is asked for once the desktop has
    // shown the window: KWin 5.27 grants a request made before then with one
    // configure and takes it back when it maps the window, sizing the window
    // 640x480 while it still calls it full screen.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        fullScreenPending_ = true;
        windowHandle()->installEventFilter(this);
    }
    placePanel();
    // The picture covers the screen from the window's origin; resizeEvent later fits it to
    // whatever size the window is actually given.
    vv1->setGeometry(0, 0, whole.width(), whole.height());
    vv1->setPlayerFileName(Edit1->text());
    PlayingFlag = 1;
    // The flag is set to 1 before opening, so the next click on the picture takes the pause
    // branch.
    vv1->OpenPlayer();
    // Raised after vv1 has been sized and opened, so the panel stays above the picture.
    panel2->raise();
}

void TFormMAX::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The picture covers the window, whatever size the desktop gives it.
    vv1->setGeometry(rect());
    placePanel();
}

// Acts only on an Expose event of this window's own native window that finds it exposed while the
// request is pending; the flag is cleared first, so later exposures change nothing.
bool TFormMAX::eventFilter(QObject *watched, QEvent *event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && fullScreenPending_ &&
        windowHandle()->isExposed()) {
        fullScreenPending_ = false;
        // Queued: after the window's first picture, with which the desktop maps it.
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() | Qt::WindowFullScreen); },
            Qt::QueuedConnection);
    }
    // No event is consumed here; every event goes on to the base class.
    return QWidget::eventFilter(watched, event);
}

// With a 1920x1080 window and the 113-pixel panel: x = (1920 - 640) / 2 = 640 and y = 1080 - 113 -
// 30 = 937.
void TFormMAX::placePanel() {
    // Bottom centre over the picture; tvxplay centres with integer division.
    panel2->move((width() - panel2->width()) / 2, height() - panel2->height() - kPanelBottomGap);
}

// Used by vv1Click when pausing; raise puts the panel above vv1 in the stacking order.
void TFormMAX::showPanel() {
    panel2->show();
    panel2->raise();
}

// show() on a visible window brings no new showEvent, so FormShow is called directly to open the
// path now in Edit1, and then the window is brought to the front.
void TFormMAX::Show() {
    if (isVisible()) {
        FormShow();
        raise();
        activateWindow();
        return;
    }
    show();
}

// Returns once closed is emitted or the window is destroyed, both of which quit the local loop.
void TFormMAX::ShowModal() {
    // A window shown without modality cannot become modal while it is mapped.
    if (isVisible())
        hide();
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &TFormMAX::closed, &loop, &QEventLoop::quit);
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // When the window is closed or destroyed during show(), the loop's quit signals have already
    // fired, so the loop is not entered.
    const QPointer<TFormMAX> alive(this);
    show();
    if (alive && isVisible())
        loop.exec(QEventLoop::DialogExec);
}

// A window created here belongs to owner; an existing window keeps its first owner and program and
// only takes the new path.
void TFormMAX::play(QWidget *owner, Program program, const QString &path, bool modal) {
    if (!FormMAX)
        FormMAX = new TFormMAX(owner, program);
    FormMAX->Edit1->setText(path);
    if (modal)
        FormMAX->ShowModal();
    else
        FormMAX->Show();
}

// With PlayingFlag at 1 it pauses and shows the panel; with any other value it resumes and hides
// the panel.
void TFormMAX::vv1Click() {
    if (PlayingFlag == 1) {
        vv1->PausePlayer();
        PlayingFlag = 0;
        showPanel();
    } else {
        vv1->RunPlayer();
        PlayingFlag = 1;
        panel2->hide();
    }
}

void TFormMAX::vv1DblClick() {
    vv1->StopPlayer();
    close();
}

void TFormMAX::vv1PlayerEndOfStream() {
    vv1->StopPlayer();
    close();
}

void TFormMAX::Button1Click() {
    vv1->RunPlayer();
    PlayingFlag = 1;
    panel2->hide();
}

// Pauses without touching PlayingFlag or the panel, so the flag can still read 1 while the video
// is paused.
void TFormMAX::Button3Click() {
    vv1->PausePlayer();
}

void TFormMAX::Button2Click() {
    vv1->StopPlayer();
}

// Leaves PlayingFlag as it was; after a pause by a click on the picture it stays 0, so the next
// click there takes the resume branch.
void TFormMAX::Button8Click() {
    panel2->hide();
    vv1->RunPlayer();
}

void TFormMAX::Button9Click() {
    vv1->StopPlayer();
    close();
}

// Any change of the track bar resumes playback and marks it running, but leaves the panel as it
// is.
void TFormMAX::db1Change() {
    vv1->RunPlayer();
    PlayingFlag = 1;
}

// Pauses first; when the dialog is cancelled or returns no file, the video stays paused and the
// panel stays as it was.
void TFormMAX::Button7Click() {
    vv1->PausePlayer();
    if (Op1->exec() != QDialog::Accepted || Op1->selectedFiles().isEmpty())
        return;
    // Only the first selected file is used; the dialog is in ExistingFile mode.
    const QString chosen = Op1->selectedFiles().constFirst();
    vv1->setPlayerFileName(chosen);
    Edit1->setText(chosen);
    PlayingFlag = 1;
    vv1->OpenPlayer();
    panel2->hide();
}

// The order is: clear FormMAX, accept, schedule deletion, then emit closed; the object is still
// valid while receivers of closed run, because deletion waits for the event loop.
void TFormMAX::closeEvent(QCloseEvent *event) {
    FormCloseQuery();
    event->accept();
    FormClose();
    emit closed();
}

// Clearing the pointer at once lets play() create a fresh window even before this one has been
// deleted.
void TFormMAX::FormCloseQuery() {
    FormMAX = nullptr;
}

void TFormMAX::FormClose() {
    deleteLater();
}

} // namespace tvx::player
