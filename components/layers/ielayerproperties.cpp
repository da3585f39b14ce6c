#include "fontdialogfont.h"
#include "imageenview.h"
#include "plaintextedit.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A button filled with a colour; a click picks another. The no-colour value
// is the unchecked state of the check box that goes with it.
class ColorButton : public QPushButton {
public:
    explicit ColorButton(const QColor &color, QWidget *parent) : QPushButton(parent) {
        setToolTip(QStringLiteral("单击选择颜色"));
        setColor(color.isValid() ? color : QColor(Qt::black));
        connect(this, &QPushButton::clicked, this, [this] {
            auto *dialog = new QColorDialog(color_, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QColorDialog::colorSelected, this, &ColorButton::setColor);
            dialog->open();
        });
    }
    QColor color() const { return color_; }
    void setColor(const QColor &color) {
        color_ = color;
        setStyleSheet(QStringLiteral("background-color: %1").arg(color.name()));
    }

private:
    QColor color_;
};

QSpinBox *spin(int value, int min, int max, QWidget *parent) {
    auto *box = new QSpinBox(parent);
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QComboBox *combo(const QStringList &items, int current, QWidget *parent) {
    auto *box = new QComboBox(parent);
    box->addItems(items);
    box->setCurrentIndex(std::clamp(current, 0, int(items.size()) - 1));
    return box;
}

QCheckBox *check(const QString &text, bool on, QWidget *parent) {
    auto *box = new QCheckBox(text, parent);
    box->setChecked(on);
    return box;
}

QStringList numbered(QString (*name)(int), int count) {
    QStringList items;
    for (int i = 0; i < count; ++i)
        items << QStringLiteral("%1 %2").arg(i).arg(name(i));
    return items;
}

// A colour that may be absent: a check box and a colour button.
struct OptionalColor {
    QCheckBox *on;
    ColorButton *button;
    OptionalColor(const QString &text, const QColor &color, QWidget *parent)
        : on(check(text, color.isValid(), parent)), button(new ColorButton(color, parent)) {}
    QColor value() const { return on->isChecked() ? button->color() : clNone; }
};

} // namespace

struct TIELayerProperties::Controls {
    TIELayer layer;
    QCheckBox *visible, *selectable, *locked, *cropped, *ratioLocked;
    QSpinBox *posX, *posY, *width, *height;
    std::unique_ptr<OptionalColor> border, fill, fill2;
    QSpinBox *borderWidth;
    QComboBox *gradient;
    QCheckBox *shadow, *antiAlias;
    QSpinBox *feathering, *opacity;
    QComboBox *operation;
    // Picture layers.
    QCheckBox *isMask = nullptr, *magnify = nullptr;
    QDoubleSpinBox *rate = nullptr;
    QComboBox *magnifyStyle = nullptr, *magnifySource = nullptr;
    // Shape layers.
    QComboBox *shape = nullptr;
    QSpinBox *modifier = nullptr;
    // Text layers.
    QPlainTextEdit *text = nullptr;
    QComboBox *alignment = nullptr, *layout = nullptr, *overflow = nullptr, *borderShape = nullptr;
    QCheckBox *autoSize = nullptr, *readOnly = nullptr, *wordWrap = nullptr;
    QPushButton *font = nullptr;
    ColorButton *fontColor = nullptr;
    QFont chosenFont;
};

