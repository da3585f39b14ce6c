// Drawing of layers. A layer is first drawn on its own (IERasterizeLayer) and
// kept until it changes; composing then only blends the kept images at their
// positions with each layer's opacity and blending operation. Masks and
// magnifiers depend on what lies under them, so they are drawn while composing.
//
// Blending operations are QPainter's composition modes, numbered as Qt numbers
// them: 0 normal (source over), 1 to 23 the Porter-Duff and blend modes
// (destination over, clear, source, destination, source in, destination in,
// source out, destination out, source atop, destination atop, xor, plus,
// multiply, screen, overlay, darken, lighten, colour dodge, colour burn, hard
// light, soft light, difference, exclusion), 24 to 37 the raster operations.

#include "ierender.h"
#include "ieshapes.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace {

// Room between a text layer's box (and border) and its text.
constexpr double textMargin = 3.0;
// The soft shadow: a blurred copy of the layer's alpha, this far to the right
// and down, this dark; three box blurs of this radius approach a Gaussian.
constexpr int shadowOffset = 4;
constexpr int shadowBlurRadius = 2;
constexpr int shadowBlurPasses = 3;
constexpr int shadowMargin = shadowOffset + shadowBlurRadius * shadowBlurPasses;
constexpr double shadowDarkness = 0.6;

constexpr std::array<const char *, ieOperationCount> operationNames{
    "正常",     "目标覆盖",   "清除",       "源",           "目标",         "源在内",
    "目标在内", "源在外",     "目标在外",   "源置顶",       "目标置顶",     "异或",
    "相加",     "正片叠底",   "滤色",       "叠加",         "变暗",         "变亮",
    "颜色减淡", "颜色加深",   "强光",       "柔光",         "差值",         "排除",
    "源或目标", "源与目标",   "源异或目标", "非源与非目标", "非源或非目标", "非源异或目标",
    "非源",     "非源与目标", "源与非目标", "非源或目标",   "源或非目标",   "目标清零",
    "目标置满", "目标取反",
};

QPainter::CompositionMode compositionMode(int operation) {
    return QPainter::CompositionMode(operation >= 0 && operation < ieOperationCount ? operation
                                                                                    : 0);
}

bool hasBorder(const TIELayer &layer) {
    return layer.BorderColor.isValid() && layer.BorderWidth > 0;
}

