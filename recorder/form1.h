#pragma once

#include <QStringList>
#include <QWidget>

class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class TColorBox;
class TImage;

namespace tvx::recorder {

class TfrmConverter;

// The watermark maker: makes the watermark picture from a few lines of text,
// from a chosen PNG file, or by starting the logo editor, and reloads the main
// window's watermark preview from it. Created once by the main window and
// shown modally; closing hides it.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(TfrmConverter *owner);

    // Shows the window, application modal; returns at once.
    void showModally();

public slots:
    // Live memo font, from the size, font and font colour settings.
    void ComboBox1Change();
    // 生成: the text watermark.
    void bsSkinButton1Click();
    // 选择图片: opens the picture dialog; the choice arrives at Op2FileSelected.
    void bsSkinButton2Click();
    void Op2FileSelected(const QString &fileName);
    // 打开: starts the logo editor beside the recorder.
    void bsSkinButton3Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    void buildTextGroup();
    void buildPictureGroups();
    void FormCreate();
    void FormCloseQuery();
    void setMemoFont(const QFont &font, const QColor &colour);
    // Each returns what went wrong, empty when the picture loaded.
    QString reloadPreview(TImage *preview);
    QString reloadMainPreview();

    TfrmConverter *owner_;

    QLabel *Label1 = nullptr; // the hint across the top
    QGroupBox *GroupBox1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *Edit1 = nullptr;
    TColorBox *ColorBox1 = nullptr;
    TColorBox *ColorBox2 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *Edit3 = nullptr;
    QPushButton *bsSkinButton1 = nullptr;
    TImage *Image1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label8 = nullptr;
    QPushButton *bsSkinButton2 = nullptr;
    TImage *Image2 = nullptr;
    QFileDialog *Op2 = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label9 = nullptr;
    QPushButton *bsSkinButton3 = nullptr;
};

// Qt's name filters for a file dialog filter in the "description|pattern|..."
// form; a description that does not end in its patterns gets them appended.
QStringList dialogNameFilters(const QString &filter);

} // namespace tvx::recorder
