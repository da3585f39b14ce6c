/*
 * Builds the layer properties dialog. Controls keeps a copy of the layer, builds the general and
 * style tabs for every layer and one more tab for picture, shape or text layers, then names each
 * control after the property it edits. Controls of a tab that was not built stay null; layer()
 * uses that to skip them, so properties without a control keep the values they came with. A colour
 * that may be absent is a check box paired with a colour button. Nothing reaches the layer until
 * the caller reads layer().
 */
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
    // An invalid colour is shown as black, since its absence is kept by the paired check box. The
    // colour dialog is opened without blocking and deletes itself on close; colorSelected comes
    // only on acceptance, so cancelling keeps the colour.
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
        // name() gives #rrggbb, so the button shows the colour without its alpha.
        setStyleSheet(QStringLiteral("background-color: %1").arg(color.name()));
    }

private:
    QColor color_;
};

QSpinBox *spin(int value, int min, int max, QWidget *parent) {
    auto *box = new QSpinBox(parent);
    // The range is set before the value so the value is not clamped to QSpinBox's default range of
    // 0 to 99.
    box->setRange(min, max);
    box->setValue(value);
    return box;
}

QComboBox *combo(const QStringList &items, int current, QWidget *parent) {
    auto *box = new QComboBox(parent);
    box->addItems(items);
    // A stored index outside the list is shown as its first or last item, and layer() writes that
    // item's index back.
    box->setCurrentIndex(std::clamp(current, 0, int(items.size()) - 1));
    return box;
}

QCheckBox *check(const QString &text, bool on, QWidget *parent) {
    auto *box = new QCheckBox(text, parent);
    box->setChecked(on);
    return box;
}

// Each item is its index followed by its name, "0 …", "1 …", so the combo index equals the stored
// value.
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
    // An unchecked box reads as clNone, whatever colour the button still shows.
    QColor value() const { return on->isChecked() ? button->color() : tvx::layers::clNone; }
};

} // namespace

// The dialog's working state: the layer copy and a pointer to each control. The widgets belong to
// their pages through Qt parenting; the OptionalColor pairs are plain structs, so they are held
// here by unique_ptr.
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
    // The font last picked, applied to the layer only by layer().
    QFont chosenFont;

    // The pages: controls that start from `layer`, on a widget that is a child
    // of `parent`.
    QWidget *generalPage(QWidget *parent);
    QWidget *stylePage(QWidget *parent);
    QWidget *picturePage(QWidget *parent);
    QWidget *shapePage(QWidget *parent);
    // `dialog` is where the font dialog opens.
    QWidget *textPage(QWidget *parent, QWidget *dialog);
    void nameAfterProperties();
};

QWidget *TIELayerProperties::Controls::generalPage(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *g = new QFormLayout(page);
    g->addRow(visible = check(QStringLiteral("可见"), layer.Visible, page));
    g->addRow(selectable = check(QStringLiteral("可选择"), layer.Selectable, page));
    g->addRow(locked = check(QStringLiteral("锁定位置"), layer.Locked, page));
    g->addRow(cropped = check(QStringLiteral("裁剪到背景"), layer.Cropped, page));
    g->addRow(ratioLocked = check(QStringLiteral("锁定纵横比"), layer.AspectRatioLocked, page));
    // The canvas's bounds; the canvas pulls a box that reaches past them back in.
    const int side = TImageEnView::kMaxCanvasSide;
    g->addRow(QStringLiteral("水平位置"), posX = spin(layer.PosX, -side, side - 1, page));
    g->addRow(QStringLiteral("垂直位置"), posY = spin(layer.PosY, -side, side - 1, page));
    g->addRow(QStringLiteral("宽度"), width = spin(layer.Width, 1, side, page));
    g->addRow(QStringLiteral("高度"), height = spin(layer.Height, 1, side, page));
    return page;
}

