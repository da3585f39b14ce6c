#pragma once

// Private parts of TImageEnView shared by its source files.

#include "ierender.h"
#include "imageenview.h"

#include <memory>

namespace tvx::layers {

// View pixels around a changed place that are redrawn with it: the rounding
// of boxes and shadows at the view's scale and the smoothing of a scaled view
// reach that far.
inline constexpr int kRedrawSlack = 3;

// The layers at one moment. Layer states never change once made, so that
// snapshots share the states of the layers that stay as they were.
using IELayerState = std::shared_ptr<const TIELayer>;

} // namespace tvx::layers

struct TImageEnView::Snapshot {
    QList<tvx::layers::IELayerState> layers;
    QList<bool> selected;
    int current = 0;
    bool holds(const QList<TIELayer> &others) const;
};

// A press of the left button until its release.
struct TImageEnView::Drag {
    enum Mode { Move, Resize, Create, Select };
    Mode mode = Select;
    QPointF pressView;
    QPointF pressCanvas;
    Snapshot before;
    bool started = false; // moved past the drag distance
    int layer = -1;       // the layer resized or created
    int grip = -1;
    QRect startRect;
    QList<int> moved;
    QList<QPoint> startPositions;
    QRectF band; // drag selection, canvas coordinates
};

// Composites of the view's layers under and over a range of layers, made
// before the range changes so that a drag, the first move included, blends
// only its own layers. The range runs from `first` to the layers that
// `aboveCount` leaves over it, so that it also holds a layer added on top.
struct TImageEnView::StillLayers {
    int first = 0;
    int aboveCount = 0;
    double scale = 1.0;
    QList<TIELayer> layers; // as they were when the composites were made
    tvx::layers::IEComposite below;
    // Null when a layer over the range does not blend on its own: the range
    // then runs to the top.
    tvx::layers::IEComposite above;
};
