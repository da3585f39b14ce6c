// The canvas's layer list, its events, undo and drawing. Mouse and keyboard
// handling is in imageenview_input.cpp, files in iefiles.cpp.
//
// A plain widget rather than a QGraphicsView: blending operations, masks and
// magnifiers work on the composite of the layers below, which graphics items
// never see (they paint one by one onto the view, over the chessboard). Here
// the screen and the flattened file come from the same composition, and a
// moving layer costs only the blending of the layers from it upwards.
//
// Redrawing: every change compares the layers with what the screen shows
// and redraws only the places that differ. While the user drags, composites
// of the layers under and over the dragged ones are ready beforehand: made
// when the canvas idles after a change, or when the press selects the layer.

#include "ierender.h"
#include "ietexteditor.h"
#include "imageenview_p.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <stdexcept>

namespace {
// New layers are placed down a diagonal cascade, each step this far from the last.
constexpr int kCascadeStep = 16;
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 32.0;
// Layer drawings kept between paints (see the memory note in the header).
constexpr qint64 keptDrawingBytes = 128LL << 20;
// The view rests this long after zooming before the zoom filter draws.
constexpr int kSettleDelayMs = 150;
// The still layers' composites wait this long after the last change, so
// that a burst of changes makes them once.
constexpr int kIdleDelayMs = 50;

bool isMask(const TIELayer &layer) {
    return layer.Kind == ielkImage && layer.IsMask;
}

// A copy with a list of its own: users hold references into the canvas's
// list (Layers(i)), which must keep pointing at the canvas's layers, not at a
// list that it shares with a copy.
QList<TIELayer> ownCopy(const QList<TIELayer> &layers) {
    return QList<TIELayer>(layers.cbegin(), layers.cend());
}
} // namespace

TImageEnView::TImageEnView(QWidget *parent)
    : QWidget(parent), renderer_(std::make_unique<tvx::layers::IERenderer>(keptDrawingBytes)),
      undo_(std::make_unique<TIEUndoStack>()) {
    TIELayer background = TIELayer::Default(ielkImage);
    background.Width = background.Height = 0;
    background.Locked = true;
    layers_ = {background};
    selected_ = {false};
    rememberShown();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    settleTimer_.setSingleShot(true);
    settleTimer_.setInterval(kSettleDelayMs);
    connect(&settleTimer_, &QTimer::timeout, this, &TImageEnView::settle);
    idleTimer_.setSingleShot(true);
    idleTimer_.setInterval(kIdleDelayMs);
    connect(&idleTimer_, &QTimer::timeout, this, &TImageEnView::prepareStill);
}

TImageEnView::~TImageEnView() = default;

void TImageEnView::setBackground(const QColor &color) {
    background_ = color;
    update();
}

void TImageEnView::setGradientEndColor(const QColor &color) {
    gradientEndColor_ = color;
    update();
}

void TImageEnView::setBackgroundStyle(TIEBackgroundStyle style) {
    backgroundStyle_ = style;
    update();
}

void TImageEnView::setChessboardSize(int pixels) {
    chessboardSize_ = std::max(1, pixels);
    update();
}

void TImageEnView::SetLayersGripStyle(const QColor &outline, const QColor &fill, int size,
                                      TIEGripShape shape) {
    gripOutline_ = outline;
    gripFill_ = fill;
    gripSize_ = std::max(1, size);
    gripShape_ = shape;
    update();
}

void TImageEnView::setCenter(bool on) {
    center_ = on;
    update();
}

void TImageEnView::setMouseInteract(TIEMouseInteract interact) {
    mouseInteract_ = interact;
    update(); // grips come and go
}

void TImageEnView::setZoom(double zoom) {
    zoomAround(zoom, viewOrigin());
}

void TImageEnView::setZoomFilter(TResampleFilter filter) {
    zoomFilter_ = filter;
    update();
}