QWidget *TIELayerProperties::Controls::stylePage(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *s = new QFormLayout(page);
    // The pairs are created after the page so their widgets are its children.
    border = std::make_unique<OptionalColor>(QStringLiteral("边框"), layer.BorderColor, page);
    s->addRow(border->on, border->button);
    s->addRow(QStringLiteral("边框宽度"), borderWidth = spin(layer.BorderWidth, 0, 100, page));
    fill = std::make_unique<OptionalColor>(QStringLiteral("填充"), layer.FillColor, page);
    s->addRow(fill->on, fill->button);
    fill2 = std::make_unique<OptionalColor>(QStringLiteral("渐变到"), layer.FillColor2, page);
    s->addRow(fill2->on, fill2->button);
    s->addRow(QStringLiteral("渐变方向"),
              gradient = combo({QStringLiteral("水平"), QStringLiteral("垂直"),
                                QStringLiteral("左上到右下"), QStringLiteral("左下到右上"),
                                QStringLiteral("径向"), QStringLiteral("锥形")},
                               layer.FillGradient, page));
    s->addRow(shadow = check(QStringLiteral("柔和阴影"), layer.SoftShadowEnabled, page));
    s->addRow(QStringLiteral("边缘羽化"),
              feathering = spin(layer.AlphaEdgeFeathering, 0, 100, page));
    s->addRow(QStringLiteral("不透明度（%）"),
              opacity = spin(int(std::lround(layer.Opacity * 100)), 0, 100, page));
    s->addRow(QStringLiteral("混合模式"), operation = combo(numbered(tvx::layers::IEOperationName,
                                                                     tvx::layers::kOperationCount),
                                                            std::max(0, layer.Operation), page));
    s->addRow(antiAlias = check(QStringLiteral("抗锯齿"), layer.AntiAlias, page));
    // Only the check box is disabled; its state stays as it started, so an unsupported colour goes
    // back to the layer as it came.
    border->on->setEnabled(tvx::layers::IESupportsBorder(layer.Kind));
    fill->on->setEnabled(tvx::layers::IESupportsFill(layer.Kind));
    fill2->on->setEnabled(tvx::layers::IESupportsGradient(layer.Kind));
    return page;
}

QWidget *TIELayerProperties::Controls::picturePage(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *k = new QFormLayout(page);
    k->addRow(isMask = check(QStringLiteral("蒙版"), layer.IsMask, page));
    k->addRow(magnify = check(QStringLiteral("放大镜"), layer.Magnify.Enabled, page));
    // Range and decimals are set before the value so it is not clamped or rounded to the spin
    // box's defaults; a rate with more decimals comes back rounded to one.
    rate = new QDoubleSpinBox(page);
    rate->setRange(0, 100);
    rate->setSingleStep(0.1);
    rate->setDecimals(1);
    rate->setValue(layer.Magnify.Rate);
    k->addRow(QStringLiteral("放大倍数"), rate);
    k->addRow(QStringLiteral("放大镜形状"),
              magnifyStyle = combo({QStringLiteral("矩形"), QStringLiteral("椭圆")},
                                   layer.Magnify.Style, page));
    k->addRow(QStringLiteral("放大内容"),
              magnifySource = combo({QStringLiteral("背景"), QStringLiteral("画布")},
                                    layer.Magnify.Source, page));
    return page;
}

QWidget *TIELayerProperties::Controls::shapePage(QWidget *parent) {
    auto *page = new QWidget(parent);
    auto *k = new QFormLayout(page);
    k->addRow(QStringLiteral("形状"),
              shape = combo(numbered(tvx::layers::IEShapeName, tvx::layers::kShapeCount),
                            layer.Shape, page));
    k->addRow(QStringLiteral("形状调整"), modifier = spin(layer.ShapeModifier, 0, 100, page));
    return page;
}

QWidget *TIELayerProperties::Controls::textPage(QWidget *parent, QWidget *dialog) {
    auto *page = new QWidget(parent);
    auto *k = new QFormLayout(page);
    text = new TPlainTextEdit(layer.Text, page);
    // The editor's read-only state follows the layer as opened; ticking the check box below
    // changes only the value written back.
    text->setReadOnly(layer.ReadOnly);
    k->addRow(QStringLiteral("文字"), text);
    k->addRow(QStringLiteral("水平对齐"),
              alignment = combo(
                  {QStringLiteral("左对齐"), QStringLiteral("右对齐"), QStringLiteral("居中")},
                  layer.TextAlignment, page));
    k->addRow(QStringLiteral("垂直对齐"),
              layout = combo(
                  {QStringLiteral("顶端对齐"), QStringLiteral("底端对齐"), QStringLiteral("居中")},
                  layer.TextLayout, page));
    k->addRow(autoSize = check(QStringLiteral("自动调整大小"), layer.AutoSize, page));
    k->addRow(readOnly = check(QStringLiteral("只读"), layer.ReadOnly, page));
    k->addRow(wordWrap = check(QStringLiteral("自动换行"), layer.WordWrap, page));
    k->addRow(QStringLiteral("文字溢出"),
              overflow = combo({QStringLiteral("截断"), QStringLiteral("缩小字号"),
                                QStringLiteral("隐藏放不下的行")},
                               layer.TextOverflow, page));
    k->addRow(QStringLiteral("边框形状"),
              borderShape = combo(numbered(tvx::layers::IEShapeName, tvx::layers::kShapeCount),
                                  layer.BorderShape, page));
    chosenFont = layer.Font();
    font = new QPushButton(chosenFont.family(), page);
    // The dialog is the context, so the connection ends with the dialog, which owns this Controls
    // through c.
    QObject::connect(font, &QPushButton::clicked, dialog, [this, dialog] {
        auto *picker = new QFontDialog(dialog);
        tvx::widgets::setFontDialogFont(*picker, chosenFont);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        // fontSelected comes only when the picker is accepted; cancelling keeps the earlier
        // choice.
        QObject::connect(picker, &QFontDialog::fontSelected, dialog, [this](const QFont &picked) {
            chosenFont = picked;
            font->setText(picked.family());
        });
        picker->open();
    });
    k->addRow(QStringLiteral("字体"), font);
    k->addRow(QStringLiteral("字体颜色"), fontColor = new ColorButton(layer.FontColor, page));
    return page;
}

