// Mouse, wheel and keyboard on the canvas, the in-place text editor and the
// layer-properties dialog.

#include "ierender.h"
#include "ietexteditor.h"
#include "imageenview_p.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Grips are small; the mouse may miss them by this many screen pixels.
constexpr double kGripSlack = 3.0;
// One notch of the wheel zooms by this factor.
constexpr double kWheelZoomStep = 1.25;
// Arrow keys move the selected layers by this many canvas pixels, or by kBigNudgeStep with Shift
// held.
constexpr int kNudgeStep = 1;
constexpr int kBigNudgeStep = 10;

// Corner grips have even numbers (0, 2, 4, 6) in the clockwise order given above resizedRect; edge
// grips are odd.
bool isCornerGrip(int grip) {
    return grip % 2 == 0;
}
} // namespace

// Searches from the last layer down, so the topmost visible, selectable layer under the point
// wins; returns -1 on a miss. The point is in canvas coordinates.
int TImageEnView::hitLayer(const QPointF &canvasPoint) const {
    for (int i = int(layers_.size()) - 1; i >= 0; --i) {
        const TIELayer &layer = layers_[i];
        if (layer.Visible && layer.Selectable && QRectF(layer.rect()).contains(canvasPoint))
            return i;
    }
    return -1;
}

int TImageEnView::hitGrip(const QPointF &viewPoint, int *layerIndex) const {
    // The test is a square, not a circle, in view pixels: with a grip size of 8 the mouse may be
    // up to 4 + 3 = 7 pixels off on each axis.
    const double reach = gripSize_ / 2.0 + kGripSlack;
    for (int i = int(layers_.size()) - 1; i >= 0; --i) {
        if (!showsGrips(i))
            continue;
        const QList<QPointF> points = gripPoints(QRectF(layers_[i].rect()));
        for (int g = 0; g < points.size(); ++g) {
            const QPointF d = points[g] - viewPoint;
            if (std::abs(d.x()) <= reach && std::abs(d.y()) <= reach) {
                *layerIndex = i;
                return g;
            }
        }
    }
    return -1;
}

void TImageEnView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // An open text edit is committed first, so its undo step comes before the drag's and the
    // drag's snapshot already holds the new text.
    CommitTextEditing();
    fitLayers();
    refresh();
    beginDrag(event);
}

void TImageEnView::beginDrag(QMouseEvent *event) {
    // The drag is built locally and stored in drag_ only at the end; every early return leaves
    // drag_ null, so later moves and the release go to QWidget.
    auto drag = std::make_unique<Drag>();
    drag->pressView = event->position();
    drag->pressCanvas = viewToCanvas(event->position());
    drag->before = snapshot();
    const Qt::KeyboardModifiers mods = event->modifiers();
    int gripLayer = -1;
    // A grip takes precedence over the layer body, even when another layer lies on top at that
    // point.
    const int grip = hitGrip(event->position(), &gripLayer);
    const int hit = hitLayer(drag->pressCanvas);
    if (grip >= 0) {
        drag->mode = Drag::Resize;
        drag->layer = gripLayer;
        drag->grip = grip;
        drag->startRect = layers_[gripLayer].rect();
        changeSelection(SelectedLayers(), gripLayer);
    } else if (hit >= 0) {
        const bool adding = layerOptions_.testFlag(loAllowMultiSelect) &&
                            (mods & (Qt::ShiftModifier | Qt::ControlModifier));
        QList<int> selection = SelectedLayers();
        // Shift or Ctrl on a selected layer deselects it and starts no drag; the current layer
        // becomes the last remaining one, or stays as it was when none remain.
        if (adding && selection.contains(hit)) {
            selection.removeOne(hit);
            changeSelection(selection, selection.isEmpty() ? current_ : selection.last());
            return;
        }
        if (adding)
            SelectLayer(hit, true);
        else if (!selected_[hit])
            SelectLayer(hit);
        else
            changeSelection(SelectedLayers(), hit);
        if (!mouseInteract_.testFlag(miMoveLayers))
            return;
        drag->mode = Drag::Move;
        // Locked layers stay selected but do not move; if every selected layer is locked there is
        // no drag.
        for (int i : SelectedLayers()) {
            if (!layers_[i].Locked) {
                drag->moved << i;
                drag->startPositions << layers_[i].rect().topLeft();
            }
        }
        if (drag->moved.isEmpty())
            return;
    } else {
        // With shape creation off, dragging on empty canvas always draws a selection band; with it
        // on, only Ctrl does.
        const bool banding =
            layerOptions_.testFlag(loDragSelection) &&
            (mods.testFlag(Qt::ControlModifier) || !mouseInteract_.testFlag(miCreateShapeLayers));
        // Without Shift the selection is cleared, so a plain click on empty canvas deselects
        // everything even when no drag follows.
        if (!mods.testFlag(Qt::ShiftModifier))
            DeselectLayers();
        if (!banding && !mouseInteract_.testFlag(miCreateShapeLayers))
            return;
        drag->mode = banding ? Drag::Select : Drag::Create;
    }
    // Whatever the drag changes, the rest is composed now, before it moves.
    const int count = int(layers_.size());
    if (drag->mode == Drag::Move)
        ensureStill(drag->moved.first(), drag->moved.last() + 1);
    else if (drag->mode == Drag::Resize)
        ensureStill(drag->layer, drag->layer + 1);
    else if (drag->mode == Drag::Create)
        ensureStill(count, count);
    // A Select drag calls no ensureStill, since the band changes no layer.
    drag_ = std::move(drag);
}

