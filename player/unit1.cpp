/*
 * Builds the program's main list window: a file list limited to .asf, .avi and .mp4 files in the
 * working folder the program started in, a hint label, and a context menu that plays the file,
 * opens the player folder, deletes one file or all of them, or refreshes the list. Playing passes
 * the list's current file name to TFormMAX::play as a non-modal window owned by this form, so the
 * one player window is reused for every file. Closing the form quits the application.
 */
#include "unit1.h"

#include "fileactions.h"
#include "filelistbox.h"
#include "formmax.h"
#include "installfolder.h"
#include "popupmenu.h"
#include "shell.h"
#include "windowframe.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>

namespace tvx::player {

namespace {

// The list keeps a fixed left edge, top and width; resizeEvent gives it whatever height remains.
constexpr int kListLeft = 12;
constexpr int kListTop = 12;
constexpr int kListWidth = 320;
constexpr int kListBottomGap = 12;

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Talvex视频播放器"));
    tvx::widgets::offerMinimiseAndClose(this);

    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    FileListBox1 = new TFileListBox(client);
    FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
    FileListBox1->setToolTip(
        QStringLiteral("Double-click to play, right-click to pop up the menu"));
    FileListBox1->setMask(QStringLiteral("*.asf;*.avi;*.mp4"));
    // The list shows the working folder the program was started in, for good.
    FileListBox1->setDirectory(QDir::currentPath());

    Label1 = new QLabel(QStringLiteral("双击播放，按鼠标右键有菜单弹出"), client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    Label1->setStyleSheet(QStringLiteral(
        "QLabel { font-family: Tahoma; font-size: 19px; background: transparent; }"));
    Label1->adjustSize();

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    fillPopupMenu(*PopupMenu2, {{"N4", QStringLiteral("播放"), [this] { N4Click(); }},
                                {"N10", QStringLiteral("打开文件夹"), [this] { N10Click(); }},
                                {"N6", QStringLiteral("删除"), [this] { N6Click(); }},
                                {"N8", QStringLiteral("全部删除"), [this] { N8Click(); }},
                                {"N2", QStringLiteral("刷新"), [this] { N2Click(); }}});
    FileListBox1->setPopupMenu(PopupMenu2);
    connect(FileListBox1, &TFileListBox::FileListBoxDblClick, this, &TForm1::FileListBox1DblClick);
}

TForm1::~TForm1() = default;

void TForm1::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    // Anchored left, top and bottom.
    const int height = std::max(0, centralWidget()->height() - kListTop - kListBottomGap);
    FileListBox1->setGeometry(kListLeft, kListTop, kListWidth, height);
    // The label sits 24 pixels right of the list, at x = 12 + 320 + 24 = 356 and y = 20.
    Label1->move(kListLeft + kListWidth + 24, kListTop + 8);
}

void TForm1::closeEvent(QCloseEvent *event) {
    event->accept();
    // Also while the player window is open.
    QCoreApplication::quit();
}

void TForm1::play() {
    // Both the double-click and the menu item leave the list usable behind the player.
    TFormMAX::play(this, TFormMAX::Program::Player, FileListBox1->FileName(), false);
}

void TForm1::FileListBox1DblClick() {
    play();
}
void TForm1::N4Click() {
    play();
}
void TForm1::N10Click() {
    tvx::system::shellOpen(tvx::system::playerFolder());
}
void TForm1::N6Click() {
    deleteSelectedFile(*FileListBox1);
}
void TForm1::N8Click() {
    deleteAllFiles(*FileListBox1);
}
void TForm1::N2Click() {
    FileListBox1->Update();
}

} // namespace tvx::player
