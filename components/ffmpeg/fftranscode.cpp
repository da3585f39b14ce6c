/*
 * Runs one conversion from a probed input to a planned output file. Transcoder::run builds a
 * ProgressReporter and a Conversion, then calls route, demux, waitForStages, logCounters and
 * commit in that order. route builds a ConvertedStream for each planned stream that is not copied,
 * and opens the temporary output. demux reads packets on the calling thread: copied packets go
 * straight to the Muxer, the others are queued to their ConvertedStream. A fault recorded in the
 * shared RunState is thrown as Error, and a raised cancel returns false; the file is committed
 * only when neither happened.
 */
#include "fftranscode.h"

#include "ffcommon.h"
#include "ffnewfile.h"
#include "growingreader.h"
#include "muxer.h"
#include "stoppoll.h"
#include "streamconverter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace tvx::ff {

namespace {

using Clock = std::chrono::steady_clock;

// Rethrowing is the only way to learn an exception_ptr's type. An Error gives its own text, any
// other std::exception gives its what() read as UTF-8, and anything else gives a fixed message.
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

// Where each input stream goes.
struct Route {
    // -1 marks an input stream that the plan does not use; demuxLoop drops its packets.
    int outIndex = -1;
    // Copied packets skip the converted stages and go to the muxer as they are.
    bool copy = false;
    // Set only for planned streams that are not copied; the stream itself is owned by
    // Conversion::converted_.
    ConvertedStream *converted = nullptr;
    bool ended = false; // past the end of the converted part
};

// Calls onProgress about every interval with the muxer's figures.
class ProgressReporter {
public:
    // Keeps references to input, plan and onProgress, so all three must outlive the reporter. In
    // run they are locals or members of the Transcoder that outlive it.
    ProgressReporter(int intervalMs, const ProbedInput &input, const OutputPlan &plan,
                     const std::function<void(const Progress &)> &onProgress)
        : interval_(intervalMs), input_(input), plan_(plan), onProgress_(onProgress) {
        progress_.totalUs = expectedDurationUs(input, plan);
    }

    // Cheap enough to call on every packet: it returns at once until next_ has passed. The next
    // deadline counts from now, not from the missed one, so late calls never bring a burst of
    // reports. Example: with a 500 ms interval, a call at 520 ms reports and sets the next
    // deadline to 1020 ms.
    void reportIfDue(const Muxer &muxer) {
        const Clock::time_point now = Clock::now();
        if (now < next_)
            return;
        next_ = now + interval_;
        // A growing input's duration is known once its writing is complete.
        if (input_.growing)
            progress_.totalUs = expectedDurationUs(input_, plan_);
        // A position below 0 is reported as 0.
        progress_.positionUs = std::max<int64_t>(muxer.positionUs(), 0);
        progress_.outputBytes = muxer.bytes();
        progress_.videoFrames = muxer.videoFrames();
        const double seconds = std::chrono::duration<double>(now - started_).count();
        // Frames per second of wall time since construction: 1500 frames after 30 s gives 50.
        progress_.framesPerSecond = seconds > 0 ? double(progress_.videoFrames) / seconds : 0;
        onProgress_(progress_);
    }

private:
    const std::chrono::milliseconds interval_;
    const ProbedInput &input_;
    const OutputPlan &plan_;
    const std::function<void(const Progress &)> &onProgress_;
    const Clock::time_point started_ = Clock::now();
    // interval_ is declared before next_, so it is already set here; the first report is due one
    // interval after construction.
    Clock::time_point next_ = started_ + interval_;
    Progress progress_;
};

// One run of a conversion: the open input and output and the stages between.
class Conversion {
public:
    // Members are initialised in declaration order: stages_, input_, sought_, offsetUs_,
    // temporary_, output_, muxer_, routes_. openMuxer therefore already sees temporary_, and
    // muxer_ sees output_. routes_ gets one entry per stream the demuxer found.
    Conversion(const ProbedInput &input, const OutputPlan &plan, const std::atomic<bool> &cancel,
               ProgressReporter &progress)
        : in_(input), plan_(plan), cancel_(cancel), progress_(progress),
          input_(openDemuxer(input, cancel)), temporary_(plan.fileName), output_(openMuxer(plan)),
          muxer_(output_.get(), plan.streams.size(), plan.muxerOptions, plan.fileName),
          routes_(input_->nb_streams) {
        // start_time is in AV_TIME_BASE units (microseconds); when it is unknown, it counts as 0.
        const int64_t startTime = input_->start_time == AV_NOPTS_VALUE ? 0 : input_->start_time;
        sought_ = in_.options.startUs != kNoTime;
        // Example: a start_time of 1.4 s and a requested start of 10 s give 11.4 s. demuxLoop
        // subtracts this from every packet, so the requested start becomes time 0.
        offsetUs_ = startTime + (sought_ ? in_.options.startUs : 0);
        // A failed seek leaves the demuxer at the start; the time window still
        // drops what lies before the requested position.
        if (sought_)
            avformat_seek_file(input_.get(), -1, INT64_MIN, offsetUs_, offsetUs_, 0);
    }

