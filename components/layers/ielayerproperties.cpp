#include "imageenview.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A button showing a colour; a click picks another. The no-colour value is
// the unchecked state of the check box that goes with it.
class ColorButton : public QPushButton {
public:
    explicit ColorButton(const QColor &color, QWidget *parent) : QPushButton(parent) {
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
        setText(color.name());
        setStyleSheet(QStringLiteral("background-color: %1; color: %2")
                          .arg(color.name(), color.lightness() < 128 ? "white" : "black"));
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
    setWindowTitle(QStringLiteral("Layer properties"));
    c->layer = layer;
    auto *tabs = new QTabWidget(this);

    auto *general = new QWidget(tabs);
    auto *g = new QFormLayout(general);
    g->addRow(c->visible = check(QStringLiteral("Visible"), layer.Visible, general));
    g->addRow(c->selectable = check(QStringLiteral("Selectable"), layer.Selectable, general));
    g->addRow(c->locked = check(QStringLiteral("Position locked"), layer.Locked, general));
    g->addRow(c->cropped = check(QStringLiteral("Crop to background"), layer.Cropped, general));
    g->addRow(c->ratioLocked =
                  check(QStringLiteral("Aspect ratio locked"), layer.AspectRatioLocked, general));
    // The canvas's bounds; the canvas pulls a box that reaches past them back in.
    const int side = TImageEnView::MaxCanvasSide;
    g->addRow(QStringLiteral("Left"), c->posX = spin(layer.PosX, -side, side - 1, general));
    g->addRow(QStringLiteral("Top"), c->posY = spin(layer.PosY, -side, side - 1, general));
    g->addRow(QStringLiteral("Width"), c->width = spin(layer.Width, 1, side, general));
    g->addRow(QStringLiteral("Height"), c->height = spin(layer.Height, 1, side, general));
    tabs->addTab(general, QStringLiteral("General"));

    auto *style = new QWidget(tabs);
    auto *s = new QFormLayout(style);
    c->border = std::make_unique<OptionalColor>(QStringLiteral("Border"), layer.BorderColor, style);
    s->addRow(c->border->on, c->border->button);
    s->addRow(QStringLiteral("Border width"),
              c->borderWidth = spin(layer.BorderWidth, 0, 100, style));
    c->fill = std::make_unique<OptionalColor>(QStringLiteral("Fill"), layer.FillColor, style);
    s->addRow(c->fill->on, c->fill->button);
    c->fill2 =
        std::make_unique<OptionalColor>(QStringLiteral("Gradient to"), layer.FillColor2, style);
    s->addRow(c->fill2->on, c->fill2->button);
    s->addRow(QStringLiteral("Gradient direction"),
              c->gradient =
                  combo({QStringLiteral("Horizontal"), QStringLiteral("Vertical"),
                         QStringLiteral("Forward diagonal"), QStringLiteral("Backward diagonal"),
                         QStringLiteral("Radial"), QStringLiteral("Conical")},
                        layer.FillGradient, style));
    s->addRow(c->shadow = check(QStringLiteral("Soft shadow"), layer.SoftShadowEnabled, style));
    s->addRow(QStringLiteral("Edge feathering"),
              c->feathering = spin(layer.AlphaEdgeFeathering, 0, 100, style));
    s->addRow(QStringLiteral("Opacity %"),
              c->opacity = spin(int(std::lround(layer.Opacity * 100)), 0, 100, style));
    s->addRow(QStringLiteral("Blending"),
              c->operation = combo(numbered(IEOperationName, ieOperationCount),
                                   std::max(0, layer.Operation), style));
    s->addRow(c->antiAlias = check(QStringLiteral("Anti-alias"), layer.AntiAlias, style));
    c->border->on->setEnabled(IESupportsBorder(layer.Kind));
    c->fill->on->setEnabled(IESupportsFill(layer.Kind));
    c->fill2->on->setEnabled(IESupportsGradient(layer.Kind));
    tabs->addTab(style, QStringLiteral("Style"));

    auto *kind = new QWidget(tabs);
    auto *k = new QFormLayout(kind);
    switch (layer.Kind) {
    case ielkImage:
        k->addRow(c->isMask = check(QStringLiteral("Mask"), layer.IsMask, kind));
        k->addRow(c->magnify = check(QStringLiteral("Magnify"), layer.Magnify.Enabled, kind));
        c->rate = new QDoubleSpinBox(kind);
        c->rate->setRange(0, 100);
        c->rate->setSingleStep(0.1);
        c->rate->setDecimals(1);
        c->rate->setValue(layer.Magnify.Rate);
        k->addRow(QStringLiteral("Magnification"), c->rate);
        k->addRow(QStringLiteral("Magnifier shape"),
                  c->magnifyStyle = combo({QStringLiteral("Rectangle"), QStringLiteral("Ellipse")},
                                          layer.Magnify.Style, kind));
        k->addRow(QStringLiteral("Magnify"),
                  c->magnifySource = combo({QStringLiteral("Background"), QStringLiteral("Canvas")},
                                           layer.Magnify.Source, kind));
        tabs->addTab(kind, QStringLiteral("Picture"));
        break;
    case ielkShape:
        k->addRow(QStringLiteral("Shape"),
                  c->shape = combo(numbered(IEShapeName, ieShapeCount), layer.Shape, kind));
        k->addRow(QStringLiteral("Shape modifier"),
                  c->modifier = spin(layer.ShapeModifier, 0, 100, kind));
        tabs->addTab(kind, QStringLiteral("Shape"));
        break;
    case ielkText:
        c->text = new QPlainTextEdit(layer.Text, kind);
        c->text->setReadOnly(layer.ReadOnly);
        k->addRow(QStringLiteral("Text"), c->text);
        k->addRow(QStringLiteral("Alignment"),
                  c->alignment = combo(
                      {QStringLiteral("Left"), QStringLiteral("Right"), QStringLiteral("Center")},
                      layer.TextAlignment, kind));
        k->addRow(QStringLiteral("Layout"),
                  c->layout = combo(
                      {QStringLiteral("Top"), QStringLiteral("Bottom"), QStringLiteral("Center")},
                      layer.TextLayout, kind));
        k->addRow(c->autoSize = check(QStringLiteral("Auto size"), layer.AutoSize, kind));
        k->addRow(c->readOnly = check(QStringLiteral("Read only"), layer.ReadOnly, kind));
        k->addRow(c->wordWrap = check(QStringLiteral("Word wrap"), layer.WordWrap, kind));
        k->addRow(QStringLiteral("Overflow"),
                  c->overflow = combo({QStringLiteral("Truncate"), QStringLiteral("Shrink"),
                                       QStringLiteral("Hide")},
                                      layer.TextOverflow, kind));
        k->addRow(QStringLiteral("Border shape"),
                  c->borderShape =
                      combo(numbered(IEShapeName, ieShapeCount), layer.BorderShape, kind));
        c->chosenFont = layer.Font();
        c->font = new QPushButton(c->chosenFont.family(), kind);
        connect(c->font, &QPushButton::clicked, this, [this] {
            auto *dialog = new QFontDialog(c->chosenFont, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont &picked) {
                c->chosenFont = picked;
                c->font->setText(picked.family());
            });
            dialog->open();
        });
        k->addRow(QStringLiteral("Font"), c->font);
        k->addRow(QStringLiteral("Font colour"),
                  c->fontColor = new ColorButton(layer.FontColor, kind));
        tabs->addTab(kind, QStringLiteral("Text"));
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