QPen borderPen(const TIELayer &layer) {
    if (!hasBorder(layer))
        return Qt::NoPen;
    QPen pen(layer.BorderColor, layer.BorderWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QBrush fillBrush(const TIELayer &layer) {
    if (!layer.FillColor.isValid())
        return Qt::NoBrush;
    if (!layer.FillColor2.isValid() || !IESupportsGradient(layer.Kind))
        return layer.FillColor;
    std::unique_ptr<QGradient> g;
    switch (std::clamp(layer.FillGradient, 0, ieGradientCount - 1)) {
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
    return textMargin + (hasBorder(layer) ? layer.BorderWidth : 0);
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

void drawContent(QPainter &painter, const TIELayer &layer) {
    const QRectF box(0, 0, layer.Width, layer.Height);
    painter.setPen(borderPen(layer));
    painter.setBrush(fillBrush(layer));
    switch (layer.Kind) {
    case ielkImage:
        if (!layer.Picture.isNull())
            painter.drawImage(box, layer.Picture);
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

// Fades the image's alpha to nothing over `width` pixels at its edges.
void feather(QImage &image, int width) {
    const int w = image.width(), h = image.height();
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double dy = std::min(y, h - 1 - y) + 0.5;
        for (int x = 0; x < w; ++x) {
            const double d = std::min(dy, std::min(x, w - 1 - x) + 0.5);
            if (d >= width)
                continue;
            const double f = d / width;
            const QRgb p = row[x];
            row[x] =
                qRgba(int(qRed(p) * f), int(qGreen(p) * f), int(qBlue(p) * f), int(qAlpha(p) * f));
        }
    }
}

// One box-blur pass over rows (step 1) or columns (step = width) of bytes.
void boxBlur(std::vector<int> &values, int count, int length, int stride, int step, int radius) {
    std::vector<int> line(length);
    const int span = 2 * radius + 1;
    for (int i = 0; i < count; ++i) {
        int *base = values.data() + i * stride;
        for (int k = 0; k < length; ++k)
            line[k] = base[k * step];
        int sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += k >= 0 && k < length ? line[k] : 0;
        for (int k = 0; k < length; ++k) {
            base[k * step] = sum / span;
            const int out = k - radius, in = k + radius + 1;
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

IERaster withShadow(const QImage &content) {
    const int m = shadowMargin;
    const int w = content.width() + 2 * m, h = content.height() + 2 * m;
    std::vector<int> alpha(size_t(w) * h, 0);
    for (int y = 0; y < content.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(content.constScanLine(y));
        for (int x = 0; x < content.width(); ++x)
            alpha[size_t(y + m) * w + x + m] = qAlpha(row[x]);
    }
    for (int pass = 0; pass < shadowBlurPasses; ++pass) {
        boxBlur(alpha, h, w, w, 1, shadowBlurRadius);
        boxBlur(alpha, w, h, 1, w, shadowBlurRadius);
    }
    QImage result(w, h, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        const int sy = y - shadowOffset;
        if (sy < 0)
            continue;
        auto *row = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = shadowOffset; x < w; ++x)
            row[x] = qRgba(0, 0, 0, int(alpha[size_t(sy) * w + x - shadowOffset] * shadowDarkness));
    }
    QPainter painter(&result);
    painter.drawImage(m, m, content);
    return {result, QPoint(-m, -m)};
}

// The mask's grey levels (times its alpha) as the alpha of the layer above it,
// in that layer's raster; nothing shows outside the mask's box.
QImage masked(const IERaster &raster, QPoint rasterPos, const TIELayer &mask) {
    QImage alpha(raster.image.size(), QImage::Format_ARGB32_Premultiplied);
    alpha.fill(Qt::transparent);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, mask.AntiAlias);
        painter.drawImage(QRect(mask.rect().topLeft() - rasterPos, mask.rect().size()),
                          mask.Picture);
    }
    for (int y = 0; y < alpha.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(alpha.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            const QRgb p = qUnpremultiply(row[x]);
            row[x] = qPremultiply(qRgba(0, 0, 0, qGray(p) * qAlpha(p) / 255));
        }
    }
    QImage result = raster.image;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alpha);
    return result;
}

bool isMask(const TIELayer &layer) {
    return layer.Kind == ielkImage && layer.IsMask;
}

bool isMagnifier(const TIELayer &layer) {
    return layer.Kind == ielkImage && layer.Magnify.Enabled && !layer.IsMask;
}

} // namespace

IERaster IERasterizeLayer(const TIELayer &layer) {
    QImage content(std::max(1, layer.Width), std::max(1, layer.Height),
                   QImage::Format_ARGB32_Premultiplied);
    content.fill(Qt::transparent);
    {
        QPainter painter(&content);
        painter.setRenderHint(QPainter::Antialiasing, layer.AntiAlias);
        painter.setRenderHint(QPainter::TextAntialiasing, layer.AntiAlias);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, layer.AntiAlias);
        drawContent(painter, layer);
    }
    if (layer.AlphaEdgeFeathering > 0)
        feather(content, layer.AlphaEdgeFeathering);
    if (layer.SoftShadowEnabled)
        return withShadow(content);
    return {content, QPoint()};
}

QSize IETextSize(const TIELayer &layer) {
    const double inset = textInset(layer);
    const double wrap = layer.WordWrap ? layer.Width - 2 * inset : -1;
    const TextLines text = layoutText(layer.Text, layer.Font(), wrap > 0 ? wrap : -1);
    const int width = layer.WordWrap ? layer.Width : int(std::ceil(text.width + 2 * inset));
    return QSize(std::max(width, 1), int(std::ceil(text.height + 2 * inset)));
}

QRect IEDrawnRect(const TIELayer &layer) {
    const int reach = layer.SoftShadowEnabled ? shadowMargin : 0;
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

QImage IERenderer::compose(const QList<TIELayer> &layers) {
    return compose(layers, 0, int(layers.size()), QImage());
}

QImage IERenderer::compose(const QList<TIELayer> &layers, int first, int end, const QImage &below) {
    if (cache_.size() < size_t(layers.size()))
        cache_.resize(layers.size());
    const QSize extent = IECanvasExtent(layers);
    QImage canvas;
    if (below.size() == extent) {
        canvas = below;
    } else {
        canvas = QImage(extent, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
    }
    QPainter painter(&canvas);
    if (!below.isNull() && below.size() != extent)
        painter.drawImage(0, 0, below);
    for (int i = first; i < end; ++i)
        drawLayer(painter, layers, i, canvas);
    return canvas;
}

const IERaster &IERenderer::raster(int index, const TIELayer &layer) {
    TIELayer key = layer;
    key.PosX = key.PosY = 0;
    std::optional<Cached> &cached = cache_[index];
    if (!cached || !(cached->key == key))
        cached = Cached{key, IERasterizeLayer(key)};
    return cached->raster;
}

void IERenderer::drawLayer(QPainter &painter, const QList<TIELayer> &layers, int index,
                           const QImage &canvas) {
    const TIELayer &layer = layers[index];
    if (!layer.Visible || isMask(layer))
        return;
    painter.save();
    painter.setOpacity(std::clamp(layer.Opacity, 0.0, 1.0));
    painter.setCompositionMode(compositionMode(layer.Operation));
    const TIELayer &background = layers[0];
    if (layer.Cropped && index > 0 && !background.Picture.isNull())
        painter.setClipRect(background.rect());
    if (isMagnifier(layer)) {
        drawMagnifier(painter, layers, layer, canvas);
    } else {
        const IERaster &r = raster(index, layer);
        const QPoint pos = layer.rect().topLeft() + r.offset;
        const TIELayer *mask = index > 0 ? &layers[index - 1] : nullptr;
        if (mask && mask->Visible && isMask(*mask))
            painter.drawImage(pos, masked(r, pos, *mask));
        else
            painter.drawImage(pos, r.image);
    }
    painter.restore();
}

void IERenderer::drawMagnifier(QPainter &painter, const QList<TIELayer> &layers,
                               const TIELayer &layer, const QImage &canvas) {
    QImage source;
    QPoint sourcePos;
    if (layer.Magnify.Source == iemCanvas) {
        source = canvas.copy();
    } else {
        const IERaster &r = raster(0, layers[0]);
        source = r.image;
        sourcePos = layers[0].rect().topLeft() + r.offset;
    }
    const QRectF box = layer.rect();
    const double rate = std::max(1.0, layer.Magnify.Rate);
    QRectF from(0, 0, box.width() / rate, box.height() / rate);
    from.moveCenter(box.center() - sourcePos);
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
    painter.drawImage(box, source, from);
    painter.restore();
    painter.setPen(borderPen(layer));
    painter.setBrush(Qt::NoBrush);
    if (hasBorder(layer))
        painter.drawPath(outline);
}

QString IEOperationName(int operation) {
    return QString::fromUtf8(operationNames[compositionMode(operation)]);
}
