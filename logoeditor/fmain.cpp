#include "fmain.h"

#include "fontdialog.h"
#include "windowframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace tvx::logoeditor {

namespace {

template <typename T> T *named(T *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption,
                        const QRect &geometry) {
    auto *button = named(new QPushButton(caption, parent), name);
    button->setGeometry(geometry);
    return button;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption,
                  const QRect &geometry) {
    auto *label = named(new QLabel(caption, parent), name);
    label->setGeometry(geometry);
    return label;
}

QComboBox *makeList(QWidget *parent, const char *name, const QStringList &items,
                    const QRect &geometry) {
    auto *list = named(new QComboBox(parent), name);
    list->addItems(items);
    list->setCurrentIndex(-1);
    list->setGeometry(geometry);
    return list;
}

// The program's own dialogs hand the focus back as another window of the
// program; the standard dialogs and message boxes stand for the platform's
// windows, which do not.
bool runsConfigurationWhenClosed(const QWidget *window) {
    return qobject_cast<const QDialog *>(window) && !qobject_cast<const QFileDialog *>(window) &&
           !qobject_cast<const QFontDialog *>(window) &&
           !qobject_cast<const TFontDialog *>(window) &&
           !qobject_cast<const QColorDialog *>(window) &&
           !qobject_cast<const QMessageBox *>(window);
}

} // namespace

const QString Tfmain::kNewTextLayerText = QStringLiteral("双击修改文字");

Tfmain::Tfmain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("fmain"));
    setWindowTitle(QStringLiteral("自定义水印"));
    tvx::widgets::offerMinimiseAndClose(this);
    setFont(tvx::widgets::songtiFont());
    // A fixed layout in a window that offers no maximise: the window manager
    // gets no room to resize it.
    setFixedSize(kClientWidth, kClientHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    buildLayout();
    connectHandlers();
    FormCreate();
}

Tfmain::~Tfmain() = default;

void Tfmain::buildLayout() {
    auto *client = named(new QWidget(this), "client");
    setCentralWidget(client);

    ImageEnView1 = named(new TImageEnView(client), "ImageEnView1");
    ImageEnView1->setGeometry((kClientWidth - 359) / 2, 6, 359, 177);
    ImageEnView1->setMouseWheelAction(iemwZoom);

    Panel2 = named(new QFrame(client), "Panel2");
    Panel2->setGeometry((kClientWidth - 497) / 2, 192, 497, 313);
    Panel2->setStyleSheet(QStringLiteral("QFrame#Panel2 { background: rgb(224, 224, 224); }"));

    Button1 =
        makeButton(Panel2, "Button1", QStringLiteral("第一步：添加图片"), QRect(12, 8, 150, 26));
    btnAdd =
        makeButton(Panel2, "btnAdd", QStringLiteral("第二步：添加文字"), QRect(170, 8, 150, 26));
    btnRemoveAll =
        makeButton(Panel2, "btnRemoveAll", QStringLiteral("清除"), QRect(328, 8, 80, 26));
    btnRemoveAll->setToolTip(QStringLiteral("Remove all layers"));
    // A click must not take the focus from an in-place text edit, whose end
    // would store the text before the button drops it.
    btnRemoveAll->setFocusPolicy(Qt::TabFocus);

    lblText = makeLabel(Panel2, "lblText", QStringLiteral("文字内容"), QRect(12, 40, 60, 26));
    edtText = named(new QLineEdit(Panel2), "edtText");
    edtText->setGeometry(76, 41, 300, 24);
    edtText->setEnabled(false);
    btnSetText = makeButton(Panel2, "btnSetText", QStringLiteral("确定"), QRect(384, 40, 60, 26));

    lblAlignment =
        makeLabel(Panel2, "lblAlignment", QStringLiteral("水平对齐"), QRect(12, 72, 60, 26));
    cmbAlignment =
        makeList(Panel2, "cmbAlignment", {"Left", "Right", "Center"}, QRect(76, 73, 100, 24));
    lblTextLayout =
        makeLabel(Panel2, "lblTextLayout", QStringLiteral("垂直对齐"), QRect(196, 72, 60, 26));
    cmbTextLayout =
        makeList(Panel2, "cmbTextLayout", {"Top", "Bottom", "Center"}, QRect(260, 73, 100, 24));

    btnSetFont = makeButton(Panel2, "btnSetFont", QStringLiteral("选择字体、字号、颜色"),
                            QRect(12, 104, 180, 26));
    btnActivateTextEditor = makeButton(Panel2, "btnActivateTextEditor",
                                       QStringLiteral("激活编辑文字"), QRect(200, 104, 120, 26));

    // Shown at the saved picture's own size: the rest of the panel holds a
    // picture of the canvas's size; the panel clips a larger one.
    Image1 = named(new QLabel(Panel2), "Image1");
    Image1->move(12, 136);

    Button3 = makeButton(client, "Button3", QStringLiteral("第三步：保存图像"),
                         QRect((kClientWidth - 180) / 2, 520, 180, 34));
}