// Controls are named after the properties they edit.
void TIELayerProperties::Controls::nameAfterProperties() {
    // Entries for tabs that were not built hold null pointers and are skipped below.
    const std::pair<QWidget *, const char *> names[] = {{visible, "Visible"},
                                                        {selectable, "Selectable"},
                                                        {locked, "Locked"},
                                                        {cropped, "Cropped"},
                                                        {ratioLocked, "AspectRatioLocked"},
                                                        {posX, "PosX"},
                                                        {posY, "PosY"},
                                                        {width, "Width"},
                                                        {height, "Height"},
                                                        {border->button, "BorderColor"},
                                                        {borderWidth, "BorderWidth"},
                                                        {fill->button, "FillColor"},
                                                        {fill2->button, "FillColor2"},
                                                        {gradient, "FillGradient"},
                                                        {shadow, "SoftShadowEnabled"},
                                                        {feathering, "AlphaEdgeFeathering"},
                                                        {opacity, "Opacity"},
                                                        {operation, "Operation"},
                                                        {antiAlias, "AntiAlias"},
                                                        {isMask, "IsMask"},
                                                        {magnify, "Magnify"},
                                                        {shape, "Shape"},
                                                        {modifier, "ShapeModifier"},
                                                        {text, "Text"},
                                                        {alignment, "TextAlignment"},
                                                        {layout, "TextLayout"},
                                                        {autoSize, "AutoSize"},
                                                        {readOnly, "ReadOnly"},
                                                        {wordWrap, "WordWrap"},
                                                        {overflow, "TextOverflow"},
                                                        {borderShape, "BorderShape"},
                                                        {font, "Font"},
                                                        {fontColor, "FontColor"}};
    for (const auto &[widget, name] : names) {
        if (widget)
            widget->setObjectName(QLatin1String(name));
    }
}

TIELayerProperties::TIELayerProperties(const TIELayer &layer, QWidget *parent)
    : QDialog(parent), c(std::make_unique<Controls>()) {
    setObjectName(QStringLiteral("TIELayerProperties"));
    setWindowTitle(QStringLiteral("图层属性"));
    // The copy must come before the pages, since each page starts its controls from it.
    c->layer = layer;
    auto *tabs = new QTabWidget(this);
    tabs->addTab(c->generalPage(tabs), QStringLiteral("常规"));
    tabs->addTab(c->stylePage(tabs), QStringLiteral("样式"));
    switch (layer.Kind) {
    case ielkImage:
        tabs->addTab(c->picturePage(tabs), QStringLiteral("图片"));
        break;
    case ielkShape:
        tabs->addTab(c->shapePage(tabs), QStringLiteral("形状"));
        break;
    case ielkText:
        // The dialog is passed so the font picker opens over it.
        tabs->addTab(c->textPage(tabs, this), QStringLiteral("文字"));
        break;
    // Lines and polylines get no extra tab; their kind-specific controls stay null.
    case ielkLine:
    case ielkPolyline:
        break;
    }
    // Naming comes after every tab is built, so each control that exists gets its name.
    c->nameAfterProperties();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

TIELayerProperties::~TIELayerProperties() = default;

// Starts from the copy, so fields no control edits, such as the kind, points and picture, pass
// through unchanged.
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
    // isMask, shape and text are set only when their tab was built, so each tests whether that
    // tab's fields can be read.
    if (c->isMask) {
        l.IsMask = c->isMask->isChecked();
        l.Magnify.Enabled = c->magnify->isChecked();
        l.Magnify.Rate = c->rate->value();
        // The combo items are listed in the order of the enum values, so an index converts
        // directly.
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
        // setFont stores the family, size in points and style flags; a pixel-sized font is turned
        // back into points.
        l.setFont(c->chosenFont);
        l.FontColor = c->fontColor->color();
    }
    return l;
}