    // Routes lead to the planned output streams, numbered in plan order; the
    // muxer puts those that carry packets into the file.
    void route() {
        // Output index i is the stream's place in the plan, so the muxer's streams follow plan
        // order.
        for (std::size_t i = 0; i < plan_.streams.size(); ++i) {
            const StreamPlan &sp = plan_.streams[i];
            // Only the upper bound is checked against the file as it is opened now, since the file
            // may differ from what was probed.
            if (sp.inputIndex >= int(input_->nb_streams))
                throw Error(QStringLiteral("The streams of '%1' changed since it was added")
                                .arg(in_.fileName));
            Route &route = routes_[sp.inputIndex];
            route.outIndex = int(i);
            route.copy = sp.copy;
            if (sp.copy)
                continue;
            // Every ConvertedStream shares muxer_ and stages_ with the demuxer, so a stop request
            // or fault reaches all stages.
            converted_.push_back(std::make_unique<ConvertedStream>(
                sp, in_.streams[sp.inputIndex].decoderOptions, route.outIndex, input_.get(),
                output_->oformat, plan_, sought_, muxer_, stages_));
            route.converted = converted_.back().get();
        }
        // The output is opened on the temporary file's descriptor only after every converted
        // stream was built. Copied streams are then declared to the muxer with the input's own
        // parameters, and only after that are the converted stages started.
        check(openOutputOnDescriptor(&output_->pb, temporary_.descriptor()),
              QStringLiteral("Cannot create '%1'").arg(plan_.fileName));
        for (const StreamPlan &sp : plan_.streams) {
            const AVStream *in = input_->streams[sp.inputIndex];
            if (sp.copy)
                muxer_.streamReady(routes_[sp.inputIndex].outIndex, in->codecpar, in->time_base,
                                   in->avg_frame_rate);
        }
        for (auto &c : converted_)
            c->start();
    }

    // Reads the input on the calling thread and hands each packet on, until
    // the input or the converted part ends, or the run stops.
    void demux() {
        // demuxLoop runs under stages_, the RunState built with describeError, whose fault() later
        // reports what went wrong.
        bool endOfInput = false;
        stages_.run([&] {
            endOfInput = demuxLoop();
            if (endOfInput)
                for (const Route &route : routes_)
                    if (route.copy)
                        muxer_.streamEnded(route.outIndex);
        });
        // A null packet tells each converted stream that the input has ended. A refused push means
        // the run is stopping, so the remaining streams are not told.
        if (endOfInput)
            for (auto &c : converted_)
                if (!c->packets.push(nullptr))
                    break;
    }

