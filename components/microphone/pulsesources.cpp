/*
 * Lists the PulseAudio sources by driving a private main loop: a context connects, then a
 * server-info request fetches the default source's name and a source-list request collects every
 * source, each run until its callback marks it done or the single deadline of the whole call
 * passes. The callbacks write into a Listing on the caller's stack, so each request is finished or
 * cancelled before that Listing goes out of scope. The collected list is then sorted by
 * inRecordingOrder.
 */
#include "pulsesources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace tvx::microphone {

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main loop until done() holds or the deadline passes.
bool iterateUntil(pa_mainloop *loop, Clock::time_point deadline,
                  const std::function<bool()> &done) {
    // The condition is checked before each iteration, so one that already holds returns at once
    // without polling.
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // The time left goes to prepare as its poll timeout in microseconds, so no iteration
        // sleeps past the deadline (1500 ms left gives 1,500,000); an error from any of the three
        // steps ends the wait as a failure.
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

struct Listing {
    QList<PulseSourceInfo> sources;
    bool done = false;
    QString defaultSource;
    bool serverInfoDone = false;
};

void onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *userdata) {
    auto *listing = static_cast<Listing *>(userdata);
    // A nonzero eol ends the list and info is not read; done alone tells listPulseSources that the
    // whole list arrived.
    if (eol != 0) {
        listing->done = true;
        return;
    }
    // A source without a description shows its name; it is a monitor when monitor_of_sink holds a
    // sink's index.
    listing->sources.append({QString::fromUtf8(info->name),
                             QString::fromUtf8(info->description ? info->description : info->name),
                             info->monitor_of_sink != PA_INVALID_INDEX});
}

void onServerInfo(pa_context *, const pa_server_info *info, void *userdata) {
    auto *listing = static_cast<Listing *>(userdata);
    // The flag is set even without a name, so such a reply still ends the wait and leaves
    // defaultSource as it was.
    if (info && info->default_source_name)
        listing->defaultSource = QString::fromUtf8(info->default_source_name);
    listing->serverInfoDone = true;
}

// Runs one introspection request until done() holds or the deadline passes.
void complete(pa_mainloop *loop, Clock::time_point deadline, pa_operation *op,
              const std::function<bool()> &done) {
    // A request that could not be issued returns without waiting, and its done flag stays false.
    if (!op)
        return;
    iterateUntil(loop, deadline, done);
    // A request still running at the deadline is cancelled so its callback does not run later
    // against the Listing.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_unref(op);
}

} // namespace

QList<PulseSourceInfo> listPulseSources(int timeoutMs) {
    // One deadline covers the connection and both requests: 1500 ms in all, not per step.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Listing listing;
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return {};
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "tvx device list");
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
        // The wait also ends when the context reaches a failed or terminated state, so a refused
        // connection returns early.
        const bool ready = iterateUntil(loop, deadline, [context] {
            const auto state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (ready && pa_context_get_state(context) == PA_CONTEXT_READY) {
            // Without the default source's name the list keeps the server's
            // order within each group.
            complete(loop, deadline, pa_context_get_server_info(context, onServerInfo, &listing),
                     [&listing] { return listing.serverInfoDone; });
            complete(loop, deadline,
                     pa_context_get_source_info_list(context, onSourceInfo, &listing),
                     [&listing] { return listing.done; });
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    // A list whose end never came, through timeout or failure, gives an empty result rather than a
    // partial one.
    if (!listing.done)
        return {};
    return inRecordingOrder(listing.sources, listing.defaultSource);
}

QList<PulseSourceInfo> inRecordingOrder(QList<PulseSourceInfo> sources,
                                        const QString &defaultSource) {
    // Ranks are 0 for the default, 1 for other inputs, 2 for monitors; the stable sort keeps the
    // server's order within a rank, so [monitor A, mic B, default C] becomes [C, B, A].
    const auto rank = [&defaultSource](const PulseSourceInfo &source) {
        if (source.name == defaultSource)
            return 0;
        return source.monitor ? 2 : 1;
    };
    std::stable_sort(
        sources.begin(), sources.end(),
        [&rank](const PulseSourceInfo &a, const PulseSourceInfo &b) { return rank(a) < rank(b); });
    return sources;
}

} // namespace tvx::microphone
