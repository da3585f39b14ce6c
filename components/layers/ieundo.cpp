// The undo steps and what they keep alive.
//
// Each step holds two snapshots; a snapshot is a list of shared layer
// states. The count follows every state, picture, text and point list once,
// however many snapshots share it; what the canvas's layers share with the
// steps is counted as the canvas's.

#include "imageenview_p.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace {

// Roughly what one allocation costs beyond its bytes: the allocator's own
// bookkeeping and a shared pointer's control block.
constexpr qint64 allocationOverhead = 32;

// The data a layer shares with its copies, each by where it lies.
template <typename Visit> void forEachShared(const TIELayer &layer, Visit visit) {
    if (!layer.Picture.isNull())
        visit(static_cast<const void *>(layer.Picture.constBits()),
              qint64(layer.Picture.sizeInBytes()));
    for (const QString *text : {&layer.Text, &layer.FontName}) {
        if (!text->isEmpty())
            visit(static_cast<const void *>(text->constData()),
                  qint64(text->capacity()) * qint64(sizeof(QChar)) + allocationOverhead);
    }
    if (!layer.Points.isEmpty())
        visit(static_cast<const void *>(layer.Points.constData()),
              qint64(layer.Points.capacity()) * qint64(sizeof(QPointF)) + allocationOverhead);
}

} // namespace

bool TImageEnView::Snapshot::holds(const QList<TIELayer> &others) const {
    if (layers.size() != others.size())
        return false;
    for (qsizetype i = 0; i < others.size(); ++i) {
        if (!(*layers[i] == others[i]))
            return false;
    }
    return true;
}

struct TIEUndoStack::Impl {
    using Snapshot = TImageEnView::Snapshot;
    struct Step {
        QString text;
        Snapshot before;
        Snapshot after;
    };
    struct Shared {
        int users = 0;
        qint64 bytes = 0;
    };

    std::deque<Step> steps;
    int index = 0;
    std::unordered_map<const TIELayer *, int> stateUsers;
    std::unordered_map<const void *, Shared> shared;
    qint64 total = 0; // all that the steps hold
    qint64 held = 0;  // beyond the canvas's layers

    static qint64 listBytes(const Snapshot &s) {
        return qint64(s.layers.size()) * qint64(sizeof(tvx::layers::IELayerState)) +
               s.selected.size() + 2 * allocationOverhead;
    }

    void hold(const Snapshot &s) {
        total += listBytes(s);
        for (const tvx::layers::IELayerState &state : s.layers) {
            if (stateUsers[state.get()]++ > 0)
                continue;
            total += qint64(sizeof(TIELayer)) + allocationOverhead;
            forEachShared(*state, [this](const void *key, qint64 bytes) {
                Shared &data = shared[key];
                if (data.users++ == 0) {
                    data.bytes = bytes;
                    total += bytes;
                }
            });
        }
    }

    void release(const Snapshot &s) {
        total -= listBytes(s);
        for (const tvx::layers::IELayerState &state : s.layers) {
            const auto user = stateUsers.find(state.get());
            if (--user->second > 0)
                continue;
            stateUsers.erase(user);
            total -= qint64(sizeof(TIELayer)) + allocationOverhead;
            forEachShared(*state, [this](const void *key, qint64) {
                const auto data = shared.find(key);
                if (--data->second.users == 0) {
                    total -= data->second.bytes;
                    shared.erase(data);
                }
            });
        }
    }

    void drop(std::deque<Step>::iterator step) {
        release(step->before);
        release(step->after);
        steps.erase(step);
    }

    void count(const QList<TIELayer> &canvas) {
        qint64 canvasOwn = 0;
        std::unordered_set<const void *> seen;
        for (const TIELayer &layer : canvas) {
            forEachShared(layer, [&](const void *key, qint64) {
                const auto data = shared.find(key);
                if (data != shared.end() && seen.insert(key).second)
                    canvasOwn += data->second.bytes;
            });
        }
        held = total - canvasOwn;
    }

    // The oldest steps go first; when none is left to undo, the furthest
    // redo steps.
    void trim(const QList<TIELayer> &canvas) {
        count(canvas);
        while (held > TImageEnView::UndoMemoryBudget && !steps.empty()) {
            if (index > 0) {
                drop(steps.begin());
                --index;
            } else {
                drop(steps.end() - 1);
            }
            count(canvas);
        }
    }

    void push(const QString &text, Snapshot before, Snapshot after) {
        while (int(steps.size()) > index)
            drop(steps.end() - 1);
        hold(before);
        hold(after);
        steps.push_back({text, std::move(before), std::move(after)});
        ++index;
    }
};

TIEUndoStack::TIEUndoStack() : d(std::make_unique<Impl>()) {}

TIEUndoStack::~TIEUndoStack() = default;

int TIEUndoStack::count() const {
    return int(d->steps.size());
}

int TIEUndoStack::index() const {
    return d->index;
}

QString TIEUndoStack::text(int step) const {
    return d->steps.at(size_t(step)).text;
}

qint64 TIEUndoStack::heldBytes() const {
    return d->held;
}

TImageEnView::Snapshot TImageEnView::snapshot() {
    Snapshot state{{}, selected_, current_};
    state.layers.reserve(layers_.size());
    const QList<tvx::layers::IELayerState> none;
    const QList<tvx::layers::IELayerState> &last = lastSnapshot_ ? lastSnapshot_->layers : none;
    // A layer that stays as it was is at its place, or at its place counted
    // from the top when layers under it came or went.
    const qsizetype shift = last.size() - layers_.size();
    for (qsizetype i = 0; i < layers_.size(); ++i) {
        tvx::layers::IELayerState same;
        for (const qsizetype j : {i, i + shift}) {
            if (j >= 0 && j < last.size() && *last[j] == layers_[i]) {
                same = last[j];
                break;
            }
        }
        state.layers.append(same ? same : std::make_shared<const TIELayer>(layers_[i]));
    }
    lastSnapshot_ = std::make_unique<Snapshot>(state);
    return state;
}

void TImageEnView::restore(const Snapshot &state) {
    // Undone through the stack itself, a drag under way is dropped with the
    // layers it refers to; Undo() and Redo() record it first.
    drag_.reset();
    CancelTextEditing();
    QList<TIELayer> layers;
    layers.reserve(state.layers.size());
    for (const tvx::layers::IELayerState &layer : state.layers)
        layers.append(*layer);
    layers_ = std::move(layers);
    selected_ = state.selected;
    current_ = state.current;
    lastSnapshot_ = std::make_unique<Snapshot>(state);
    refresh();
    emit OnLayerNotifyEx(current_, ielAction);
}

void TImageEnView::recordUserChange(const Snapshot &before, const QString &text) {
    if (userChanges_ > 0 || !layerOptions_.testFlag(loAutoUndoChangesByUser))
        return;
    undo_->d->push(text, before, snapshot());
    undo_->d->trim(layers_);
}

void TImageEnView::Undo() {
    settleDrag();
    if (!undo_->canUndo())
        return;
    --undo_->d->index;
    const Snapshot state = undo_->d->steps[size_t(undo_->d->index)].before;
    restore(state);
    undo_->d->trim(layers_);
}

void TImageEnView::Redo() {
    settleDrag();
    if (!undo_->canRedo())
        return;
    const Snapshot state = undo_->d->steps[size_t(undo_->d->index)].after;
    ++undo_->d->index;
    restore(state);
    undo_->d->trim(layers_);
}
