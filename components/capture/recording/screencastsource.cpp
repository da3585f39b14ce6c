#include "screencastsource.h"

#include <algorithm>
#include <utility>

namespace tvx::capture {

ScreenCastSource::ScreenCastSource(std::shared_ptr<PipeWireCapture> cast,
                                   const GrabContext &context)
    : cast_(std::move(cast)), context_(context), size_(cast_->frameSize()) {
    // A screen cast that ended since it was granted records nothing.
    cast_->checkAlive();
}

ScreenCastSource::~ScreenCastSource() {
    cast_->release();
}

bool ScreenCastSource::next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) {
    // The last picture has been read: the desktop may have its buffer back.
    cast_->release();
    if (!sleepUntil(context_.sync.slotTimeNs(wantedSlot), context_.stopRequested))
        return false;
    const int64_t takenNs = Synchronizer::monotonicNs();
    int64_t madeNs = 0;
    repeats_ = !cast_->takeLatest(frame, first_, madeNs);
    first_ = false;
    // A grab that wakes late takes a picture made for an earlier slot: it
    // goes into the earliest slot that is still to come, not the slot of
    // the moment we took it.
    captureNs = repeats_ || madeNs <= 0
                    ? takenNs
                    : std::min(takenNs, std::max(madeNs, context_.sync.slotTimeNs(wantedSlot)));
    context_.timings.grabNs.fetch_add(Synchronizer::monotonicNs() - takenNs,
                                      std::memory_order_relaxed);
    return true;
}

} // namespace tvx::capture
