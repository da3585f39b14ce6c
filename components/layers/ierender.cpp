// Drawing of layers. A layer is first drawn on its own and kept until it
// changes; composing then only blends the kept images at their positions with
// each layer's opacity and blending operation. Masks and magnifiers depend on
// what lies under them, so they are drawn while composing.
//
// Any part of the canvas can be composed at any scale: the flattened picture
// is the whole canvas at 1:1, the screen only the part it shows, zoomed views
// at the view's scale, where shapes and text are drawn as sharp as the screen
// allows and pictures are resampled with a Lanczos-3 filter (ieresample.cpp).
// A huge layer is drawn only where a surface shows it, so the memory a drawing
// takes follows the view, not the layer. Feathering, the soft shadow and masks
// are in ieeffects.cpp.
//
// Blending operations are QPainter's composition modes, numbered as Qt numbers
// them: 0 normal (source over), 1 to 23 the Porter-Duff and blend modes
// (destination over, clear, source, destination, source in, destination in,
// source out, destination out, source atop, destination atop, xor, plus,
// multiply, screen, overlay, darken, lighten, colour dodge, colour burn, hard
// light, soft light, difference, exclusion), 24 to 37 the raster operations.

#include "ierender.h"
#include "ieeffects.h"
#include "ieresample.h"
#include "ieshapes.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace tvx::layers {

namespace {

// Room between a text layer's box (and border) and its text.
constexpr double kTextMargin = 3.0;
// A part drawing of a huge layer reaches this far beyond what was asked and
// is cut on a grid of this size, so that small moves of the view or the
// layer find it again.
constexpr int kPartMargin = 256;
constexpr int kPartGrid = 512;
// Larger drawings are made in parts (16 MB).
constexpr qint64 wholeDrawingPixels = 2048 * 2048;

constexpr std::array<const char *, kOperationCount> operationNames{
    "正常",     "目标覆盖",   "清除",       "源",           "目标",         "源在内",
    "目标在内", "源在外",     "目标在外",   "源置顶",       "目标置顶",     "异或",
    "相加",     "正片叠底",   "滤色",       "叠加",         "变暗",         "变亮",
    "颜色减淡", "颜色加深",   "强光",       "柔光",         "差值",         "排除",
    "源或目标", "源与目标",   "源异或目标", "非源与非目标", "非源或非目标", "非源异或目标",
    "非源",     "非源与目标", "源与非目标", "非源或目标",   "源或非目标",   "目标清零",
    "目标置满", "目标取反",
};

QPainter::CompositionMode compositionMode(int operation) {
    return QPainter::CompositionMode(operation >= 0 && operation < kOperationCount ? operation : 0);
}

IEShadowSize shadowOf(const TIELayer &layer, double scale) {
    return layer.SoftShadowEnabled ? IEShadowAt(scale) : IEShadowSize{};
}

// A layer's box in display pixels; its size does not depend on its place, so
// that a layer keeps its drawing when it moves.
QRect displayBox(const TIELayer &layer, double scale) {
    if (scale == 1.0)
        return layer.rect();
    return QRect(int(std::lround(layer.PosX * scale)), int(std::lround(layer.PosY * scale)),
                 std::max(1, int(std::lround(layer.Width * scale))),
                 std::max(1, int(std::lround(layer.Height * scale))));
}

// All that a layer's drawing covers, from its box's top left corner.
QRect drawnPart(const TIELayer &layer, double scale) {
    const int m = shadowOf(layer, scale).margin;
    return QRect(QPoint(), displayBox(layer, scale).size()).adjusted(-m, -m, m, m);
}

bool hasBorder(const TIELayer &layer) {
    return layer.BorderColor.isValid() && layer.BorderWidth > 0;
}

// `scale` for a border drawn in display pixels.
QPen borderPen(const TIELayer &layer, double scale = 1.0) {
    if (!hasBorder(layer))
        return Qt::NoPen;
    QPen pen(layer.BorderColor, layer.BorderWidth * scale);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QBrush fillBrush(const TIELayer &layer) {
    if (!layer.FillColor.isValid())
        return Qt::NoBrush;
    if (!layer.FillColor2.isValid() || !IESupportsGradient(layer.Kind))
        return layer.FillColor;
    std::unique_ptr<QGradient> g;
    switch (std::clamp(layer.FillGradient, 0, kGradientCount - 1)) {
    case gdHorizontal:
        g = std::make_unique<QLinearGradient>(0, 0.5, 1, 0.5);
        break;
    case gdVertical:
        g = std::make_unique<QLinearGradient>(0.5, 0, 0.5, 1);
        break;
    case gdForwardDiagonal:
        g = std::make_unique<QLinearGradient>(0, 0, 1, 1);
        break;
    case gdBackwardDiagonal:
        g = std::make_unique<QLinearGradient>(0, 1, 1, 0);
        break;
    case gdRadial:
        g = std::make_unique<QRadialGradient>(0.5, 0.5, 0.5);
        break;
    default:
        g = std::make_unique<QConicalGradient>(0.5, 0.5, 90);
        break;
    }
    g->setCoordinateMode(QGradient::ObjectBoundingMode);
    g->setColorAt(0, layer.FillColor);
    g->setColorAt(1, layer.FillColor2);
    return *g;
}

// The box less half the border, so that a border stays inside the box.
QRectF strokeBox(const TIELayer &layer) {
    const double inset = hasBorder(layer) ? layer.BorderWidth / 2.0 : 0.0;
    return QRectF(0, 0, layer.Width, layer.Height).adjusted(inset, inset, -inset, -inset);
}

// Text laid out in lines, one QTextLayout per paragraph.
struct TextLines {
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    std::vector<QTextLine> lines;
    double width = 0;
    double height = 0;
};

TextLines layoutText(const QString &text, const QFont &font, double wrapWidth) {
    TextLines result;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e6);
            line.setPosition(QPointF(0, result.height));
            result.height += line.height();
            result.width = std::max(result.width, line.naturalTextWidth());
            result.lines.push_back(line);
        }
        layout->endLayout();
        result.paragraphs.push_back(std::move(layout));
    }
    return result;
}

