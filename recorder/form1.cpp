/*
 * Builds the recorder's watermark dialog, which offers three ways to produce the watermark
 * picture: drawing the memo's text with the chosen font, colours, margin and spacing, copying a
 * chosen PNG file, or starting the separate logo editor. The first two ways write to the shared
 * watermark picture path, after which the dialog reloads its own previews from that file and asks
 * the owning converter window to reload its preview. Each step reports its result as a string,
 * empty on success, and reportFailures shows all the non-empty ones together in one error box.
 */
#include "form1.h"

#include "colorbox.h"
#include "filedialog.h"
#include "frmconverter.h"
#include "image.h"
#include "installfolder.h"
#include "messages.h"
#include "plaintextedit.h"
#include "textwatermark.h"
#include "watermarkfiles.h"
#include "windowframe.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <stdexcept>

namespace tvx::recorder {

namespace {

constexpr int kClientWidth = 904;
constexpr int kClientHeight = 576;
// The memo wraps its lines at this width; the picture takes them as shown.
constexpr int kMemoWidth = 345;

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <typename T> T *named(T *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *addLabel(QWidget *parent, const QString &text, int x, int y) {
    auto *label = new QLabel(text, parent);
    label->move(x, y);
    return label;
}

// A text that already holds the value is left alone and raises no change.
void setText(QLineEdit *edit, const QString &text) {
    if (edit->text() != text)
        edit->setText(text);
}

// Failures are reported as the default error report shows them.
void reportFailures(QWidget *window, QStringList failures) {
    // Empty strings stand for steps that succeeded, so a list holding only empty strings shows no
    // box.
    failures.removeAll(QString());
    // Both previews read the same file and fail alike.
    failures.removeDuplicates();
    if (!failures.isEmpty())
        tvx::system::showMessageBox(window, failures.join(QLatin1Char('\n')), QString(),
                                    QMessageBox::Critical);
}

QString invalidNumber(const QString &text) {
    return QStringLiteral("“%1”不是有效的整数。").arg(text);
}

} // namespace

// Reads alternating "description|patterns" pairs, turns each ';' in the patterns into a space, and
// appends "(patterns)" unless the description already ends with it; "png file(*.png)|*.png" stays
// "png file(*.png)", and "Video|*.avi;*.mp4" becomes "Video (*.avi *.mp4)". An odd last part
// without patterns is dropped.
QStringList dialogNameFilters(const QString &filter) {
    QStringList filters;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString shown = QStringLiteral("(%1)").arg(patterns);
        filters << (parts[i].endsWith(shown) ? parts[i] : parts[i] + QLatin1Char(' ') + shown);
    }
    return filters;
}

// Size, family and text colour are all wired to ComboBox1Change, so a change in any of them
// restyles the memo.
TForm1::TForm1(TfrmConverter *owner) : QWidget(owner, Qt::Dialog), owner_(owner) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("添加自己的水印"));
    tvx::widgets::offerMinimiseAndClose(this, Qt::Dialog);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#Form1 { background: #e0e0e0; }"));
    setFixedSize(kClientWidth, kClientHeight);
    buildLayout();
    connect(Edit1, &QLineEdit::textChanged, this, &TForm1::ComboBox1Change);
    connect(ComboBox1, &QComboBox::editTextChanged, this, &TForm1::ComboBox1Change);
    connect(ColorBox1, &TColorBox::OnChange, this, &TForm1::ComboBox1Change);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TForm1::bsSkinButton1Click);
    connect(bsSkinButton2, &QPushButton::clicked, this, &TForm1::bsSkinButton2Click);
    connect(Op2, &QFileDialog::fileSelected, this, &TForm1::Op2FileSelected);
    connect(bsSkinButton3, &QPushButton::clicked, this, &TForm1::bsSkinButton3Click);
    // rect().center() of the fixed 904x576 size is (451, 287), so the top-left corner lands that
    // far up and to the left of the screen's centre.
    move(owner->screen()->geometry().center() - rect().center());
    FormCreate();
}

void TForm1::buildLayout() {
    Label1 = named(new QLabel(QStringLiteral("提示：可以用以下三种方式的其中一种生成水印，"
                                             "推荐用最后一种【图片水印二】。"),
                              this),
                   "Label1");
    Label1->setGeometry(12, 10, 880, 22);
    Label1->setStyleSheet(QStringLiteral("color: blue;"));
    buildTextGroup();
    buildPictureGroups();
}

