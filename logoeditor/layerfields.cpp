/*
 * Converts between a canvas layer and the editor's TLayerFields record. Loading first copies the
 * settings every layer has, then those of the layer's kind. Numbers are clamped into the controls'
 * ranges, and a clNone colour becomes an off flag paired with a default colour. Applying writes
 * the record back and skips any member that is still unset, so a load followed by an apply rounds
 * opacity to whole percents and magnification to tenths.
 */
#include "layerfields.h"

#include <algorithm>
#include <cmath>

namespace tvx::logoeditor {

namespace {

// The controls behind these fields hold whole numbers from 0 to 100.
constexpr int kFieldMax = 100;
// Magnification is held in tenths, 0 to 100 times.
constexpr int kMagnificationMax = 1000;

// For example, a BorderWidth of 250 is stored as 100, and -3 is stored as 0.
int toField(int value) {
    return std::clamp(value, 0, kFieldMax);
}

// A choice list shows only its own entries; any other value leaves it unset.
std::optional<int> choice(int value, int count) {
    // Valid entries run from 0 to count-1, so with a count of 3 a value of 3 leaves the field
    // unset.
    if (value < 0 || value >= count)
        return std::nullopt;
    return value;
}

constexpr int kAlignmentCount = 3; // left, right, centre / top, bottom, centre
constexpr int kOverflowCount = 3;  // truncate, shrink, hide

} // namespace

void loadLayerFields(TLayerFields &f, const TIELayer &layer) {
    f.visible = layer.Visible;
    f.cropToBackground = layer.Cropped;
    f.positionLocked = layer.Locked;
    f.selectable = layer.Selectable;
    f.aspectRatioLocked = layer.AspectRatioLocked;

    // A border counts as on only when it has both a colour and a positive width. When it is off,
    // black with width 1 is stored, so switching it on in the controls starts from those values.
    f.borderOn = layer.BorderColor != tvx::layers::clNone && layer.BorderWidth > 0;
    f.borderColor = f.borderOn ? layer.BorderColor : QColor(Qt::black);
    f.borderWidth = f.borderOn ? toField(layer.BorderWidth) : 1;

    f.solidFill = layer.FillColor != tvx::layers::clNone;
    f.fillColor = f.solidFill ? layer.FillColor : QColor(Qt::red);
    // A second fill colour of clNone means no gradient. Otherwise FillGradient is clamped and
    // shifted up by one, so FillGradient 2 is stored as 3, and apply subtracts the 1 again.
    if (layer.FillColor2 == tvx::layers::clNone) {
        f.gradientColor = Qt::blue;
        f.gradient = 0;
    } else {
        f.gradientColor = layer.FillColor2;
        f.gradient = std::clamp(layer.FillGradient, 0, tvx::layers::kGradientCount - 1) + 1;
    }

    // For example, an opacity of 0.456 becomes 45.6, which rounds to 46 percent.
    f.opacity = toField(int(std::lround(layer.Opacity * 100)));
    f.softShadow = layer.SoftShadowEnabled;
    f.edgeFeather = toField(layer.AlphaEdgeFeathering);
    f.antiAlias = layer.AntiAlias;
    // Clamping always sets operation here, so it stays unset only until the first load, and apply
    // skips it until then.
    f.operation = std::clamp(layer.Operation, 0, tvx::layers::kOperationCount - 1);

    // Only the members of this kind are written. The members of other kinds keep whatever an
    // earlier layer left in the record.
    switch (layer.Kind) {
    case ielkImage:
        f.isMask = layer.IsMask;
        f.magnifyOn = layer.Magnify.Enabled;
        // For example, a rate of 2.35 becomes 23.5, which lround takes away from zero to 24. The
        // result is clamped to 0..1000.
        f.magnification =
            std::clamp(int(std::lround(layer.Magnify.Rate * 10)), 0, kMagnificationMax);
        f.magnifyStyle = layer.Magnify.Style;
        f.magnifySource = layer.Magnify.Source;
        break;
    case ielkShape:
        f.shape = choice(layer.Shape, tvx::layers::kShapeCount);
        f.shapeModifier = toField(layer.ShapeModifier);
        break;
    case ielkText:
        f.text = layer.Text;
        f.horizontalAlignment = choice(layer.TextAlignment, kAlignmentCount);
        f.autoSize = layer.AutoSize;
        f.readOnly = layer.ReadOnly;
        f.overflow = choice(layer.TextOverflow, kOverflowCount);
        f.wordWrap = layer.WordWrap;
        f.verticalAlignment = choice(layer.TextLayout, kAlignmentCount);
        f.borderShape = choice(layer.BorderShape, tvx::layers::kShapeCount);
        break;
    case ielkLine:
    case ielkPolyline:
        break;
    }
}

void applyLayerFields(const TLayerFields &f, TIELayer &layer) {
    layer.AspectRatioLocked = f.aspectRatioLocked;
    layer.Visible = f.visible;
    layer.Selectable = f.selectable;
    layer.Locked = f.positionLocked;
    layer.Cropped = f.cropToBackground;

    // With the border off, only the colour is cleared; the layer's BorderWidth stays as it was.
    if (f.borderOn) {
        layer.BorderColor = f.borderColor;
        layer.BorderWidth = f.borderWidth;
    } else {
        layer.BorderColor = tvx::layers::clNone;
    }
    layer.FillColor = f.solidFill ? f.fillColor : tvx::layers::clNone;
    if (f.gradient > 0) {
        layer.FillColor2 = f.gradientColor;
        layer.FillGradient = f.gradient - 1;
    } else {
        layer.FillColor2 = tvx::layers::clNone;
    }

    layer.SoftShadowEnabled = f.softShadow;
    layer.AlphaEdgeFeathering = f.edgeFeather;
    layer.Opacity = f.opacity / 100.0;
    if (f.operation)
        layer.Operation = *f.operation;
    layer.AntiAlias = f.antiAlias;

    switch (layer.Kind) {
    case ielkImage:
        // magnifyStyle becomes set once any image layer has been loaded. Before that, none of the
        // image settings below are applied.
        if (f.magnifyStyle) {
            layer.IsMask = f.isMask;
            layer.Magnify.Enabled = f.magnifyOn;
            // For example, a stored 24 gives a rate of 2.4.
            layer.Magnify.Rate = f.magnification / 10.0;
            layer.Magnify.Style = *f.magnifyStyle;
            if (f.magnifySource)
                layer.Magnify.Source = *f.magnifySource;
        }
        break;
    case ielkShape:
        if (f.shape)
            layer.Shape = *f.shape;
        // Unlike shape, the modifier is always written.
        layer.ShapeModifier = f.shapeModifier;
        break;
    case ielkText:
        if (f.overflow)
            layer.TextOverflow = *f.overflow;
        if (f.horizontalAlignment)
            layer.TextAlignment = *f.horizontalAlignment;
        layer.AutoSize = f.autoSize;
        layer.ReadOnly = f.readOnly;
        layer.WordWrap = f.wordWrap;
        if (f.verticalAlignment)
            layer.TextLayout = *f.verticalAlignment;
        if (f.borderShape)
            layer.BorderShape = *f.borderShape;
        break;
    case ielkLine:
    case ielkPolyline:
        break;
    }
}

} // namespace tvx::logoeditor