    // Polls cancel at the pipeline's poll interval and turns it into a stop request. It leaves the
    // loop once no converted stream is running, which happens at once when every stream is copied,
    // and then joins them. Progress is reported only while no stop is pending.
    void waitForStages() {
        for (;;) {
            if (cancel_.load())
                stages_.requestStop();
            if (std::none_of(converted_.begin(), converted_.end(),
                             [](const auto &c) { return c->running(); }))
                break;
            stages_.waitForChange(tvx::pipeline::kStopPoll);
            if (!stages_.stop.load())
                progress_.reportIfDue(muxer_);
        }
        for (auto &c : converted_)
            c->join();
    }

    // The run's counters, for the log.
    void logCounters() {
        // The decode errors are summed over the converted streams, and the queue high-water mark
        // is the largest of any one of them.
        int64_t decodeErrors = 0;
        std::size_t packetHighWater = 0;
        for (auto &c : converted_) {
            decodeErrors += c->decodeErrors();
            packetHighWater = std::max(packetHighWater, c->packets.highWaterMark());
        }
        av_log(nullptr, AV_LOG_INFO,
               "Conversion of '%s': %lld video frames, %lld packets not decodable, queues filled "
               "up to %zu of %zu packets\n",
               in_.fileName.toUtf8().constData(), static_cast<long long>(muxer_.videoFrames()),
               static_cast<long long>(decodeErrors), packetHighWater, kPacketQueueCapacity);
    }

    std::optional<QString> fault() { return stages_.fault(); }

    // Completes the file; returns the name it was given.
    QString commit() {
        // The decoders and encoders are done: their memory goes before the
        // file is read back.
        routes_.clear();
        // routes_ is cleared first because its entries hold raw pointers into converted_. The
        // muxer is finished only after the converted streams are destroyed.
        converted_.clear();
        muxer_.finish();
        return commitOutput(output_.get(), temporary_, plan_);
    }

private:
    // The cancel flag is passed on so that a growing input's reader can stop waiting for data.
    static OpenedInput openDemuxer(const ProbedInput &input, const std::atomic<bool> &cancel) {
        // The planner kept only the options the demuxer takes.
        OptionDictionary options(input.demuxerOptions);
        return openInputFile(input.fileName, input.format, options.get(), input.growing, &cancel);
    }

    // Not static because it names the output context after temporary_'s path.
    OutputContextPtr openMuxer(const OutputPlan &plan) {
        AVFormatContext *raw = nullptr;
        check(avformat_alloc_output_context2(&raw, plan.format, nullptr,
                                             pathBytes(temporary_.path()).constData()),
              QStringLiteral("Cannot create the %1 muxer").arg(QLatin1String(plan.format->name)));
        return OutputContextPtr(raw);
    }

