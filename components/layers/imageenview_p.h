#pragma once

// Private parts of TImageEnView shared by its source files.

#include "imageenview.h"

struct TImageEnView::Snapshot {
    QList<TIELayer> layers;
    QList<bool> selected;
    int current = 0;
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
    // While layers move or resize: the composite of the layers under them
    // and, when blending allows it, of the layers over them; layers first to
    // end - 1 are drawn on every move.
    int first = 0;
    int end = 0;
    QImage below;
    QImage above;
    // Only the places the moving layers leave and take need drawing again.
    bool partial = false;
    QRectF band; // drag selection, canvas coordinates
};