void TImageEnView::zoomAround(double zoom, const QPointF &viewPoint) {
    const QPointF fixed = viewToCanvas(viewPoint);
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
    pan_ = viewPoint - fixed * zoom_;
    if (textEditor_)
        placeTextEditor();
    if (zoomFilter_ != rfNone && delayZoomFilter_) {
        settled_ = false;
        settleTimer_.start();
    }
    idleTimer_.start();
    update();
}

void TImageEnView::settle() {
    settled_ = true;
    renderer_->keepOnly(layers_, displayScale());
    idleTimer_.start();
    update();
}

double TImageEnView::displayScale() const {
    return zoomFilter_ != rfNone && settled_ ? zoom_ : 1.0;
}

// At the display scale of the zoom, display pixels are the view's; else the
// canvas's pixels are composed and scaled to the view.
tvx::layers::IESurface TImageEnView::surfaceFor(const QRect &viewRect) const {
    const double scale = displayScale();
    QRect rect;
    if (scale == zoom_) {
        rect = viewRect.translated(-viewOrigin().toPoint());
    } else {
        rect = QRectF(viewToCanvas(viewRect.topLeft()),
                      viewToCanvas(viewRect.bottomRight() + QPoint(1, 1)))
                   .toAlignedRect()
                   .adjusted(-1, -1, 1, 1);
    }
    return {rect & tvx::layers::IECanvasBounds(scale), scale};
}

QPointF TImageEnView::viewOrigin() const {
    if (!center_)
        return pan_;
    const QSizeF extent = QSizeF(tvx::layers::IECanvasExtent(layers_)) * zoom_;
    return QPointF(std::max(0.0, (width() - extent.width()) / 2),
                   std::max(0.0, (height() - extent.height()) / 2));
}

QPointF TImageEnView::viewToCanvas(const QPointF &viewPoint) const {
    return (viewPoint - viewOrigin()) / zoom_;
}

QPointF TImageEnView::canvasToView(const QPointF &canvasPoint) const {
    return canvasPoint * zoom_ + viewOrigin();
}

void TImageEnView::requireIndex(int index) const {
    if (index < 0 || index >= layers_.size())
        throw std::out_of_range(QStringLiteral("There is no layer %1; the canvas has %2 layers.")
                                    .arg(index)
                                    .arg(layers_.size())
                                    .toStdString());
}

TIELayer &TImageEnView::Layers(int index) {
    requireIndex(index);
    return layers_[index];
}

const TIELayer &TImageEnView::Layers(int index) const {
    requireIndex(index);
    return layers_[index];
}

void TImageEnView::setLayersCurrent(int index) {
    requireIndex(index);
    makeCurrent(index);
}

// Whoever mirrors the current layer hears of every change of it.
void TImageEnView::makeCurrent(int index) {
    if (index == current_)
        return;
    current_ = index;
    emit OnLayerNotifyEx(index, ielSelected);
}

QPoint TImageEnView::nextFreePlace() const {
    for (int step = 1;; ++step) {
        const QPoint place(step * kCascadeStep, step * kCascadeStep);
        const bool taken = std::any_of(layers_.begin() + 1, layers_.end(), [&](const TIELayer &l) {
            return l.rect().topLeft() == place;
        });
        if (!taken)
            return place;
    }
}

int TImageEnView::LayersAdd(TIELayerKind kind) {
    settleDrag();
    TIELayer layer = TIELayer::Default(kind);
    if (kind == ielkText)
        layer.Text = defaultLayerText_;
    const QPoint place = nextFreePlace();
    layer.PosX = place.x();
    layer.PosY = place.y();
    return addLayer(layer);
}

int TImageEnView::addLayer(const TIELayer &layer) {
    layers_.append(layer);
    fitToCanvas(layers_.last());
    selected_.fill(false);
    selected_.append(true);
    current_ = int(layers_.size()) - 1;
    refresh();
    emit OnNewLayer(current_, layer.Kind);
    return current_;
}