void Tfmain::connectHandlers() {
    connect(ImageEnView1, &TImageEnView::OnNewLayer, this, &Tfmain::ImageEnView1NewLayer);
    connect(ImageEnView1, &TImageEnView::OnLayerNotifyEx, this, &Tfmain::ImageEnView1LayerNotifyEx);
    // Direct: the handler's answer must reach the canvas before it zooms.
    connect(ImageEnView1, &TImageEnView::OnMouseWheel, this, &Tfmain::ImageEnView1MouseWheel,
            Qt::DirectConnection);
    connect(cmbAlignment, &QComboBox::currentIndexChanged, this, &Tfmain::LayerControlChange);
    connect(cmbTextLayout, &QComboBox::currentIndexChanged, this, &Tfmain::LayerControlChange);
    connect(Button1, &QPushButton::clicked, this, &Tfmain::Button1Click);
    connect(btnAdd, &QPushButton::clicked, this, &Tfmain::btnAddClick);
    connect(btnRemoveAll, &QPushButton::clicked, this, &Tfmain::btnRemoveAllClick);
    connect(btnSetText, &QPushButton::clicked, this, &Tfmain::btnSetTextClick);
    connect(btnSetFont, &QPushButton::clicked, this, &Tfmain::btnSetFontClick);
    connect(btnActivateTextEditor, &QPushButton::clicked, this,
            &Tfmain::btnActivateTextEditorClick);
    connect(Button3, &QPushButton::clicked, this, &Tfmain::Button3Click);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &Tfmain::onFocusWindowChanged);
}

void Tfmain::FormCreate() {
    Refreshing = true;
}

// The configuration runs when the window is first activated and whenever
// another window of the program hands the focus back (the layer-properties
// dialog); switching programs or closing a standard dialog does not count.
void Tfmain::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    const bool configure = !activatedOnce_ || otherWindowCounts_;
    activatedOnce_ = true;
    otherWindowCounts_ = false;
    if (configure)
        FormActivate();
}

// Remembered when the other window gets the focus: a dialog that deletes
// itself on closing is gone by the time this window is active again.
void Tfmain::onFocusWindowChanged(QWindow *window) {
    if (!window || window == windowHandle())
        return;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->windowHandle() == window) {
            otherWindowCounts_ = runsConfigurationWhenClosed(widget);
            return;
        }
    }
}

void Tfmain::FormActivate() {
    ImageEnView1->setBackground(Qt::white);
    ImageEnView1->setGradientEndColor(QColor(192, 192, 192));
    ImageEnView1->setBackgroundStyle(iebsChessboard);
    ImageEnView1->setChessboardSize(16);
    ImageEnView1->SetLayersGripStyle(Qt::black, QColor(0, 255, 0), 5, iegsCircle);
    ImageEnView1->setLayersResizeAspectRatio(iearCornerGrips);
    ImageEnView1->setCenter(false);
    ImageEnView1->setZoomFilter(rfLanczos3);
    ImageEnView1->setDelayZoomFilter(true);
    fields_.operation = 0;
    fields_.shape = 0;
    fields_.borderShape = 0;
    ImageEnView1->setDefaultLayerText(QStringLiteral("双击修改输入文字"));
    // Only the background is kept from the mouse: a layer that is current
    // after the properties dialog must stay selectable.
    ImageEnView1->Layers(0).Selectable = false;
    ImageEnView1->setLayerOptions(ImageEnView1->LayerOptions() | loPropsOnDblClick);
    Refreshing = false;
    ImageEnView1->setMouseInteract(miCreateShapeLayers | miMoveLayers | miResizeLayers);
    RefreshLayerFields();
    LastLayerKind = kNoLayerKind;
}