    // True at the end of the input or of the converted part; false when stopped.
    bool demuxLoop() {
        // Both bounds are in microseconds on the shifted timeline, where the requested start is 0.
        const int64_t windowStart = plan_.windowStartUs;
        const int64_t windowEnd = plan_.windowEndUs;
        // One per planned stream; the loop ends once every planned stream has passed the window
        // end.
        int openRoutes = int(plan_.streams.size());
        PacketPtr packet = makePacket();
        while (!stages_.stop.load() && openRoutes > 0) {
            if (cancel_.load()) {
                stages_.requestStop();
                return false;
            }
            progress_.reportIfDue(muxer_);
            const int ret = av_read_frame(input_.get(), packet.get());
            if (ret == AVERROR_EOF)
                break;
            // A growing input's reader gives up when the run is cancelled.
            if (ret == AVERROR_EXIT && cancel_.load()) {
                stages_.requestStop();
                return false;
            }
            if (ret < 0)
                throw Error(QStringLiteral("Cannot read '%1'").arg(in_.fileName), ret);
            // Streams that appear after the header (MPEG-TS can add them) are
            // not converted.
            if (packet->stream_index >= int(routes_.size())) {
                av_packet_unref(packet.get());
                continue;
            }
            Route &route = routes_[packet->stream_index];
            if (route.outIndex < 0 || route.ended) {
                av_packet_unref(packet.get());
                continue;
            }
            const AVRational tb = input_->streams[packet->stream_index]->time_base;
            // The offset is rescaled into each stream's own time base before it is subtracted.
            shift(packet.get(), av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb));
            // The decode timestamp is used when present, the presentation timestamp otherwise.
            const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            const int64_t tsUs =
                ts == AV_NOPTS_VALUE ? kNoTime : av_rescale_q(ts, tb, AV_TIME_BASE_Q);
            // Example: with a window end of 60 s, a packet at 60.000 s closes its route. A packet
            // with no timestamp never closes a route.
            if (windowEnd != kNoTime && tsUs != kNoTime && tsUs >= windowEnd) {
                route.ended = true;
                --openRoutes;
                if (route.copy)
                    muxer_.streamEnded(route.outIndex);
                av_packet_unref(packet.get());
                continue;
            }
            if (route.copy) {
                // Only copied packets are dropped before the window start here; a converted stream
                // gets its packets whole, and its filter chain trims them.
                if (tsUs != kNoTime && tsUs < windowStart) {
                    av_packet_unref(packet.get());
                    continue;
                }
                // Shifts a copied packet so the window start becomes 0: with a window starting at
                // 5 s, a packet at 7 s is written at 2 s.
                shift(packet.get(), av_rescale_q(windowStart, AV_TIME_BASE_Q, tb));
                muxer_.write(route.outIndex, packet.get());
                continue;
            }
            // packet is reused for every read, so each queued packet gets its own; move_ref also
            // blanks packet for the next read.
            PacketPtr queued = makePacket();
            av_packet_move_ref(queued.get(), packet.get());
            if (!route.converted->packets.push(std::move(queued)))
                return false;
        }
        // Reaching EOF or closing every route counts as an end only when no stop was requested
        // meanwhile.
        return !stages_.stop.load();
    }

    // Timestamps that are unknown stay unknown.
    static void shift(AVPacket *packet, int64_t by) {
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= by;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= by;
    }

    const ProbedInput &in_;
    const OutputPlan &plan_;
    const std::atomic<bool> &cancel_;
    ProgressReporter &progress_;
    RunState stages_{describeError};
    // Destruction runs in reverse order of declaration. The converted streams go first, before the
    // muxer, output and input they use.
    OpenedInput input_;
    bool sought_ = false;
    int64_t offsetUs_ = 0;
    TemporaryFile temporary_;
    OutputContextPtr output_;
    Muxer muxer_;
    std::vector<Route> routes_;
    std::vector<std::unique_ptr<ConvertedStream>> converted_;
};

} // namespace

// Keeps references only, so input and plan must outlive the Transcoder.
Transcoder::Transcoder(const ProbedInput &input, const OutputPlan &plan)
    : input_(input), plan_(plan) {}

bool Transcoder::run(const std::atomic<bool> &cancel, int progressIntervalMs,
                     const std::function<void(const Progress &)> &onProgress) {
    ProgressReporter progress(progressIntervalMs, input_, plan_, onProgress);
    // Held in an optional so that a failure while opening can be told apart from failures later in
    // the run.
    std::optional<Conversion> opened;
    try {
        opened.emplace(input_, plan_, cancel, progress);
    } catch (const Error &) {
        // A growing input is opened as it is written: a cancel can end that wait.
        if (cancel.load())
            return false;
        throw;
    }
    Conversion &conversion = *opened;
    conversion.route();
    conversion.demux();
    conversion.waitForStages();
    conversion.logCounters();
    // A fault wins over a cancel: it is thrown even when cancel was also raised.
    if (const std::optional<QString> error = conversion.fault())
        throw Error(*error);
    if (cancel.load())
        return false;
    // The output is committed only when the run had no fault and was not cancelled.
    outputFileName_ = conversion.commit();
    return true;
}

} // namespace tvx::ff