double textInset(const TIELayer &layer) {
    return kTextMargin + (hasBorder(layer) ? layer.BorderWidth : 0);
}

void drawText(QPainter &painter, const TIELayer &layer) {
    const double inset = textInset(layer);
    const QRectF area =
        QRectF(0, 0, layer.Width, layer.Height).adjusted(inset, inset, -inset, -inset);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    QFont font = layer.Font();
    const double wrap = layer.WordWrap ? area.width() : -1;
    TextLines text = layoutText(layer.Text, font, wrap);
    const auto fits = [&] {
        return text.height <= area.height() && (layer.WordWrap || text.width <= area.width());
    };
    if (layer.TextOverflow == 1) {
        while (!fits() && font.pixelSize() > 1) {
            font.setPixelSize(std::max(1, font.pixelSize() * 9 / 10));
            text = layoutText(layer.Text, font, wrap);
        }
    }
    size_t shown = text.lines.size();
    double height = text.height;
    if (layer.TextOverflow == 2) {
        shown = 0;
        height = 0;
        while (shown < text.lines.size() && height + text.lines[shown].height() <= area.height())
            height += text.lines[shown++].height();
    }
    double top = area.top();
    if (layer.TextLayout == 1)
        top = area.bottom() - height;
    else if (layer.TextLayout == 2)
        top = area.top() + (area.height() - height) / 2;
    painter.save();
    painter.setClipRect(area);
    painter.setPen(layer.FontColor);
    for (size_t i = 0; i < shown; ++i) {
        const QTextLine &line = text.lines[i];
        const double free = area.width() - line.naturalTextWidth();
        const double x = area.left() + (layer.TextAlignment == 1   ? free
                                        : layer.TextAlignment == 2 ? free / 2
                                                                   : 0);
        line.draw(&painter, QPointF(x, top));
    }
    painter.restore();
}

// A catalogue shape with the painter's border and fill; its inner lines only bordered.
void drawShape(QPainter &painter, int shape, const QRectF &box, int modifier) {
    painter.drawPath(IEShapePath(shape, box, modifier));
    if (painter.pen().style() != Qt::NoPen)
        painter.strokePath(IEShapeLines(shape, box, modifier), painter.pen());
}

