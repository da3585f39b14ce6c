#include "fftranscode.h"

#include "ffcommon.h"
#include "muxer.h"
#include "stoppoll.h"
#include "streamconverter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tvxff {

namespace {

using Clock = std::chrono::steady_clock;

QString describeError(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The conversion failed unexpectedly");
    }
}

struct OutputContextDeleter {
    void operator()(AVFormatContext *c) const {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

// Where each input stream goes.
struct Route {
    int outIndex = -1;
    bool copy = false;
    ConvertedStream *converted = nullptr;
    bool ended = false; // past the end of the converted part
};

} // namespace

Transcoder::Transcoder(const ProbedInput &input, const OutputPlan &plan)
    : input_(input), plan_(plan) {}

bool Transcoder::run(const std::atomic<bool> &cancel, int progressIntervalMs,
                     const std::function<void(const Progress &)> &onProgress) {
    RunState state(describeError);
    const QString &shownName = plan_.fileName;
    const Clock::time_point started = Clock::now();

    AVDictionary *demuxerDict = nullptr;
    for (const auto &[name, value] : input_.demuxerOptions)
        av_dict_set(&demuxerDict, name.constData(), value.constData(), 0);
    InputContextPtr input;
    try {
        input = openInput(input_.fileName, input_.format, &demuxerDict);
    } catch (...) {
        av_dict_free(&demuxerDict);
        throw;
    }
    av_dict_free(&demuxerDict);

    const int64_t startTime = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    const bool inputStart = input_.options.startUs != kNoTime;
    const int64_t offsetUs = startTime + (inputStart ? input_.options.startUs : 0);
    // A failed seek leaves the demuxer at the start; the time window still
    // drops what lies before the requested position.
    if (inputStart)
        avformat_seek_file(input.get(), -1, INT64_MIN, offsetUs, offsetUs, 0);

    TemporaryFile temporary(plan_.fileName);
    OutputContextPtr output;
    {
        AVFormatContext *raw = nullptr;
        check(avformat_alloc_output_context2(&raw, plan_.format, nullptr,
                                             pathBytes(temporary.path()).constData()),
              QStringLiteral("Cannot create the %1 muxer").arg(QLatin1String(plan_.format->name)));
        output.reset(raw);
    }

    // Routes lead to the planned output streams, numbered in plan order; the
    // muxer puts those that carry packets into the file.
    Muxer muxer(output.get(), plan_.streams.size(), plan_.muxerOptions, shownName);
    std::vector<Route> routes(input->nb_streams);
    std::vector<std::unique_ptr<ConvertedStream>> converted;
    for (std::size_t i = 0; i < plan_.streams.size(); ++i) {
        const StreamPlan &sp = plan_.streams[i];
        if (sp.inputIndex >= int(input->nb_streams))
            throw Error(QStringLiteral("The streams of '%1' changed since it was added")
                            .arg(input_.fileName));
        Route &route = routes[sp.inputIndex];
        route.outIndex = int(i);
        route.copy = sp.copy;
        if (sp.copy)
            continue;
        converted.push_back(std::make_unique<ConvertedStream>(
            sp, input_.streams[sp.inputIndex].decoderOptions, route.outIndex, input.get(),
            output->oformat, plan_, inputStart, muxer, state));
        route.converted = converted.back().get();
    }

    check(avio_open(&output->pb, pathBytes(temporary.path()).constData(), AVIO_FLAG_WRITE),
          QStringLiteral("Cannot create '%1'").arg(shownName));
    for (const StreamPlan &sp : plan_.streams) {
        const AVStream *in = input->streams[sp.inputIndex];
        if (sp.copy)
            muxer.streamReady(routes[sp.inputIndex].outIndex, in->codecpar, in->time_base,
                              in->avg_frame_rate);
    }
    for (auto &c : converted)
        c->start();

    Progress progress;
    progress.totalUs = expectedDurationUs(input_, plan_);
    Clock::time_point nextReport = started + std::chrono::milliseconds(progressIntervalMs);
    auto reportIfDue = [&] {
        const Clock::time_point now = Clock::now();
        if (now < nextReport)
            return;
        nextReport = now + std::chrono::milliseconds(progressIntervalMs);
        progress.positionUs = std::max<int64_t>(muxer.positionUs(), 0);
        progress.outputBytes = muxer.bytes();
        progress.videoFrames = muxer.videoFrames();
        const double seconds = std::chrono::duration<double>(now - started).count();
        progress.framesPerSecond = seconds > 0 ? double(progress.videoFrames) / seconds : 0;
        onProgress(progress);
    };

    const int64_t windowStart = plan_.windowStartUs;
    const int64_t windowEnd = plan_.windowEndUs;
    int openRoutes = int(plan_.streams.size());
    PacketPtr packet = makePacket();
    bool endOfInput = false;
    state.run([&] {
        while (!state.stop.load() && openRoutes > 0) {
            if (cancel.load()) {
                state.requestStop();
                break;
            }
            reportIfDue();
            const int ret = av_read_frame(input.get(), packet.get());
            if (ret == AVERROR_EOF)
                break;
            if (ret < 0)
                throw Error(QStringLiteral("Cannot read '%1'").arg(input_.fileName), ret);
            // Streams that appear after the header (MPEG-TS can add them) are
            // not converted.
            if (packet->stream_index >= int(routes.size())) {
                av_packet_unref(packet.get());
                continue;
            }
            Route &route = routes[packet->stream_index];
            if (route.outIndex < 0 || route.ended) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational tb = input->streams[packet->stream_index]->time_base;
            const int64_t offset = av_rescale_q(offsetUs, AV_TIME_BASE_Q, tb);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= offset;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= offset;
            const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const int64_t tsUs =
                ts == AV_NOPTS_VALUE ? kNoTime : av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            if (windowEnd != kNoTime && tsUs != kNoTime && tsUs >= windowEnd) {
                route.ended = true;
                --openRoutes;
                if (route.copy)
                    muxer.streamEnded(route.outIndex);
                av_packet_unref(packet.get());
                continue;
            }
            if (route.copy) {
                if (tsUs != kNoTime && tsUs < windowStart) {
                    av_packet_unref(packet.get());
                    continue;
                }
                const int64_t shift = av_rescale_q(windowStart, AV_TIME_BASE_Q, tb);
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts -= shift;
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts -= shift;
                muxer.write(route.outIndex, packet.get());
                continue;
            }
            PacketPtr queued = makePacket();
            av_packet_move_ref(queued.get(), packet.get());
            if (!route.converted->packets.push(std::move(queued)))
                break;
        }
        endOfInput = !state.stop.load();
        if (endOfInput)
            for (const Route &route : routes)
                if (route.copy)
                    muxer.streamEnded(route.outIndex);
    });

    if (endOfInput)
        for (auto &c : converted)
            if (!c->packets.push(nullptr))
                break;
    for (;;) {
        if (cancel.load())
            state.requestStop();
        bool running = false;
        for (auto &c : converted)
            running = running || c->running();
        if (!running)
            break;
        state.waitForChange(tvx::pipeline::kStopPoll);
        if (!state.stop.load())
            reportIfDue();
    }
    int64_t decodeErrors = 0;
    std::size_t packetHighWater = 0;
    std::size_t frameHighWater = 0;
    for (auto &c : converted) {
        c->join();
        decodeErrors += c->decodeErrors();
        packetHighWater = std::max(packetHighWater, c->packets.highWaterMark());
        frameHighWater = std::max(frameHighWater, c->frameQueueHighWater());
    }
    av_log(nullptr, AV_LOG_INFO,
           "Conversion of '%s': %lld video frames, %lld packets not decodable, queues filled up "
           "to %zu of %zu packets and %zu of %zu frames\n",
           input_.fileName.toUtf8().constData(), static_cast<long long>(muxer.videoFrames()),
           static_cast<long long>(decodeErrors), packetHighWater, kPacketQueueCapacity,
           frameHighWater, kFrameQueueCapacity);

    if (const std::optional<QString> error = state.fault())
        throw Error(*error);
    if (cancel.load())
        return false;

    muxer.finish();
    outputFileName_ = commitOutput(output.get(), temporary, plan_);
    return true;
}

} // namespace tvxff