void TImageEnView::mouseMoveEvent(QMouseEvent *event) {
    if (!drag_)
        return QWidget::mouseMoveEvent(event);
    dragTo(event->position(), event->modifiers());
}

void TImageEnView::dragTo(const QPointF &viewPoint, Qt::KeyboardModifiers modifiers) {
    Drag &d = *drag_;
    const QPointF canvasPoint = viewToCanvas(viewPoint);
    const double side = kMaxCanvasSide;
    if (!d.started) {
        // Until the mouse has gone the platform's drag distance, nothing changes, so a plain click
        // creates no shape and records no undo step.
        if ((viewPoint - d.pressView).manhattanLength() < QApplication::startDragDistance())
            return;
        d.started = true;
        if (d.mode == Drag::Create) {
            // The new shape starts as 1 x 1 at the floored press point and is stretched below as
            // the mouse moves.
            TIELayer shape = TIELayer::Default(ielkShape);
            shape.Width = shape.Height = 1;
            shape.PosX = int(std::floor(d.pressCanvas.x()));
            shape.PosY = int(std::floor(d.pressCanvas.y()));
            d.layer = addLayer(shape);
        }
    }
    switch (d.mode) {
    case Drag::Move: {
        // Each layer is placed from its position at the press plus one shared delta, so the layers
        // keep their spacing and rounding does not pile up over many moves.
        const QPoint delta =
            movableDelta(d.moved, d.startPositions, (canvasPoint - d.pressCanvas).toPoint());
        for (int k = 0; k < d.moved.size(); ++k) {
            TIELayer &layer = layers_[d.moved[k]];
            const QPoint pos = d.startPositions[k] + delta;
            // A layer that is already in place is skipped, so ielMoved is emitted only for real
            // changes.
            if (pos == layer.rect().topLeft())
                continue;
            layer.PosX = pos.x();
            layer.PosY = pos.y();
            emit OnLayerNotifyEx(d.moved[k], ielMoved);
        }
        break;
    }
    case Drag::Resize: {
        TIELayer &layer = layers_[d.layer];
        const QRect r =
            resizedRect(d.startRect, d.grip, canvasPoint, keepsRatio(layer, d.grip, modifiers));
        if (r != layer.rect()) {
            layer.PosX = r.x();
            layer.PosY = r.y();
            layer.Width = r.width();
            layer.Height = r.height();
            // Clearing AutoSize keeps a later fitLayers from overriding the size the drag set.
            layer.AutoSize = false; // the user has chosen a size
            emit OnLayerNotifyEx(d.layer, ielResized);
        }
        break;
    }
    case Drag::Create: {
        // The far corner is clamped to at most side - 1 from the press point and to [-side, side]
        // on each axis, so the box never spans more than the canvas allows; the intersection below
        // then trims it to the canvas square.
        const QPointF to(std::clamp(canvasPoint.x(), std::max(-side, d.pressCanvas.x() - side + 1),
                                    std::min(side, d.pressCanvas.x() + side - 1)),
                         std::clamp(canvasPoint.y(), std::max(-side, d.pressCanvas.y() - side + 1),
                                    std::min(side, d.pressCanvas.y() + side - 1)));
        const QRect r =
            QRectF(d.pressCanvas, to).normalized().toAlignedRect() &
            QRect(-kMaxCanvasSide, -kMaxCanvasSide, 2 * kMaxCanvasSide, 2 * kMaxCanvasSide);
        TIELayer &layer = layers_[d.layer];
        layer.PosX = r.x();
        layer.PosY = r.y();
        // A drag that collapses to a line still leaves a shape of at least 1 x 1.
        layer.Width = std::max(1, r.width());
        layer.Height = std::max(1, r.height());
        break;
    }
    case Drag::Select: {
        const QRectF was = d.band;
        // Only the old and new band areas are repainted, and the function returns before refresh
        // because no layer changed.
        d.band = QRectF(d.pressCanvas, canvasPoint).normalized();
        update(bandArea(was) | bandArea(d.band));
        return;
    }
    }
    refresh();
}

