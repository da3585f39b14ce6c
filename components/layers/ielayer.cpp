/*
 * Converts a layer's font settings to and from QFont on a fixed 96 dpi canvas, sets each layer
 * kind's starting values, and says which style options each kind takes.
 */
#include "imageenview.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {
// Layer font sizes are points on a 96 dots-per-inch canvas, whatever the screen.
constexpr double kCanvasDpi = 96.0;
} // namespace

QFont TIELayer::Font() const {
    QFont font = FontName.isEmpty() ? QGuiApplication::font() : QFont(FontName);
    // Points become canvas pixels: 12 pt gives 12 × 96 / 72 = 16 px, and never less than 1 px.
    font.setPixelSize(std::max(1, int(std::lround(FontSize * kCanvasDpi / 72.0))));
    font.setBold(FontStyle.testFlag(fsBold));
    font.setItalic(FontStyle.testFlag(fsItalic));
    font.setUnderline(FontStyle.testFlag(fsUnderline));
    font.setStrikeOut(FontStyle.testFlag(fsStrikeOut));
    return font;
}

void TIELayer::setFont(const QFont &font) {
    FontName = font.family();
    // A font set in pixels has pointSize() -1, so its pixels are turned back into points: 16 px
    // gives 12 pt.
    FontSize = font.pointSize() > 0 ? font.pointSize()
                                    : int(std::lround(font.pixelSize() * 72.0 / kCanvasDpi));
    FontStyle = {};
    FontStyle.setFlag(fsBold, font.bold());
    FontStyle.setFlag(fsItalic, font.italic());
    FontStyle.setFlag(fsUnderline, font.underline());
    FontStyle.setFlag(fsStrikeOut, font.strikeOut());
}

// A new layer of `kind`: lines start as a unit segment of two points and text as a 150 × 50 box;
// picture layers keep the plain defaults.
TIELayer TIELayer::Default(TIELayerKind kind) {
    TIELayer layer;
    layer.Kind = kind;
    switch (kind) {
    case ielkImage:
        break;
    case ielkShape:
        layer.BorderColor = Qt::black;
        layer.FillColor = Qt::white;
        break;
    case ielkLine:
    case ielkPolyline:
        layer.BorderColor = Qt::black;
        layer.BorderWidth = 2;
        layer.Points = {QPointF(0, 0), QPointF(1, 1)};
        break;
    case ielkText:
        layer.Width = 150;
        layer.Height = 50;
        layer.FontName = QGuiApplication::font().family();
        break;
    }
    return layer;
}

namespace tvx::layers {

bool IESupportsBorder(TIELayerKind) {
    return true;
}

// The properties dialog enables its fill and gradient check boxes from these answers.
bool IESupportsFill(TIELayerKind kind) {
    return kind == ielkShape || kind == ielkPolyline || kind == ielkText;
}

bool IESupportsGradient(TIELayerKind kind) {
    return kind == ielkShape || kind == ielkText;
}

} // namespace tvx::layers
