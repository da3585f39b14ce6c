#pragma once

#include "imageenview.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>

#include <optional>
#include <vector>

// A layer drawn on its own: its picture, shape or text with border, fill,
// feathering and shadow, before opacity and blending. `offset` is where the
// image's top left corner lies from the layer's top left corner (negative
// when a shadow reaches beyond the box).
struct IERaster {
    QImage image;
    QPoint offset;
};

IERaster IERasterizeLayer(const TIELayer &layer);

// Where a layer draws on the canvas: its box, and its shadow when it has one.
QRect IEDrawnRect(const TIELayer &layer);

// The size an AutoSize text layer takes for its text, font and wrapping.
QSize IETextSize(const TIELayer &layer);

// From the canvas's origin to the right and bottom edges of the background and
// of every visible layer with its shadow; at least one pixel.
QSize IECanvasExtent(const QList<TIELayer> &layers);

// Composes layers over transparency, keeping each layer's drawing until one of
// its properties other than its position changes, so that moving layers costs
// only their blending.
class IERenderer {
public:
    // All layers.
    QImage compose(const QList<TIELayer> &layers);
    // Layers first to end - 1 over `below`, a composite of the layers under
    // `first` (null for none), in a picture of the extent of all layers.
    QImage compose(const QList<TIELayer> &layers, int first, int end, const QImage &below);

private:
    struct Cached {
        TIELayer key; // the layer at position 0, 0
        IERaster raster;
    };

    const IERaster &raster(int index, const TIELayer &layer);
    void drawLayer(QPainter &painter, const QList<TIELayer> &layers, int index,
                   const QImage &canvas);
    void drawMagnifier(QPainter &painter, const QList<TIELayer> &layers, const TIELayer &layer,
                       const QImage &canvas);

    std::vector<std::optional<Cached>> cache_;
};