QRect TImageEnView::bandArea(const QRectF &band) const {
    // The canvas band is mapped to view pixels and widened by kRedrawSlack on every side, so the
    // repaint also covers the band's outline.
    return QRectF(canvasToView(band.topLeft()), canvasToView(band.bottomRight()))
        .toAlignedRect()
        .adjusted(-tvx::layers::kRedrawSlack, -tvx::layers::kRedrawSlack, tvx::layers::kRedrawSlack,
                  tvx::layers::kRedrawSlack);
}

void TImageEnView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !drag_)
        return QWidget::mouseReleaseEvent(event);
    // The release position is applied before the drag ends, so the final state matches where the
    // button was let go.
    dragTo(event->position(), event->modifiers());
    endDrag();
}

// The drag holds places in the layer list and the layers' state at the press:
// before anything else changes the list, the drag is recorded as it stands,
// and the mouse moves until the release change nothing more.
void TImageEnView::settleDrag() {
    if (drag_)
        endDrag();
}

void TImageEnView::endDrag() {
    // drag_ is emptied before anything else, so handlers of the signals below already see no drag
    // in progress.
    const std::unique_ptr<Drag> d = std::move(drag_);
    // The band is erased even when the drag never started.
    if (d->mode == Drag::Select)
        update(bandArea(d->band));
    // A drag that never passed the start distance leaves no undo step and emits nothing.
    if (!d->started)
        return;
    switch (d->mode) {
    case Drag::Move:
        recordUserChange(d->before, QStringLiteral("Move"));
        break;
    case Drag::Resize:
        recordUserChange(d->before, QStringLiteral("Resize"));
        break;
    case Drag::Create:
        recordUserChange(d->before, QStringLiteral("New shape"));
        emit OnLayerNotifyEx(d->layer, ielCreated);
        break;
    case Drag::Select: {
        // The band adds to the current selection: layers are added when they intersect the band,
        // not only when they lie inside it. Without Shift the press has already cleared the
        // selection.
        QList<int> selection = SelectedLayers();
        for (int i = 0; i < layers_.size(); ++i) {
            const TIELayer &layer = layers_[i];
            if (layer.Visible && layer.Selectable && d->band.intersects(QRectF(layer.rect())) &&
                !selection.contains(i))
                selection << i;
        }
        if (!selection.isEmpty())
            changeSelection(selection, selection.last());
        break;
    }
    }
}

