#pragma once

#include <QMainWindow>

class QLabel;
class QMenu;
class TFileListBox;

namespace tvx::player {

// tvxplay's list window: the video files of the folder the program was started
// in, played in the player window. It is the program's main window: closing it
// ends the program.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // ---- controls, named as on the form
    QLabel *Label1 = nullptr;
    TFileListBox *FileListBox1 = nullptr;
    QMenu *PopupMenu2 = nullptr;

public slots:
    void FileListBox1DblClick();
    void N4Click();  // 播放
    void N10Click(); // 打开文件夹
    void N6Click();  // 删除
    void N8Click();  // 全部删除
    void N2Click();  // 刷新

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void play();
};

} // namespace tvx::player