void TImageEnView::LayersRemove(int index) {
    requireIndex(index);
    if (index == 0)
        throw std::invalid_argument("The background layer cannot be removed.");
    removeLayers({index});
}

void TImageEnView::removeLayers(QList<int> indexes) {
    settleDrag();
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    for (int index : indexes) {
        if (index == editedLayer_)
            CancelTextEditing();
        layers_.removeAt(index);
        selected_.removeAt(index);
        if (current_ >= index)
            current_ = std::max(0, current_ - 1);
        if (editedLayer_ > index)
            --editedLayer_;
        refresh();
        emit OnLayerNotifyEx(index, ielRemoved);
    }
}

void TImageEnView::LayersMove(int index, int newIndex) {
    requireIndex(index);
    requireIndex(newIndex);
    if (index == 0 || newIndex == 0)
        throw std::invalid_argument("The background layer stays at the bottom.");
    settleDrag();
    CancelTextEditing();
    layers_.move(index, newIndex);
    selected_.move(index, newIndex);
    // The current layer stays the same layer.
    if (current_ == index)
        current_ = newIndex;
    else if (index < current_ && current_ <= newIndex)
        --current_;
    else if (newIndex <= current_ && current_ < index)
        ++current_;
    refresh();
    emit OnLayerNotifyEx(newIndex, ielArranged);
}

void TImageEnView::LayersClear() {
    settleDrag();
    CancelTextEditing();
    QList<int> added;
    for (int i = 1; i < layers_.size(); ++i)
        added << i;
    removeLayers(added);
    const TIELayer &old = layers_[0];
    TIELayer background = TIELayer::Default(ielkImage);
    background.Picture = old.Picture;
    background.Width = old.Width;
    background.Height = old.Height;
    background.Locked = true;
    layers_[0] = background;
    selected_ = {false};
    current_ = 0;
    refresh();
}

bool TImageEnView::LayerSelected(int index) const {
    requireIndex(index);
    return selected_[index];
}

QList<int> TImageEnView::SelectedLayers() const {
    QList<int> result;
    for (int i = 0; i < selected_.size(); ++i) {
        if (selected_[i])
            result << i;
    }
    return result;
}

void TImageEnView::SelectLayer(int index, bool addToSelection) {
    requireIndex(index);
    QList<int> selection = addToSelection ? SelectedLayers() : QList<int>();
    if (!selection.contains(index))
        selection << index;
    changeSelection(selection, index);
}

void TImageEnView::DeselectLayers() {
    changeSelection({}, current_);
}

// Deselection is reported while the old layer is still current, selection
// after the new one has become current, so that a handler reading the current
// layer sees the one the event is about. A layer that was selected already
// and becomes current is reported as selected too.
void TImageEnView::changeSelection(const QList<int> &selection, int current) {
    for (int i = 0; i < selected_.size(); ++i) {
        if (selected_[i] && !selection.contains(i)) {
            selected_[i] = false;
            emit OnLayerNotifyEx(i, ielDeselected);
        }
    }
    const bool currentChanges = current != current_;
    current_ = current;
    bool currentReported = false;
    for (int i : selection) {
        if (!selected_[i]) {
            selected_[i] = true;
            currentReported = currentReported || i == current;
            emit OnLayerNotifyEx(i, ielSelected);
        }
    }
    if (currentChanges && !currentReported)
        emit OnLayerNotifyEx(current, ielSelected);
    refresh();
}

void TImageEnView::fitLayers() {
    for (TIELayer &layer : layers_) {
        if (layer.Kind == ielkText && layer.AutoSize) {
            const QSize size = tvx::layers::IETextSize(layer);
            layer.Width = size.width();
            layer.Height = size.height();
        }
        fitToCanvas(layer);
    }
}

