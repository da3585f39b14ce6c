// The canvas's layer list, its events, undo and drawing. Mouse and keyboard
// handling is in imageenview_input.cpp, files in iefiles.cpp.
//
// A plain widget rather than a QGraphicsView: blending operations, masks and
// magnifiers work on the composite of the layers below, which graphics items
// never see (they paint one by one onto the view, over the chessboard). Here
// the screen and the flattened file come from the same composition, and a
// moving layer costs only the blending of the layers from it upwards.

#include "ierender.h"
#include "ietexteditor.h"
#include "imageenview_p.h"

#include <QPaintEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <stdexcept>

// One change by the user: the layers before and after it.
class TImageEnView::SnapshotCommand : public QUndoCommand {
public:
    SnapshotCommand(TImageEnView *view, Snapshot before, Snapshot after, const QString &text)
        : QUndoCommand(text), view_(view), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { view_->restore(before_); }
    // The change is already made when the command is pushed.
    void redo() override {
        if (!pushed_)
            pushed_ = true;
        else
            view_->restore(after_);
    }

private:
    TImageEnView *view_;
    Snapshot before_;
    Snapshot after_;
    bool pushed_ = false;
};

namespace {
// New layers are placed down a diagonal cascade, each step this far from the last.
constexpr int cascadeStep = 16;
constexpr double minZoom = 0.05;
constexpr double maxZoom = 32.0;
} // namespace

TImageEnView::TImageEnView(QWidget *parent)
    : QWidget(parent), renderer_(std::make_unique<IERenderer>()),
      undo_(std::make_unique<QUndoStack>()) {
    TIELayer background = TIELayer::Default(ielkImage);
    background.Width = background.Height = 0;
    background.Locked = true;
    layers_ = {background};
    selected_ = {false};
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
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

void TImageEnView::setZoom(double zoom) {
    zoomAround(zoom, viewOrigin());
}

void TImageEnView::zoomAround(double zoom, const QPointF &viewPoint) {
    const QPointF fixed = viewToCanvas(viewPoint);
    zoom_ = std::clamp(zoom, minZoom, maxZoom);
    pan_ = viewPoint - fixed * zoom_;
    if (textEditor_)
        placeTextEditor();
    update();
}

QPointF TImageEnView::viewOrigin() const {
    if (!center_)
        return pan_;
    const QSizeF extent = QSizeF(IECanvasExtent(layers_)) * zoom_;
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
    current_ = index;
}

QPoint TImageEnView::nextFreePlace() const {
    for (int step = 1;; ++step) {
        const QPoint place(step * cascadeStep, step * cascadeStep);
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
    selected_.fill(false);
    selected_.append(true);
    current_ = int(layers_.size()) - 1;
    update();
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
        update();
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
    if (current_ == index)
        current_ = newIndex;
    update();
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
    update();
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
// layer sees the one the event is about.
void TImageEnView::changeSelection(const QList<int> &selection, int current) {
    for (int i = 0; i < selected_.size(); ++i) {
        if (selected_[i] && !selection.contains(i)) {
            selected_[i] = false;
            emit OnLayerNotifyEx(i, ielDeselected);
        }
    }
    current_ = current;
    for (int i : selection) {
        if (!selected_[i]) {
            selected_[i] = true;
            emit OnLayerNotifyEx(i, ielSelected);
        }
    }
    update();
}

void TImageEnView::applyAutoSize() {
    for (TIELayer &layer : layers_) {
        if (layer.Kind == ielkText && layer.AutoSize) {
            const QSize size = IETextSize(layer);
            layer.Width = size.width();
            layer.Height = size.height();
        }
    }
}

void TImageEnView::Update() {
    applyAutoSize();
    update();
}

TImageEnView::Snapshot TImageEnView::snapshot() const {
    return {layers_, selected_, current_};
}

void TImageEnView::restore(const Snapshot &state) {
    // Undone through the stack itself, a drag under way is dropped with the
    // layers it refers to; Undo() and Redo() record it first.
    drag_.reset();
    CancelTextEditing();
    layers_ = state.layers;
    selected_ = state.selected;
    current_ = state.current;
    update();
    emit OnLayerNotifyEx(current_, ielAction);
}

void TImageEnView::recordUserChange(const Snapshot &before, const QString &text) {
    if (userChanges_ == 0 && layerOptions_.testFlag(loAutoUndoChangesByUser))
        undo_->push(new SnapshotCommand(this, before, snapshot(), text));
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
    if (before->layers != view_->layers_)
        view_->recordUserChange(*before, text_);
}

void TImageEnView::Undo() {
    settleDrag();
    undo_->undo();
}

void TImageEnView::Redo() {
    settleDrag();
    undo_->redo();
}

QImage TImageEnView::FlattenedImage() {
    applyAutoSize();
    return renderer_->compose(layers_);
}

void TImageEnView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (textEditor_)
        placeTextEditor();
}

void TImageEnView::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    if (backgroundStyle_ == iebsChessboard) {
        if (chessboard_.isNull() || chessboard_.width() != 2 * chessboardSize_) {
            chessboard_ = QPixmap(2 * chessboardSize_, 2 * chessboardSize_);
            chessboard_.fill(background_);
            QPainter tile(&chessboard_);
            tile.fillRect(chessboardSize_, 0, chessboardSize_, chessboardSize_, gradientEndColor_);
            tile.fillRect(0, chessboardSize_, chessboardSize_, chessboardSize_, gradientEndColor_);
        }
        painter.fillRect(rect(), QBrush(chessboard_));
    } else {
        painter.fillRect(rect(), background_);
    }
    const QImage canvas =
        drag_ && !drag_->below.isNull()
            ? renderer_->compose(layers_, drag_->first, int(layers_.size()), drag_->below)
            : renderer_->compose(layers_);
    painter.save();
    painter.translate(viewOrigin());
    painter.scale(zoom_, zoom_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1);
    painter.drawImage(0, 0, canvas);
    painter.restore();
    paintSelection(painter);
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