// Alt forces a fixed ratio on any grip. Otherwise the ratio is kept only on corner grips in
// iearCornerGrips mode, and only for images, layers with AspectRatioLocked, or shapes that have a
// natural ratio.
bool TImageEnView::keepsRatio(const TIELayer &layer, int grip,
                              Qt::KeyboardModifiers modifiers) const {
    if (modifiers.testFlag(Qt::AltModifier))
        return true;
    if (resizeAspectRatio_ != iearCornerGrips || !isCornerGrip(grip))
        return false;
    return layer.Kind == ielkImage || layer.AspectRatioLocked ||
           (layer.Kind == ielkShape && tvx::layers::IEShapeNaturalRatio(layer.Shape) > 0);
}

// Grips from the top left corner clockwise: 0 top left, 1 top, 2 top right,
// 3 right, 4 bottom right, 5 bottom, 6 bottom left, 7 left. The grip opposite
// the dragged one stays where it is.
QRect TImageEnView::resizedRect(const QRect &start, int grip, const QPointF &p,
                                bool keepRatio) const {
    const bool movesLeft = grip == 0 || grip == 6 || grip == 7;
    const bool movesRight = grip >= 2 && grip <= 4;
    const bool movesTop = grip <= 2;
    const bool movesBottom = grip >= 4 && grip <= 6;
    double left = start.x(), top = start.y();
    double right = left + start.width(), bottom = top + start.height();
    // Each moving edge is kept at least one pixel from the edge opposite it, so the box cannot
    // turn inside out or reach zero size.
    if (movesLeft)
        left = std::min(p.x(), right - 1);
    if (movesRight)
        right = std::max(p.x(), left + 1);
    if (movesTop)
        top = std::min(p.y(), bottom - 1);
    if (movesBottom)
        bottom = std::max(p.y(), top + 1);
    // Within the canvas, the edges that stay where they are leave this much
    // room; a side centred on the start box has it on both sides.
    const QPointF centre = QRectF(start).center();
    // room gives the widest extent a side may take while staying inside [-side, side]: with the
    // high edge fixed at 100, the low edge may go down to -side, giving min(side, 100 + side). A
    // side resized around its centre gets twice its distance to the nearer bound.
    const auto room = [](bool low, bool high, double lowEdge, double highEdge, double mid) {
        const double side = kMaxCanvasSide;
        if (low)
            return std::min(side, highEdge + side);
        if (high)
            return std::min(side, side - lowEdge);
        return std::min(side, 2 * std::min(mid + side, side - mid));
    };
    const double roomX =
        room(movesLeft, movesRight, start.x(), start.x() + start.width(), centre.x());
    const double roomY =
        room(movesTop, movesBottom, start.y(), start.y() + start.height(), centre.y());
    if (movesLeft)
        left = std::max(left, right - roomX);
    if (movesRight)
        right = std::min(right, left + roomX);
    if (movesTop)
        top = std::max(top, bottom - roomY);
    if (movesBottom)
        bottom = std::min(bottom, top + roomY);
    if (keepRatio && start.width() > 0 && start.height() > 0) {
        const double ratio = double(start.width()) / start.height();
        double w = right - left, h = bottom - top;
        if (isCornerGrip(grip)) {
            // A corner uses the larger of the two scales, so the box follows whichever axis the
            // mouse has moved further: 200 x 100 dragged to 300 x 120 gives scales 1.5 and 1.2,
            // and ends as 300 x 150.
            const double scale = std::max(w / start.width(), h / start.height());
            w = start.width() * scale;
            h = start.height() * scale;
        } else if (movesLeft || movesRight) {
            h = w / ratio;
        } else {
            w = h * ratio;
        }
        // If the ratio-kept box exceeds the room on either axis, both sides shrink by the same
        // factor, which keeps the ratio and the canvas limit.
        const double fits = std::min({1.0, roomX / w, roomY / h});
        w *= fits;
        h *= fits;
        if (movesLeft)
            left = right - w;
        else if (movesRight)
            right = left + w;
        else {
            // On an edge grip, the axis that the grip does not move is resized around the start
            // box's centre.
            left = centre.x() - w / 2;
            right = left + w;
        }
        if (movesTop)
            top = bottom - h;
        else if (movesBottom)
            bottom = top + h;
        else {
            top = centre.y() - h / 2;
            bottom = top + h;
        }
    }
    // Each edge is rounded on its own before the size is taken, and the size is at least 1.
    const int x = int(std::lround(left)), y = int(std::lround(top));
    return QRect(x, y, std::max(1, int(std::lround(right)) - x),
                 std::max(1, int(std::lround(bottom)) - y));
}