void TForm1::buildTextGroup() {
    GroupBox1 = named(new QGroupBox(QStringLiteral("文字水印"), this), "GroupBox1");
    GroupBox1->setGeometry(12, 40, 440, 526);
    addLabel(GroupBox1, QStringLiteral("输入文字内容"), 12, 24);
    Memo1 = named(new TPlainTextEdit(GroupBox1), "Memo1");
    Memo1->setGeometry(12, 42, kMemoWidth, 110);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setPlainText(QStringLiteral("你的名字：张三\n电话：13800138000"));
    QFont font(QStringLiteral("黑体"));
    font.setPointSize(22);
    // The first 22-point font goes on through the memo's own style sheet, before the family and
    // size controls exist.
    setMemoFont(font, Qt::black);

    addLabel(GroupBox1, QStringLiteral("字体"), 12, 168);
    ComboBox1 = named(new QComboBox(GroupBox1), "ComboBox1");
    ComboBox1->setEditable(true);
    // NoInsert keeps typed family names out of the list, while currentText still returns what was
    // typed.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(72, 164, 150, 24);
    addLabel(GroupBox1, QStringLiteral("字号"), 240, 168);
    Edit1 = named(new QLineEdit(QStringLiteral("22"), GroupBox1), "Edit1");
    Edit1->setGeometry(300, 164, 60, 24);

    addLabel(GroupBox1, QStringLiteral("字体颜色"), 12, 198);
    ColorBox1 = named(new TColorBox(GroupBox1), "ColorBox1");
    ColorBox1->setGeometry(72, 194, 150, 24);
    ColorBox1->setSelectedName(QStringLiteral("Black"));
    addLabel(GroupBox1, QStringLiteral("背景颜色"), 240, 198);
    ColorBox2 = named(new TColorBox(GroupBox1), "ColorBox2");
    ColorBox2->setGeometry(300, 194, 128, 24);
    ColorBox2->setSelectedName(QStringLiteral("ScrollBar"));

    addLabel(GroupBox1, QStringLiteral("页面边距"), 12, 228);
    Edit2 = named(new QLineEdit(QStringLiteral("10"), GroupBox1), "Edit2");
    Edit2->setGeometry(72, 224, 60, 24);
    addLabel(GroupBox1, QStringLiteral("行距"), 240, 228);
    Edit3 = named(new QLineEdit(QStringLiteral("15"), GroupBox1), "Edit3");
    Edit3->setGeometry(300, 224, 60, 24);

    bsSkinButton1 = named(new QPushButton(QStringLiteral("生成"), GroupBox1), "bsSkinButton1");
    bsSkinButton1->setGeometry(12, 256, 100, 28);
    Image1 = named(new TImage(true, GroupBox1), "Image1");
    Image1->setGeometry(12, 294, 416, 220);
}

void TForm1::buildPictureGroups() {
    GroupBox2 = named(new QGroupBox(QStringLiteral("图片水印一"), this), "GroupBox2");
    GroupBox2->setGeometry(464, 40, 428, 330);
    Label8 =
        named(new QLabel(QStringLiteral("如果您擅长使用photoshop等做图软件，您可以自己做一个\n\n"
                                        "包含图片和文字的适合您的LOGO，LOGO必须存为PNG格式，\n\n"
                                        "png格式会使背景透明，会有一种镂空的感觉，非常好看。"),
                         GroupBox2),
              "Label8");
    Label8->setGeometry(12, 24, 404, 92);
    bsSkinButton2 = named(new QPushButton(QStringLiteral("选择图片"), GroupBox2), "bsSkinButton2");
    bsSkinButton2->setGeometry(12, 122, 100, 28);
    Image2 = named(new TImage(false, GroupBox2), "Image2");
    Image2->setGeometry(12, 158, 404, 160);
    Op2 = named(
        new TFileDialog(this, QString(), QString(), QString(), QFileDialog::DontUseNativeDialog),
        "Op2");
    Op2->setFileMode(QFileDialog::ExistingFile);
    Op2->setAcceptMode(QFileDialog::AcceptOpen);

    GroupBox3 = named(new QGroupBox(QStringLiteral("图片水印二"), this), "GroupBox3");
    GroupBox3->setGeometry(464, 380, 428, 186);
    Label9 = named(new QLabel(QStringLiteral("选择一张自己的图片，然后打上文字，生成水印，\n\n"
                                             "或者只输入文字也可以生成水印。"),
                              GroupBox3),
                   "Label9");
    Label9->setGeometry(12, 24, 404, 64);
    bsSkinButton3 = named(new QPushButton(QStringLiteral("打开"), GroupBox3), "bsSkinButton3");
    bsSkinButton3->setGeometry(12, 96, 100, 28);
}

void TForm1::FormCreate() {
    // Filling the list and setting the edit text raise editTextChanged, which runs
    // ComboBox1Change; the setText calls raise nothing, because the fields already hold these
    // values.
    ComboBox1->addItems(QFontDatabase::families());
    ComboBox1->setEditText(QStringLiteral("黑体"));
    setText(Edit1, QStringLiteral("22"));
    setText(Edit2, QStringLiteral("10"));
    setText(Edit3, QStringLiteral("15"));
    // Both previews load the current watermark picture, and a read failure they share is shown
    // only once.
    reportFailures(this, {reloadPreview(Image1), reloadPreview(Image2)});
}

// Returns at once, unlike TFormMAX::ShowModal; the modality only blocks input to other windows.
void TForm1::showModally() {
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
}

