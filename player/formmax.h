#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QFileDialog;
class QFrame;
class QLineEdit;
class QMenu;
class QPushButton;
class TDSTrackBar;
class TVideoGrabber;

namespace tvx::player {

// The full-screen player window, shared by the recorder and tvxplay.
//
// Callers: create it when FormMAX is empty (owned by their window), write the
// file's full path into Edit1, then Show() or ShowModal(). Showing opens the
// file and plays it; the window closes itself at the end of the file and
// destroys itself once closed, clearing FormMAX.
//
// UI thread only.
class TFormMAX : public QWidget {
    Q_OBJECT
public:
    // The two programs' windows differ in a few points (the "打开" button, the
    // menu captions, the panel placement and the buttons' font).
    enum class Program { Recorder, Player };

    TFormMAX(QWidget *owner, Program program);
    ~TFormMAX() override;

    Program program() const { return program_; }

    // Shows the window without blocking its owner. Shown again while visible,
    // it switches to the file now in Edit1.
    void Show();
    // Shows the window modally and returns once it has closed.
    void ShowModal();

    // The calling order for a file to play: create the window when none exists,
    // hand it the path, show it.
    static void play(QWidget *owner, Program program, const QString &path, bool modal);

    // ---- controls, named as on the form
    TVideoGrabber *vv1 = nullptr;
    QFrame *panel2 = nullptr;
    TDSTrackBar *db1 = nullptr;
    QPushButton *Button2 = nullptr; // 停止
    QPushButton *Button1 = nullptr; // 播放
    QPushButton *Button3 = nullptr; // 暂停
    QPushButton *Button8 = nullptr; // 隐藏
    QPushButton *Button7 = nullptr; // 打开, tvxplay only
    QPushButton *Button9 = nullptr; // 退出
    QPixmap Image1;                 // the panel's background, never shown itself
    QLineEdit *Edit1 = nullptr;
    QFileDialog *Op1 = nullptr;
    QMenu *PopupMenu1 = nullptr;

public slots:
    void vv1Click();
    void vv1DblClick();
    void vv1PlayerEndOfStream();
    void Button1Click();
    void Button3Click();
    void Button2Click();
    void Button8Click();
    void Button9Click();
    void db1Change();
    void Button7Click();

signals:
    // The window has closed; it is destroyed when control returns to the event loop.
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void FormClose();
    void placePanel();
    void showPanel();

    const Program program_;
    // Wayland: the desktop's full-screen state is asked for once the window
    // is on the screen (see FormShow).
    bool fullScreenPending_ = false;
};

// The program's one player window; empty while none exists.
extern QPointer<TFormMAX> FormMAX;

// Whether the last click on the picture left the video running (1) or paused
// with the panel shown (0); one value for the whole program.
extern int PlayingFlag;

} // namespace tvx::player