void TImageEnView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // Any drag still held is discarded without ending it, so nothing is recorded for it.
    drag_.reset();
    const int hit = hitLayer(viewToCanvas(event->position()));
    // A miss (-1) and layer 0 both do nothing; Delete also never removes layer 0.
    if (hit <= 0)
        return;
    if (layers_[hit].Kind == ielkText)
        StartTextEditing(hit);
    else if (layerOptions_.testFlag(loPropsOnDblClick))
        openProperties(hit);
}

void TImageEnView::wheelEvent(QWheelEvent *event) {
    const int delta = event->angleDelta().y();
    bool handled = false;
    // Connected handlers may set handled to take over the wheel; the event is accepted in every
    // case, so it never reaches a parent widget.
    emit OnMouseWheel(delta, event->position().toPoint(), &handled);
    event->accept();
    if (handled || wheelAction_ != iemwZoom || delta == 0)
        return;
    // The zoom changes by 1.25 per 120 units of angle delta, one usual notch: 120 gives a factor
    // of 1.25, -240 divides by 1.5625, and smaller high-resolution steps give fractional powers.
    zoomAround(zoom_ * std::pow(kWheelZoomStep, delta / 120.0), event->position());
}

void TImageEnView::keyPressEvent(QKeyEvent *event) {
    if (!layerOptions_.testFlag(loKeyboardShortcuts))
        return QWidget::keyPressEvent(event);
    const int step = event->modifiers().testFlag(Qt::ShiftModifier) ? kBigNudgeStep : kNudgeStep;
    if (event->matches(QKeySequence::Undo)) {
        Undo();
    } else if (event->matches(QKeySequence::Redo) ||
               (event->key() == Qt::Key_Y && event->modifiers() == Qt::ControlModifier)) {
        Redo();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAllLayers();
    } else if (event->key() == Qt::Key_Delete) {
        // A drag in progress holds indices into the list, so it is recorded and ended before
        // layers are removed.
        settleDrag();
        QList<int> removed = SelectedLayers();
        // Layer 0 is never deleted, even when it is selected.
        removed.removeOne(0);
        if (removed.isEmpty())
            return;
        const Snapshot before = snapshot();
        removeLayers(removed);
        recordUserChange(before, QStringLiteral("Delete"));
    } else if (event->key() == Qt::Key_Left) {
        nudge(-step, 0);
    } else if (event->key() == Qt::Key_Right) {
        nudge(step, 0);
    } else if (event->key() == Qt::Key_Up) {
        nudge(0, -step);
    } else if (event->key() == Qt::Key_Down) {
        nudge(0, step);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TImageEnView::nudge(int dx, int dy) {
    // Ending any drag first keeps the drag and the nudge as separate undo steps, and the snapshot
    // then holds the state after the drag.
    settleDrag();
    const Snapshot before = snapshot();
    QList<int> moved;
    for (int i : SelectedLayers()) {
        if (!layers_[i].Locked)
            moved << i;
    }
    if (moved.isEmpty())
        return;
    QList<QPoint> from;
    for (int i : moved)
        from << layers_[i].rect().topLeft();
    // movableDelta may return a delta smaller than the one asked for; a null result changes
    // nothing and records nothing.
    const QPoint delta = movableDelta(moved, from, QPoint(dx, dy));
    if (delta.isNull())
        return;
    for (int i : moved) {
        layers_[i].PosX += delta.x();
        layers_[i].PosY += delta.y();
        emit OnLayerNotifyEx(i, ielMoved);
    }
    refresh();
    recordUserChange(before, QStringLiteral("Move"));
}

void TImageEnView::selectAllLayers() {
    settleDrag();
    QList<int> selection;
    for (int i = 0; i < layers_.size(); ++i) {
        if (layers_[i].Visible && layers_[i].Selectable)
            selection << i;
    }
    if (!selection.isEmpty())
        changeSelection(selection, selection.contains(current_) ? current_ : selection.last());
}

void TImageEnView::openProperties(int index) {
    // The dialog works on its own copy of the layer, and WA_DeleteOnClose deletes it once it
    // closes.
    auto *dialog = new TIELayerProperties(layers_[index], this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, index] {
        // The captured index is checked again because the list may have become shorter while the
        // dialog was open; a shorter list drops the edit.
        if (index >= layers_.size())
            return;
        const Snapshot before = snapshot();
        // The whole layer is replaced with the dialog's copy, and fitLayers then applies AutoSize
        // to the new content.
        layers_[index] = dialog->layer();
        fitLayers();
        refresh();
        recordUserChange(before, QStringLiteral("Layer properties"));
        emit OnLayerNotifyEx(index, ielEditedProps);
    });
    dialog->open();
}

void TImageEnView::StartTextEditing(int index) {
    // Text layers marked ReadOnly and layers of any other kind are ignored without error.
    requireIndex(index);
    const TIELayer &layer = layers_[index];
    if (layer.Kind != ielkText || layer.ReadOnly)
        return;
    // Any other edit is committed first, so at most one editor exists at a time.
    CommitTextEditing();
    editedLayer_ = index;
    textEditor_ = new tvx::layers::IETextEditor(this);
    // When the editor reports that editing has ended, the text is committed, not discarded.
    connect(textEditor_, &tvx::layers::IETextEditor::editingEnded, this,
            &TImageEnView::CommitTextEditing);
    textEditor_->setPlainText(layer.Text);
    placeTextEditor();
    textEditor_->show();
    textEditor_->moveCursorToEnd();
    textEditor_->setFocus(Qt::OtherFocusReason);
}

void TImageEnView::placeTextEditor() {
    const TIELayer &layer = layers_[editedLayer_];
    // QRect::bottomRight is inclusive, so one pixel is added to get the box's far edge in view
    // coordinates.
    const QRectF box(canvasToView(layer.rect().topLeft()),
                     canvasToView(layer.rect().bottomRight() + QPoint(1, 1)));
    QFont font = layer.Font();
    // The font follows the zoom, and its size is at least 1 pixel: 20 px at zoom 0.5 becomes 10
    // px.
    font.setPixelSize(std::max(1, int(std::lround(font.pixelSize() * zoom_))));
    textEditor_->setFont(font);
    textEditor_->setTextColor(layer.FontColor);
    textEditor_->setGeometry(box.toAlignedRect());
}

bool TImageEnView::TextEditing() const {
    return textEditor_ != nullptr;
}

QString TImageEnView::TextEditorText() const {
    // Gives an empty string when no edit is open.
    return textEditor_ ? textEditor_->toPlainText() : QString();
}

void TImageEnView::finishTextEditing() {
    // textEditor_ is cleared first, so TextEditing() is already false and a nested commit or
    // cancel returns at once.
    tvx::layers::IETextEditor *editor = std::exchange(textEditor_, nullptr);
    editedLayer_ = -1;
    // Disconnecting before hiding keeps an editingEnded emitted from here on from calling
    // CommitTextEditing again.
    editor->disconnect(this);
    editor->hide();
    // The editor may be ending from one of its own event handlers.
    editor->deleteLater();
    setFocus(Qt::OtherFocusReason);
}

void TImageEnView::CommitTextEditing() {
    if (!textEditor_)
        return;
    const int index = editedLayer_;
    // Index and text are read before finishTextEditing, which resets editedLayer_ and releases the
    // editor.
    const QString text = textEditor_->toPlainText();
    finishTextEditing();
    // The snapshot is taken before the new text is written, so it still holds the old text for the
    // comparison and for undo.
    const Snapshot before = snapshot();
    layers_[index].Text = text;
    fitLayers();
    refresh();
    // Unchanged text leaves no undo step, yet ielEdited is still emitted.
    if (text != before.layers[index]->Text)
        recordUserChange(before, QStringLiteral("Edit text"));
    emit OnLayerNotifyEx(index, ielEdited);
}

void TImageEnView::CancelTextEditing() {
    // Cancelling closes the editor without touching the layer, so the typed text is lost.
    if (textEditor_)
        finishTextEditing();
}