// A font set in pixels has a point size of -1, so its pixel size is used instead: 22 points gives
// "22pt", and 30 pixels gives "30px".
void TForm1::setMemoFont(const QFont &font, const QColor &colour) {
    // The application's style sheet sets every widget's font; only a style
    // sheet of the memo's own can change its font.
    const QString size = font.pointSize() > 0 ? QStringLiteral("%1pt").arg(font.pointSize())
                                              : QStringLiteral("%1px").arg(font.pixelSize());
    // Backslashes are escaped before quotes, so the backslash added in front of a quote is not
    // doubled again.
    QString family = font.family();
    family.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), "\\\"");
    Memo1->setStyleSheet(
        QStringLiteral("QPlainTextEdit { font-family: \"%1\"; font-size: %2; color: %3; }")
            .arg(family, size, colour.name()));
}

// Does nothing while any of the three number fields is empty, so clearing a field to type a new
// value raises no error; only an unreadable size is reported, and margin and spacing are not read
// here.
void TForm1::ComboBox1Change() {
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty() || Edit3->text().isEmpty())
        return;
    const std::optional<int> size = wholeNumber(Edit1->text());
    if (!size) {
        reportFailures(this, {invalidNumber(Edit1->text())});
        return;
    }
    QFont font = Memo1->font();
    font.setFamily(ComboBox1->currentText());
    setFontSize(font, *size);
    setMemoFont(font, ColorBox1->Selected());
}

// Unreadable numbers fall back to size 9, margin 0 and spacing 0; a runtime_error from drawing,
// writing or converting becomes the failure text, and the previews are reloaded even then.
void TForm1::bsSkinButton1Click() {
    QString failure;
    try {
        TextWatermarkStyle style;
        style.font = QFont(ComboBox1->currentText());
        setFontSize(style.font, wholeNumber(Edit1->text()).value_or(9));
        style.textColour = ColorBox1->Selected();
        style.background = ColorBox2->Selected();
        style.margin = wholeNumber(Edit2->text()).value_or(0);
        style.spacing = wholeNumber(Edit3->text()).value_or(0);
        const QImage picture = renderTextWatermark(shownLines(*Memo1->document()), style);
        // The bitmap is kept in the display's colour depth.
        const QImage::Format format =
            screen()->depth() == 16 ? QImage::Format_RGB16 : QImage::Format_RGB32;
        // The bitmap is written first and then converted to the picture path that reloadPreview
        // reads.
        writePicture(picture.convertToFormat(format), tvx::system::watermarkBitmapPath(), "bmp");
        ConvertBmpToPng(tvx::system::watermarkBitmapPath(), tvx::system::watermarkPicturePath());
    } catch (const std::runtime_error &e) {
        failure = QString::fromStdString(e.what());
    }
    reportFailures(this, {reloadPreview(Image1), reloadMainPreview(), failure});
}

// open() returns at once; the chosen path arrives later through fileSelected in Op2FileSelected.
void TForm1::bsSkinButton2Click() {
    Op2->setNameFilters(dialogNameFilters(QStringLiteral("png file(*.png)|*.png")));
    Op2->open();
}

void TForm1::Op2FileSelected(const QString &fileName) {
    QString failure;
    // When the chosen file is already the watermark picture, the copy is skipped, since it would
    // copy the file onto itself; the previews are reloaded either way.
    if (fileName != tvx::system::watermarkPicturePath()) {
        try {
            copyFileOver(fileName, tvx::system::watermarkPicturePath());
        } catch (const std::runtime_error &e) {
            failure = QString::fromStdString(e.what());
        }
    }
    reportFailures(this, {reloadPreview(Image2), reloadMainPreview(), failure});
}

void TForm1::bsSkinButton3Click() {
    // A bare name would be looked up in PATH, not beside the recorder.
    QProcess editor;
    editor.setProgram(tvx::system::siblingProgramPath(QStringLiteral("tvxlogo")));
    // startDetached leaves the editor running on its own; the dialog neither waits for it nor
    // reloads its previews afterwards.
    if (!editor.startDetached())
        reportFailures(this, {QStringLiteral("不能启动水印编辑程序“%1”：%2")
                                  .arg(editor.program(), editor.errorString())});
}

// Closing is always accepted; FormCloseQuery only asks the owner to reload its preview and reports
// any failure.
void TForm1::closeEvent(QCloseEvent *event) {
    FormCloseQuery();
    event->accept();
}

void TForm1::FormCloseQuery() {
    reportFailures(this, {reloadMainPreview()});
}

// Returns an empty string on success and the exception's message on failure, so callers can pass
// the result straight to reportFailures.
QString TForm1::reloadPreview(TImage *preview) {
    try {
        preview->setPicture(readPicture(tvx::system::watermarkPicturePath()));
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromStdString(e.what());
    }
}

QString TForm1::reloadMainPreview() {
    return owner_->loadWatermarkPreview();
}

} // namespace tvx::recorder