void TImageEnView::fitToCanvas(TIELayer &layer) {
    layer.Width = std::clamp(layer.Width, 0, kMaxCanvasSide);
    layer.Height = std::clamp(layer.Height, 0, kMaxCanvasSide);
    layer.PosX = std::clamp(layer.PosX, -kMaxCanvasSide, kMaxCanvasSide - layer.Width);
    layer.PosY = std::clamp(layer.PosY, -kMaxCanvasSide, kMaxCanvasSide - layer.Height);
}

// The part of a move by `delta` that keeps every one of the layers, starting
// at `from`, within the canvas.
QPoint TImageEnView::movableDelta(const QList<int> &layers, const QList<QPoint> &from,
                                  QPoint delta) const {
    for (int k = 0; k < layers.size(); ++k) {
        const TIELayer &layer = layers_[layers[k]];
        delta.setX(std::clamp(
            delta.x(), -kMaxCanvasSide - from[k].x(),
            std::max(-kMaxCanvasSide - from[k].x(), kMaxCanvasSide - layer.Width - from[k].x())));
        delta.setY(std::clamp(
            delta.y(), -kMaxCanvasSide - from[k].y(),
            std::max(-kMaxCanvasSide - from[k].y(), kMaxCanvasSide - layer.Height - from[k].y())));
    }
    return delta;
}

void TImageEnView::Update() {
    fitLayers();
    refresh();
}

void TImageEnView::rememberShown() {
    shownLayers_ = ownCopy(layers_);
    shownSelected_ = selected_;
    shownExtent_ = tvx::layers::IECanvasExtent(layers_);
}

void TImageEnView::refresh() {
    idleTimer_.start();
    renderer_->keepOnly(layers_, displayScale());
    if (center_ && tvx::layers::IECanvasExtent(layers_) != shownExtent_) {
        // The canvas moves in the view.
        update();
        return rememberShown();
    }
    // The lists agree at their start and end; the layers between changed.
    const QList<TIELayer> &layers = layers_;
    const qsizetype was = shownLayers_.size(), now = layers.size();
    const qsizetype common = std::min(was, now);
    qsizetype head = 0;
    while (head < common && shownLayers_[head] == layers[head])
        ++head;
    qsizetype tail = 0;
    while (tail < common - head && shownLayers_[was - 1 - tail] == layers[now - 1 - tail])
        ++tail;
    struct Place {
        QRect canvas;
        bool grips;
        bool drawn = true; // else only the selection box and grips
    };
    QList<Place> places;
    for (qsizetype i = head; i < was - tail; ++i)
        places.append({tvx::layers::IEDrawnRect(shownLayers_[i]), shownSelected_[i]});
    for (qsizetype j = head; j < now - tail; ++j)
        places.append({tvx::layers::IEDrawnRect(layers[j]), selected_[j]});
    // Unchanged layers whose selection box came or went.
    const auto reselected = [&](qsizetype i, qsizetype j) {
        if (shownSelected_[i] != selected_[j])
            places.append({tvx::layers::IEDrawnRect(layers[j]), true, false});
    };
    for (qsizetype i = 0; i < head; ++i)
        reselected(i, i);
    for (qsizetype k = 1; k <= tail; ++k)
        reselected(was - k, now - k);
    // The first unchanged layer over the change is masked by the layer
    // under it, which changed.
    if (tail > 0 && ((was - tail > 0 && isMask(shownLayers_[was - tail - 1])) ||
                     (now - tail > 0 && isMask(layers[now - tail - 1]))))
        places.append({tvx::layers::IEDrawnRect(layers[now - tail]), selected_[now - tail]});
    if (places.isEmpty())
        return;
    // A magnifier shows what changes under its box.
    QRegion changed;
    for (const Place &p : places) {
        if (p.drawn)
            changed += p.canvas;
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const QList<TIELayer> *list : {&std::as_const(shownLayers_), &layers}) {
            for (const TIELayer &l : *list) {
                if (l.Kind != ielkImage || !l.Magnify.Enabled || !changed.intersects(l.rect()) ||
                    (QRegion(l.rect()) - changed).isEmpty())
                    continue;
                changed += l.rect();
                places.append({l.rect(), false});
                grown = true;
            }
        }
    }
    const int gripReach = gripSize_ / 2 + 2;
    for (const Place &p : places) {
        const int slack = tvx::layers::kRedrawSlack + (p.grips ? gripReach : 0);
        update(QRectF(canvasToView(p.canvas.topLeft()),
                      canvasToView(p.canvas.bottomRight() + QPoint(1, 1)))
                   .toAlignedRect()
                   .adjusted(-slack, -slack, slack, slack));
    }
    rememberShown();
}