TIELayerProperties::TIELayerProperties(const TIELayer &layer, QWidget *parent)
    : QDialog(parent), c(std::make_unique<Controls>()) {
    setObjectName(QStringLiteral("TIELayerProperties"));
    setWindowTitle(QStringLiteral("图层属性"));
    c->layer = layer;
    auto *tabs = new QTabWidget(this);

    auto *general = new QWidget(tabs);
    auto *g = new QFormLayout(general);
    g->addRow(c->visible = check(QStringLiteral("可见"), layer.Visible, general));
    g->addRow(c->selectable = check(QStringLiteral("可选择"), layer.Selectable, general));
    g->addRow(c->locked = check(QStringLiteral("锁定位置"), layer.Locked, general));
    g->addRow(c->cropped = check(QStringLiteral("裁剪到背景"), layer.Cropped, general));
    g->addRow(c->ratioLocked =
                  check(QStringLiteral("锁定纵横比"), layer.AspectRatioLocked, general));
    // The canvas's bounds; the canvas pulls a box that reaches past them back in.
    const int side = TImageEnView::MaxCanvasSide;
    g->addRow(QStringLiteral("水平位置"), c->posX = spin(layer.PosX, -side, side - 1, general));
    g->addRow(QStringLiteral("垂直位置"), c->posY = spin(layer.PosY, -side, side - 1, general));
    g->addRow(QStringLiteral("宽度"), c->width = spin(layer.Width, 1, side, general));
    g->addRow(QStringLiteral("高度"), c->height = spin(layer.Height, 1, side, general));
    tabs->addTab(general, QStringLiteral("常规"));

    auto *style = new QWidget(tabs);
    auto *s = new QFormLayout(style);
    c->border = std::make_unique<OptionalColor>(QStringLiteral("边框"), layer.BorderColor, style);
    s->addRow(c->border->on, c->border->button);
    s->addRow(QStringLiteral("边框宽度"), c->borderWidth = spin(layer.BorderWidth, 0, 100, style));
    c->fill = std::make_unique<OptionalColor>(QStringLiteral("填充"), layer.FillColor, style);
    s->addRow(c->fill->on, c->fill->button);
    c->fill2 = std::make_unique<OptionalColor>(QStringLiteral("渐变到"), layer.FillColor2, style);
    s->addRow(c->fill2->on, c->fill2->button);
    s->addRow(QStringLiteral("渐变方向"),
              c->gradient = combo({QStringLiteral("水平"), QStringLiteral("垂直"),
                                   QStringLiteral("左上到右下"), QStringLiteral("左下到右上"),
                                   QStringLiteral("径向"), QStringLiteral("锥形")},
                                  layer.FillGradient, style));
    s->addRow(c->shadow = check(QStringLiteral("柔和阴影"), layer.SoftShadowEnabled, style));
    s->addRow(QStringLiteral("边缘羽化"),
              c->feathering = spin(layer.AlphaEdgeFeathering, 0, 100, style));
    s->addRow(QStringLiteral("不透明度（%）"),
              c->opacity = spin(int(std::lround(layer.Opacity * 100)), 0, 100, style));
    s->addRow(QStringLiteral("混合模式"),
              c->operation = combo(numbered(IEOperationName, ieOperationCount),
                                   std::max(0, layer.Operation), style));
    s->addRow(c->antiAlias = check(QStringLiteral("抗锯齿"), layer.AntiAlias, style));
    c->border->on->setEnabled(IESupportsBorder(layer.Kind));
    c->fill->on->setEnabled(IESupportsFill(layer.Kind));
    c->fill2->on->setEnabled(IESupportsGradient(layer.Kind));
    tabs->addTab(style, QStringLiteral("样式"));

    auto *kind = new QWidget(tabs);
    auto *k = new QFormLayout(kind);
    switch (layer.Kind) {
    case ielkImage:
        k->addRow(c->isMask = check(QStringLiteral("蒙版"), layer.IsMask, kind));
        k->addRow(c->magnify = check(QStringLiteral("放大镜"), layer.Magnify.Enabled, kind));
        c->rate = new QDoubleSpinBox(kind);
        c->rate->setRange(0, 100);
        c->rate->setSingleStep(0.1);
        c->rate->setDecimals(1);
        c->rate->setValue(layer.Magnify.Rate);
        k->addRow(QStringLiteral("放大倍数"), c->rate);
        k->addRow(QStringLiteral("放大镜形状"),
                  c->magnifyStyle = combo({QStringLiteral("矩形"), QStringLiteral("椭圆")},
                                          layer.Magnify.Style, kind));
        k->addRow(QStringLiteral("放大内容"),
                  c->magnifySource = combo({QStringLiteral("背景"), QStringLiteral("画布")},
                                           layer.Magnify.Source, kind));
        tabs->addTab(kind, QStringLiteral("图片"));
        break;
    case ielkShape:
        k->addRow(QStringLiteral("形状"),
                  c->shape = combo(numbered(IEShapeName, ieShapeCount), layer.Shape, kind));
        k->addRow(QStringLiteral("形状调整"),
                  c->modifier = spin(layer.ShapeModifier, 0, 100, kind));
        tabs->addTab(kind, QStringLiteral("形状"));
        break;
    case ielkText:
        c->text = new TPlainTextEdit(layer.Text, kind);
        c->text->setReadOnly(layer.ReadOnly);
        k->addRow(QStringLiteral("文字"), c->text);
        k->addRow(QStringLiteral("水平对齐"),
                  c->alignment = combo(
                      {QStringLiteral("左对齐"), QStringLiteral("右对齐"), QStringLiteral("居中")},
                      layer.TextAlignment, kind));
        k->addRow(QStringLiteral("垂直对齐"),
                  c->layout = combo({QStringLiteral("顶端对齐"), QStringLiteral("底端对齐"),
                                     QStringLiteral("居中")},
                                    layer.TextLayout, kind));
        k->addRow(c->autoSize = check(QStringLiteral("自动调整大小"), layer.AutoSize, kind));
        k->addRow(c->readOnly = check(QStringLiteral("只读"), layer.ReadOnly, kind));
        k->addRow(c->wordWrap = check(QStringLiteral("自动换行"), layer.WordWrap, kind));
        k->addRow(QStringLiteral("文字溢出"),
                  c->overflow = combo({QStringLiteral("截断"), QStringLiteral("缩小字号"),
                                       QStringLiteral("隐藏放不下的行")},
                                      layer.TextOverflow, kind));
        k->addRow(QStringLiteral("边框形状"),
                  c->borderShape =
                      combo(numbered(IEShapeName, ieShapeCount), layer.BorderShape, kind));
        c->chosenFont = layer.Font();
        c->font = new QPushButton(c->chosenFont.family(), kind);
        connect(c->font, &QPushButton::clicked, this, [this] {
            auto *dialog = new QFontDialog(this);
            setFontDialogFont(*dialog, c->chosenFont);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont &picked) {
                c->chosenFont = picked;
                c->font->setText(picked.family());
            });
            dialog->open();
        });
        k->addRow(QStringLiteral("字体"), c->font);
        k->addRow(QStringLiteral("字体颜色"),
                  c->fontColor = new ColorButton(layer.FontColor, kind));
        tabs->addTab(kind, QStringLiteral("文字"));
        break;
    case ielkLine:
    case ielkPolyline:
        delete kind;
        break;
    }

    // Controls are named after the properties they edit.
    const std::pair<QWidget *, const char *> names[] = {{c->visible, "Visible"},
                                                        {c->selectable, "Selectable"},
                                                        {c->locked, "Locked"},
                                                        {c->cropped, "Cropped"},
                                                        {c->ratioLocked, "AspectRatioLocked"},
                                                        {c->posX, "PosX"},
                                                        {c->posY, "PosY"},
                                                        {c->width, "Width"},
                                                        {c->height, "Height"},
                                                        {c->border->button, "BorderColor"},
                                                        {c->borderWidth, "BorderWidth"},
                                                        {c->fill->button, "FillColor"},
                                                        {c->fill2->button, "FillColor2"},
                                                        {c->gradient, "FillGradient"},
                                                        {c->shadow, "SoftShadowEnabled"},
                                                        {c->feathering, "AlphaEdgeFeathering"},
                                                        {c->opacity, "Opacity"},
                                                        {c->operation, "Operation"},
                                                        {c->antiAlias, "AntiAlias"},
                                                        {c->isMask, "IsMask"},
                                                        {c->magnify, "Magnify"},
                                                        {c->shape, "Shape"},
                                                        {c->modifier, "ShapeModifier"},
                                                        {c->text, "Text"},
                                                        {c->alignment, "TextAlignment"},
                                                        {c->layout, "TextLayout"},
                                                        {c->autoSize, "AutoSize"},
                                                        {c->readOnly, "ReadOnly"},
                                                        {c->wordWrap, "WordWrap"},
                                                        {c->overflow, "TextOverflow"},
                                                        {c->borderShape, "BorderShape"},
                                                        {c->font, "Font"},
                                                        {c->fontColor, "FontColor"}};
    for (const auto &[widget, name] : names) {
        if (widget)
            widget->setObjectName(QLatin1String(name));
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

TIELayerProperties::~TIELayerProperties() = default;

TIELayer TIELayerProperties::layer() const {
    TIELayer l = c->layer;
    l.Visible = c->visible->isChecked();
    l.Selectable = c->selectable->isChecked();
    l.Locked = c->locked->isChecked();
    l.Cropped = c->cropped->isChecked();
    l.AspectRatioLocked = c->ratioLocked->isChecked();
    l.PosX = c->posX->value();
    l.PosY = c->posY->value();
    l.Width = c->width->value();
    l.Height = c->height->value();
    l.BorderColor = c->border->value();
    l.BorderWidth = c->borderWidth->value();
    l.FillColor = c->fill->value();
    l.FillColor2 = c->fill2->value();
    l.FillGradient = c->gradient->currentIndex();
    l.SoftShadowEnabled = c->shadow->isChecked();
    l.AlphaEdgeFeathering = c->feathering->value();
    l.Opacity = c->opacity->value() / 100.0;
    l.Operation = c->operation->currentIndex();
    l.AntiAlias = c->antiAlias->isChecked();
    if (c->isMask) {
        l.IsMask = c->isMask->isChecked();
        l.Magnify.Enabled = c->magnify->isChecked();
        l.Magnify.Rate = c->rate->value();
        l.Magnify.Style = TIEMagnifyStyle(c->magnifyStyle->currentIndex());
        l.Magnify.Source = TIEMagnifySource(c->magnifySource->currentIndex());
    }
    if (c->shape) {
        l.Shape = c->shape->currentIndex();
        l.ShapeModifier = c->modifier->value();
    }
    if (c->text) {
        l.Text = c->text->toPlainText();
        l.TextAlignment = c->alignment->currentIndex();
        l.TextLayout = c->layout->currentIndex();
        l.AutoSize = c->autoSize->isChecked();
        l.ReadOnly = c->readOnly->isChecked();
        l.WordWrap = c->wordWrap->isChecked();
        l.TextOverflow = c->overflow->currentIndex();
        l.BorderShape = c->borderShape->currentIndex();
        l.setFont(c->chosenFont);
        l.FontColor = c->fontColor->color();
    }
    return l;
}
