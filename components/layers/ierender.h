#pragma once

#include "imageenview.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

#include <vector>

namespace tvx::layers {

// A part of the canvas drawn at a scale. Display pixels are canvas pixels
// times `scale`, counted from the canvas's origin; `rect` is in display pixels.
struct IESurface {
    QRect rect;
    double scale = 1.0;
};

// A composition of one surface's rectangle.
struct IEComposite {
    QImage image;
    QRect rect;
};

// A layer's drawing: `offset` is where the image's top left corner lies from
// the layer's top left corner, in display pixels.
struct IERaster {
    QImage image;
    QPoint offset;
};

// Where a layer draws on the canvas: its box, and its shadow when it has one.
QRect IEDrawnRect(const TIELayer &layer);

// The size an AutoSize text layer takes for its text, font and wrapping.
QSize IETextSize(const TIELayer &layer);

// From the canvas's origin to the right and bottom edges of the background and
// of every visible layer with its shadow; at least one pixel.
QSize IECanvasExtent(const QList<TIELayer> &layers);

// The display pixels in which a canvas within TImageEnView::kMaxCanvasSide
// draws, at a scale.
QRect IECanvasBounds(double scale);

// Composes layers over transparency. Each layer is first drawn on its own at
// the surface's scale and kept until it changes; kept drawings are found by
// what the layer looks like, not by its position or place in the list, so
// moving, reordering and undoing cost only blending. A drawing larger than
// 2048 × 2048 pixels is made only for the part of the layer that a surface
// shows. Kept drawings take at most keptBytes plus the one being used; the
// least recently used go first, and one larger than a quarter of keptBytes
// (a whole huge layer, for the flattened picture) is not kept at all.
class IERenderer {
public:
    explicit IERenderer(qint64 keptBytes);

    // Layers first to end - 1 (end < 0: to the last) of a surface, over
    // `below`, a composition of the layers under first at the same scale
    // (null: over transparency).
    QImage compose(const QList<TIELayer> &layers, const IESurface &surface, int first = 0,
                   int end = -1, const IEComposite *below = nullptr);
    // Forgets the drawings of layers that look like none of these any more,
    // and those made at scales other than 1 and `scale`.
    void keepOnly(const QList<TIELayer> &layers, double scale);

private:
    struct Kept {
        size_t hash;
        TIELayer look; // the layer with only what changes its drawing
        double scale;
        QRect part; // what the drawing holds exactly, in the layer's display pixels
        IERaster raster;
        quint64 lastUse;
    };
    struct Target;

    IERaster raster(const TIELayer &layer, double scale, const QRect &needed);
    void drawLayer(QPainter &painter, const QList<TIELayer> &layers, int index,
                   const QImage &canvas, const Target &target);
    void drawMagnifier(QPainter &painter, const QList<TIELayer> &layers, int index,
                       const QImage &canvas, const Target &target);

    qint64 keptLimit_;
    qint64 keptTotal_ = 0;
    quint64 uses_ = 0;
    std::vector<Kept> kept_;
};

} // namespace tvx::layers