// Made when the canvas idles: for the layers a drag would move, or for a new
// layer on top when nothing is selected.
void TImageEnView::prepareStill() {
    if (drag_ || !isVisible())
        return;
    QList<int> movable;
    for (int i : SelectedLayers()) {
        if (!layers_[i].Locked)
            movable << i;
    }
    const int count = int(layers_.size());
    if (movable.isEmpty())
        ensureStill(count, count);
    else
        ensureStill(movable.first(), movable.last() + 1);
}

void TImageEnView::ensureStill(int first, int end) {
    const tvx::layers::IESurface surface = surfaceFor(rect());
    if (surface.rect.isEmpty())
        return;
    const int count = int(layers_.size());
    if (stillHolds(surface) && still_->first == first && count - still_->aboveCount >= end)
        return;
    still_.reset(); // its memory first
    auto still = std::make_unique<StillLayers>();
    still->first = first;
    still->scale = surface.scale;
    still->layers = ownCopy(layers_);
    still->below = {renderer_->compose(layers_, surface, 0, first), surface.rect};
    // Normal blending is associative, so the layers over the range can be
    // composed on their own unless one of them blends otherwise or magnifies
    // what lies under it, the range's top layer masks the one over it, or
    // the range holds the background that layers over it are cropped to.
    const auto blendsAlone = [](const TIELayer &l) {
        return l.Operation <= 0 && !(l.Kind == ielkImage && l.Magnify.Enabled);
    };
    if (first > 0 && end < count && !isMask(std::as_const(layers_)[end - 1]) &&
        std::all_of(layers_.cbegin() + end, layers_.cend(), blendsAlone)) {
        still->above = {renderer_->compose(layers_, surface, end), surface.rect};
        still->aboveCount = count - end;
    }
    still_ = std::move(still);
}

bool TImageEnView::stillHolds(const tvx::layers::IESurface &surface) const {
    if (!still_ || still_->scale != surface.scale || !still_->below.rect.contains(surface.rect))
        return false;
    const StillLayers &s = *still_;
    const qsizetype count = layers_.size(), was = s.layers.size();
    if (count - s.aboveCount < s.first)
        return false;
    if (s.aboveCount > 0 && count - s.aboveCount > 0 && isMask(layers_[count - s.aboveCount - 1]))
        return false;
    for (int i = 0; i < s.first; ++i) {
        if (!(layers_[i] == s.layers[i]))
            return false;
    }
    for (int k = 1; k <= s.aboveCount; ++k) {
        if (!(layers_[count - k] == s.layers[was - k]))
            return false;
    }
    return true;
}

QImage TImageEnView::composed(const tvx::layers::IESurface &surface) {
    if (!stillHolds(surface))
        return renderer_->compose(layers_, surface);
    const StillLayers &s = *still_;
    const bool over = !s.above.image.isNull();
    QImage image = renderer_->compose(layers_, surface, s.first,
                                      over ? int(layers_.size()) - s.aboveCount : -1, &s.below);
    if (over && !image.isNull()) {
        QPainter painter(&image);
        painter.drawImage(QPoint(), s.above.image,
                          surface.rect.translated(-s.above.rect.topLeft()));
    }
    return image;
}