// `deviceBox` is the layer's box in the painter's device pixels; the painter
// maps the layer's own pixels onto it.
void drawContent(QPainter &painter, const TIELayer &layer, const QRect &deviceBox) {
    const QRectF box(0, 0, layer.Width, layer.Height);
    painter.setPen(borderPen(layer));
    painter.setBrush(fillBrush(layer));
    switch (layer.Kind) {
    case ielkImage:
        // Drawn at another scale than the canvas's, the picture is resampled
        // from its own pixels, not from the stretched ones.
        if (!layer.Picture.isNull()) {
            if (layer.AntiAlias && deviceBox.size() != QSize(layer.Width, layer.Height))
                IEDrawResampled(painter, layer.Picture, deviceBox);
            else
                painter.drawImage(box, layer.Picture);
        }
        painter.setBrush(Qt::NoBrush);
        if (hasBorder(layer))
            painter.drawRect(strokeBox(layer));
        break;
    case ielkShape:
        drawShape(painter, layer.Shape, strokeBox(layer), layer.ShapeModifier);
        break;
    case ielkLine:
    case ielkPolyline: {
        QPolygonF points = layer.Points;
        if (points.size() < 2)
            points = {QPointF(0, 0), QPointF(1, 1)};
        const QTransform toBox = QTransform::fromScale(layer.Width, layer.Height);
        if (layer.Kind == ielkLine) {
            painter.drawLine(toBox.map(points[0]), toBox.map(points[1]));
        } else if (layer.PolylineClosed) {
            painter.drawPolygon(toBox.map(points));
        } else {
            painter.drawPolyline(toBox.map(points));
        }
        break;
    }
    case ielkText:
        if (hasBorder(layer) || layer.FillColor.isValid())
            drawShape(painter, layer.BorderShape, strokeBox(layer), 0);
        drawText(painter, layer);
        break;
    }
}
// Part `part` of a layer's drawing at a scale, in the layer's display pixels;
// exact there, whatever lies around it.
IERaster rasterize(const TIELayer &layer, double scale, const QRect &part) {
    const QSize box = displayBox(layer, scale).size();
    const IEShadowSize shadow = shadowOf(layer, scale);
    const int m = shadow.margin;
    // What the shadow of `part` is blurred from, and room for the shadow.
    const QRect content = part.adjusted(-m, -m, m, m) & QRect(QPoint(), box);
    const QRect drawn = content.adjusted(-m, -m, m, m);
    QImage image(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRect deviceBox(-drawn.topLeft(), box);
    {
        QPainter painter(&image);
        painter.setClipRect(content.translated(-drawn.topLeft()));
        painter.setRenderHint(QPainter::Antialiasing, layer.AntiAlias);
        painter.setRenderHint(QPainter::TextAntialiasing, layer.AntiAlias);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, layer.AntiAlias);
        painter.translate(deviceBox.topLeft());
        painter.scale(double(box.width()) / layer.Width, double(box.height()) / layer.Height);
        drawContent(painter, layer, deviceBox);
    }
    if (layer.AlphaEdgeFeathering > 0)
        IEFeather(image, deviceBox, layer.AlphaEdgeFeathering * double(box.width()) / layer.Width);
    if (layer.SoftShadowEnabled)
        IEAddShadow(image, shadow);
    return {image, drawn.topLeft()};
}

bool isMask(const TIELayer &layer) {
    return layer.Kind == ielkImage && layer.IsMask;
}

bool isMagnifier(const TIELayer &layer) {
    return layer.Kind == ielkImage && layer.Magnify.Enabled && !layer.IsMask;
}

// The layer with what its drawing depends on: not its place, visibility,
// opacity or blending.
TIELayer lookOf(const TIELayer &layer) {
    TIELayer look = layer;
    look.PosX = look.PosY = 0;
    look.Visible = look.Selectable = true;
    look.Locked = look.Cropped = look.AspectRatioLocked = false;
    look.Opacity = 1.0;
    look.Operation = 0;
    return look;
}

size_t lookHash(const TIELayer &look) {
    return qHashMulti(0, int(look.Kind), look.Width, look.Height, look.Shape, look.ShapeModifier,
                      look.Text, look.Picture.cacheKey(), look.BorderColor.rgba(), look.BorderWidth,
                      look.FillColor.rgba(), look.FillColor2.rgba(), look.FontSize,
                      look.FontColor.rgba(), look.SoftShadowEnabled, look.AlphaEdgeFeathering,
                      look.AntiAlias);
}

} // namespace

QSize IETextSize(const TIELayer &layer) {
    const double inset = textInset(layer);
    const double wrap = layer.WordWrap ? layer.Width - 2 * inset : -1;
    const TextLines text = layoutText(layer.Text, layer.Font(), wrap > 0 ? wrap : -1);
    const int width = layer.WordWrap ? layer.Width : int(std::ceil(text.width + 2 * inset));
    return QSize(std::max(width, 1), int(std::ceil(text.height + 2 * inset)));
}

QRect IEDrawnRect(const TIELayer &layer) {
    const int reach = shadowOf(layer, 1.0).margin;
    return layer.rect().adjusted(-reach, -reach, reach, reach);
}

