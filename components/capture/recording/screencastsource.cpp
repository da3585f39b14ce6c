#include "screencastsource.h"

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
    captureNs = Synchronizer::monotonicNs();
    repeats_ = !cast_->takeLatest(frame, first_);
    first_ = false;
    context_.timings.grabNs.fetch_add(Synchronizer::monotonicNs() - captureNs,
                                      std::memory_order_relaxed);
    return true;
}

} // namespace tvx::capture