TImageEnView::UserChange::UserChange(TImageEnView *view, const QString &text)
    : view_(view), text_(text) {
    if (view_->userChanges_ == 0) {
        view_->settleDrag();
        view_->userChangeBefore_ = std::make_unique<Snapshot>(view_->snapshot());
    }
    ++view_->userChanges_;
}

TImageEnView::UserChange::~UserChange() {
    if (--view_->userChanges_ > 0)
        return;
    const std::unique_ptr<Snapshot> before = std::move(view_->userChangeBefore_);
    if (!before->holds(view_->layers_))
        view_->recordUserChange(*before, text_);
}

QImage TImageEnView::FlattenedImage() {
    fitLayers();
    refresh();
    return renderer_->compose(layers_,
                              {QRect(QPoint(), tvx::layers::IECanvasExtent(layers_)), 1.0});
}

void TImageEnView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (textEditor_)
        placeTextEditor();
}

void TImageEnView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    paintBackground(painter, event->rect());
    const tvx::layers::IESurface surface = surfaceFor(event->rect());
    const QImage canvas = composed(surface);
    if (!canvas.isNull()) {
        painter.save();
        if (surface.scale == zoom_) {
            painter.translate(viewOrigin().toPoint());
        } else {
            painter.translate(viewOrigin());
            painter.scale(zoom_, zoom_);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1);
        }
        painter.drawImage(surface.rect.topLeft(), canvas);
        painter.restore();
    }
    paintSelection(painter);
}

void TImageEnView::paintBackground(QPainter &painter, const QRect &area) {
    if (backgroundStyle_ == iebsChessboard) {
        if (chessboard_.isNull() || chessboard_.width() != 2 * chessboardSize_) {
            chessboard_ = QPixmap(2 * chessboardSize_, 2 * chessboardSize_);
            chessboard_.fill(background_);
            QPainter tile(&chessboard_);
            tile.fillRect(chessboardSize_, 0, chessboardSize_, chessboardSize_, gradientEndColor_);
            tile.fillRect(0, chessboardSize_, chessboardSize_, chessboardSize_, gradientEndColor_);
        }
        painter.fillRect(area, QBrush(chessboard_));
    } else {
        painter.fillRect(area, background_);
    }
}

QList<QPointF> TImageEnView::gripPoints(const QRectF &box) const {
    const QRectF v(canvasToView(box.topLeft()), canvasToView(box.bottomRight()));
    const double cx = v.center().x(), cy = v.center().y();
    return {v.topLeft(),     QPointF(cx, v.top()),    v.topRight(),   QPointF(v.right(), cy),
            v.bottomRight(), QPointF(cx, v.bottom()), v.bottomLeft(), QPointF(v.left(), cy)};
}

bool TImageEnView::showsGrips(int index) const {
    return selected_[index] && !layers_[index].Locked && mouseInteract_.testFlag(miResizeLayers);
}

void TImageEnView::paintSelection(QPainter &painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < layers_.size(); ++i) {
        if (!selected_[i])
            continue;
        const QRectF box(canvasToView(layers_[i].rect().topLeft()),
                         canvasToView(layers_[i].rect().bottomRight() + QPoint(1, 1)));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawRect(box);
        painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
        painter.drawRect(box);
        if (!showsGrips(i))
            continue;
        painter.setPen(gripOutline_);
        painter.setBrush(gripFill_);
        const double r = gripSize_ / 2.0;
        for (const QPointF &p : gripPoints(QRectF(layers_[i].rect()))) {
            const QRectF grip(p.x() - r, p.y() - r, gripSize_, gripSize_);
            if (gripShape_ == iegsCircle)
                painter.drawEllipse(grip);
            else
                painter.drawRect(grip);
        }
    }
    if (drag_ && drag_->mode == Drag::Select) {
        painter.setBrush(QColor(0, 120, 215, 40));
        painter.setPen(QPen(QColor(0, 120, 215), 1));
        painter.drawRect(
            QRectF(canvasToView(drag_->band.topLeft()), canvasToView(drag_->band.bottomRight())));
    }
}