void Tfmain::FormClose(QCloseEvent *event) {
    if (!ImageEnView1->TextEditing()) {
        event->accept();
        return;
    }
    // Asked without a nested event loop: the close waits for the answer and
    // is repeated once the edit is stored or dropped.
    event->ignore();
    if (closeQuestion_)
        return;
    auto *question = new QMessageBox(QMessageBox::Question, QApplication::applicationDisplayName(),
                                     QStringLiteral("Save changes to text?"),
                                     QMessageBox::Yes | QMessageBox::No, this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    closeQuestion_ = question;
    connect(question, &QMessageBox::finished, this, [this, question] {
        if (question->standardButton(question->clickedButton()) == QMessageBox::Yes)
            ImageEnView1->CommitTextEditing();
        else
            ImageEnView1->CancelTextEditing();
        close();
    });
    question->open();
}

void Tfmain::closeEvent(QCloseEvent *event) {
    FormClose(event);
}

void Tfmain::ImageEnView1NewLayer(int index, TIELayerKind kind) {
    if (kind == ielkText)
        ImageEnView1->Layers(index).Text = kNewTextLayerText;
    if (kind == LastLayerKind)
        ApplyLayerFields();
    TIELayer &layer = ImageEnView1->Layers(index);
    layer.Visible = true;
    layer.Selectable = true;
    layer.Locked = index <= 0;
    ImageEnView1->Update();
    // The new layer is current: the fields follow it, as they follow every
    // other change of the current layer.
    RefreshLayerFields();
}

void Tfmain::ImageEnView1LayerNotifyEx(int, TIELayerEvent event) {
    switch (event) {
    case ielSelected:
    case ielMoved:
    case ielResized:
    case ielRotated:
    case ielDeselected:
    case ielEdited:
    case ielCreated:
    case ielAction:
    case ielArranged:
    case ielRemoved:
        RefreshLayerFields();
        break;
    case ielEditedProps:
        break;
    }
}

void Tfmain::ImageEnView1MouseWheel(int wheelDelta, QPoint, bool *handled) {
    if (ImageEnView1->LayersCurrent() <= 0 || wheelDelta == 0)
        return;
    if (ImageEnView1->CurrentLayer().Kind != ielkShape)
        return;
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Shape"));
    TIELayer &layer = ImageEnView1->CurrentLayer();
    const int shape = fields_.shape.value_or(0);
    const int next = wheelDelta < 0
                         ? (shape + 1) % tvx::layers::kShapeCount
                         : (shape + tvx::layers::kShapeCount - 1) % tvx::layers::kShapeCount;
    fields_.shape = next;
    layer.Shape = next;
    ImageEnView1->Update();
    *handled = true;
}

void Tfmain::LayerControlChange() {
    if (Refreshing)
        return;
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Layer settings"));
    ApplyLayerFields();
    btnSetTextClick();
}

void Tfmain::RefreshLayerFields() {
    Refreshing = true;
    const TIELayer &layer = ImageEnView1->CurrentLayer();
    LastLayerKind = layer.Kind;
    loadLayerFields(fields_, layer);
    const bool text = layer.Kind == ielkText;
    // Disabled controls keep showing the last text layer's values.
    if (text)
        showTextFields();
    enableTextControls(text);
    Refreshing = false;
}

void Tfmain::ApplyLayerFields() {
    if (Refreshing)
        return;
    readTextFields();
    applyLayerFields(fields_, ImageEnView1->CurrentLayer());
    ImageEnView1->Update();
}

void Tfmain::showTextFields() {
    edtText->setText(fields_.text);
    cmbAlignment->setCurrentIndex(fields_.horizontalAlignment.value_or(-1));
    cmbTextLayout->setCurrentIndex(fields_.verticalAlignment.value_or(-1));
}

void Tfmain::readTextFields() {
    fields_.text = edtText->text();
    const auto chosen = [](const QComboBox *list) -> std::optional<int> {
        if (list->currentIndex() < 0)
            return std::nullopt;
        return list->currentIndex();
    };
    fields_.horizontalAlignment = chosen(cmbAlignment);
    fields_.verticalAlignment = chosen(cmbTextLayout);
}

void Tfmain::enableTextControls(bool on) {
    const QList<QWidget *> controls{edtText,
                                    lblText,
                                    btnSetText,
                                    btnSetFont,
                                    cmbAlignment,
                                    lblAlignment,
                                    btnActivateTextEditor,
                                    cmbTextLayout,
                                    lblTextLayout};
    for (QWidget *control : controls)
        control->setEnabled(on);
}

void Tfmain::switchAutoSizeOn() {
    if (fields_.autoSize)
        return;
    fields_.autoSize = true;
    LayerControlChange();
}

} // namespace tvx::logoeditor