QSize IECanvasExtent(const QList<TIELayer> &layers) {
    QSize size(1, 1);
    for (qsizetype i = 0; i < layers.size(); ++i) {
        const TIELayer &layer = layers[i];
        if (i > 0 && !layer.Visible)
            continue;
        const QRect drawn = IEDrawnRect(layer);
        size = size.expandedTo(QSize(drawn.right() + 1, drawn.bottom() + 1));
    }
    return size;
}

QRect IECanvasBounds(double scale) {
    const int side =
        int(std::ceil(TImageEnView::kMaxCanvasSide * scale)) + IEShadowAt(scale).margin + 1;
    return QRect(0, 0, side, side);
}

// The composition's image: `origin` is its top left corner in display pixels.
struct IERenderer::Target {
    double scale;
    QPoint origin;
};

IERenderer::IERenderer(qint64 keptBytes) : keptLimit_(keptBytes) {}

QImage IERenderer::compose(const QList<TIELayer> &layers, const IESurface &surface, int first,
                           int end, const IEComposite *below) {
    if (surface.rect.isEmpty())
        return QImage();
    if (end < 0 || end > layers.size())
        end = int(layers.size());
    if (below && !below->rect.contains(surface.rect)) {
        below = nullptr;
        first = 0;
    }
    QImage canvas;
    if (below) {
        canvas = below->image.copy(surface.rect.translated(-below->rect.topLeft()));
    } else {
        canvas = QImage(surface.rect.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
    }
    QPainter painter(&canvas);
    const Target target{surface.scale, surface.rect.topLeft()};
    for (int i = first; i < end; ++i)
        drawLayer(painter, layers, i, canvas, target);
    painter.end();
    return canvas;
}

void IERenderer::keepOnly(const QList<TIELayer> &layers, double scale) {
    std::vector<std::pair<size_t, TIELayer>> looks;
    looks.reserve(size_t(layers.size()));
    for (const TIELayer &layer : layers) {
        TIELayer look = lookOf(layer);
        looks.emplace_back(lookHash(look), std::move(look));
    }
    const auto stays = [&](const Kept &k) {
        if (k.scale != 1.0 && k.scale != scale)
            return false;
        return std::any_of(looks.begin(), looks.end(),
                           [&](const auto &l) { return l.first == k.hash && l.second == k.look; });
    };
    for (auto k = kept_.begin(); k != kept_.end();) {
        if (stays(*k)) {
            ++k;
        } else {
            keptTotal_ -= k->raster.image.sizeInBytes();
            k = kept_.erase(k);
        }
    }
}

IERaster IERenderer::raster(const TIELayer &layer, double scale, const QRect &needed) {
    const QRect full = drawnPart(layer, scale);
    QRect part = full;
    if (qint64(full.width()) * full.height() > wholeDrawingPixels) {
        const QRect wide = needed.adjusted(-kPartMargin, -kPartMargin, kPartMargin, kPartMargin);
        const auto down = [](int v) { return int(std::floor(double(v) / kPartGrid)) * kPartGrid; };
        const QPoint from(down(wide.left()), down(wide.top()));
        const QPoint to(down(wide.right()) + kPartGrid, down(wide.bottom()) + kPartGrid);
        part = QRect(from, to - QPoint(1, 1)) & full;
    }
    TIELayer look = lookOf(layer);
    const size_t hash = lookHash(look);
    for (Kept &k : kept_) {
        if (k.hash == hash && k.scale == scale && k.part.contains(needed) && k.look == look) {
            k.lastUse = ++uses_;
            return k.raster;
        }
    }
    const IERaster made = rasterize(layer, scale, part);
    if (made.image.sizeInBytes() > keptLimit_ / 4)
        return made;
    kept_.push_back({hash, std::move(look), scale, part, made, ++uses_});
    keptTotal_ += made.image.sizeInBytes();
    while (keptTotal_ > keptLimit_ && kept_.size() > 1) {
        const auto oldest =
            std::min_element(kept_.begin(), kept_.end() - 1,
                             [](const Kept &a, const Kept &b) { return a.lastUse < b.lastUse; });
        keptTotal_ -= oldest->raster.image.sizeInBytes();
        kept_.erase(oldest);
    }
    return made;
}

void IERenderer::drawLayer(QPainter &painter, const QList<TIELayer> &layers, int index,
                           const QImage &canvas, const Target &target) {
    const TIELayer &layer = layers[index];
    if (!layer.Visible || isMask(layer) || layer.Width <= 0 || layer.Height <= 0)
        return;
    const QRect box = displayBox(layer, target.scale);
    const QRect area(target.origin, canvas.size());
    const QRect needed = area.translated(-box.topLeft()) & drawnPart(layer, target.scale);
    if (needed.isEmpty())
        return;
    painter.save();
    painter.setOpacity(std::clamp(layer.Opacity, 0.0, 1.0));
    painter.setCompositionMode(compositionMode(layer.Operation));
    const TIELayer &background = layers[0];
    if (layer.Cropped && index > 0 && !background.Picture.isNull())
        painter.setClipRect(displayBox(background, target.scale).translated(-target.origin));
    if (isMagnifier(layer)) {
        drawMagnifier(painter, layers, index, canvas, target);
    } else {
        const IERaster r = raster(layer, target.scale, needed);
        const QPoint pos = box.topLeft() + r.offset - target.origin;
        const TIELayer *mask = index > 0 ? &layers[index - 1] : nullptr;
        if (mask && mask->Visible && isMask(*mask))
            painter.drawImage(
                pos,
                IEMasked(r.image, displayBox(*mask, target.scale).translated(-target.origin - pos),
                         *mask));
        else
            painter.drawImage(pos, r.image);
    }
    painter.restore();
}

// Only the part of the magnifier's box that the composition holds is drawn,
// from the part of what lies under it that this part shows: the memory and
// the time follow the screen, not the box at the view's scale.
void IERenderer::drawMagnifier(QPainter &painter, const QList<TIELayer> &layers, int index,
                               const QImage &canvas, const Target &target) {
    const TIELayer &layer = layers[index];
    const QRectF box = QRectF(displayBox(layer, target.scale)).translated(-target.origin);
    const QRectF shown = box & QRectF(canvas.rect());
    if (shown.isEmpty())
        return;
    const double rate = std::max(1.0, layer.Magnify.Rate);
    const QPointF centre = box.center();
    QRectF from(centre + (shown.topLeft() - centre) / rate, shown.size() / rate);
    // The smoothing reads a pixel around what it scales.
    const QRect needed = from.toAlignedRect().adjusted(-2, -2, 2, 2);
    QImage source;
    QPoint sourcePos;
    if (layer.Magnify.Source == iemCanvas) {
        if (canvas.rect().contains(needed)) {
            source = canvas.copy(needed);
            sourcePos = needed.topLeft();
        } else {
            // What lies under the magnifier there, composed on its own.
            const QRect part = needed.translated(target.origin) & IECanvasBounds(target.scale);
            source = compose(layers, {part, target.scale}, 0, index);
            sourcePos = part.topLeft() - target.origin;
        }
    } else {
        const TIELayer &background = layers[0];
        const QRect backgroundBox = displayBox(background, target.scale);
        const QRect part = needed.translated(target.origin - backgroundBox.topLeft()) &
                           drawnPart(background, target.scale);
        if (background.Width > 0 && background.Height > 0 && !part.isEmpty()) {
            const IERaster r = raster(background, target.scale, part);
            source = r.image;
            sourcePos = backgroundBox.topLeft() + r.offset - target.origin;
        }
    }
    from.translate(-sourcePos);
    QPainterPath outline;
    if (layer.Magnify.Style == iemEllipse)
        outline.addEllipse(box);
    else
        outline.addRect(box);
    painter.setRenderHint(QPainter::Antialiasing, layer.AntiAlias);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, layer.AntiAlias);
    painter.save();
    painter.setClipPath(outline, Qt::IntersectClip);
    // A magnifier shows the magnified picture instead of what lies under it:
    // normal blending first takes away as much of the canvas as it puts back.
    if (painter.compositionMode() == QPainter::CompositionMode_SourceOver) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.fillRect(box, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
    }
    if (!source.isNull())
        painter.drawImage(shown, source, from);
    painter.restore();
    if (!hasBorder(layer))
        return;
    // Inside the box, as every layer's border.
    const double inset = layer.BorderWidth * target.scale / 2;
    const QRectF edge = box.adjusted(inset, inset, -inset, -inset);
    painter.setPen(borderPen(layer, target.scale));
    painter.setBrush(Qt::NoBrush);
    if (layer.Magnify.Style == iemEllipse)
        painter.drawEllipse(edge);
    else
        painter.drawRect(edge);
}

QString IEOperationName(int operation) {
    return QString::fromUtf8(operationNames[compositionMode(operation)]);
}

} // namespace tvx::layers
