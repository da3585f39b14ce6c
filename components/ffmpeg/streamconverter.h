#pragma once

// One converted stream of a conversion: one thread decodes, filters and
// encodes, as the ffmpeg tool does, so that a decoded frame is released as
// soon as the encoder has taken its copy; its packets come from the demuxer
// and its encoded packets go to the muxer. The encoders' own threads and the
// other streams run alongside.

#include "boundedqueue.h"
#include "ffcommon.h"
#include "ffplan.h"
#include "filterchain.h"
#include "muxer.h"
#include "stagerunner.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <cstddef>
#include <thread>

namespace tvx::ff {

using tvx::pipeline::BoundedQueue;

// The stages of one run: their stop flag and first error.
using RunState = tvx::pipeline::StageRunner<QString>;

// Compressed packets waiting for a decoder. Reading the file is many times
// faster than decoding, so a few keep the decoder fed; a recording's video
// packet is about 100 kB, and every further one is only held memory.
inline constexpr std::size_t kPacketQueueCapacity = 8;

// The parameters a filter graph's source is built for.
struct SourceParams {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int format = -1;
    int width = 0;
    int height = 0;
    AVRational sampleAspect{0, 1};
    int sampleRate = 0;
    AVChannelLayout layout{};
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};

    SourceParams() = default;
    SourceParams(const SourceParams &o) { *this = o; }
    SourceParams &operator=(const SourceParams &o) {
        if (this == &o)
            return *this;
        type = o.type;
        format = o.format;
        width = o.width;
        height = o.height;
        sampleAspect = o.sampleAspect;
        sampleRate = o.sampleRate;
        timeBase = o.timeBase;
        frameRate = o.frameRate;
        av_channel_layout_uninit(&layout);
        av_channel_layout_copy(&layout, &o.layout);
        return *this;
    }
    ~SourceParams() { av_channel_layout_uninit(&layout); }

    bool sameInput(const SourceParams &o) const {
        if (format != o.format)
            return false;
        if (type == AVMEDIA_TYPE_VIDEO)
            return width == o.width && height == o.height;
        return sampleRate == o.sampleRate && !av_channel_layout_compare(&layout, &o.layout);
    }
};

class ConvertedStream {
public:
    ConvertedStream(const StreamPlan &plan, const OptionList &decoderOptions, int outIndex,
                    AVFormatContext *input, const AVOutputFormat *outputFormat,
                    const OutputPlan &outputPlan, bool trimBeforeStart, Muxer &muxer,
                    RunState &state);

    ~ConvertedStream();

    void start();
    bool running() const { return running_.load(); }
    void join();

    int64_t decodeErrors() const { return decodeErrors_; }

    BoundedQueue<PacketPtr> packets;

private:
    QString streamName() const;

    void openDecoder(AVFormatContext *input, const OptionList &options);

    // Opens a codec with the task's options; threads are automatic unless
    // set, as the ffmpeg tool does.
    static void openCodec(AVCodecContext *context, const AVCodec *codec, const OptionList &options,
                          const QString &operation);

    // ---- decoding

    // Decodes the packets as they come and hands each frame on to filter().
    void convertLoop();

    bool receiveFrames();

    // A decoder that holds samples back (WMA) gives them out at the flush as
    // a frame without a time; like the ffmpeg tool, it goes on where the
    // previous frame ended, since an encoder given no time makes packets
    // without one.
    void continueAudioTime(AVFrame *frame);

    QString decodeErrorText() const;

    void decodeError(int ret);

    // A stream that gives no frame without a decoding error (the one packet
    // of sound of a recording stopped at once, which the decoder holds back)
    // is no failure: finish() leaves it out.
    void checkDecodeResult();

    // ---- filtering and encoding

    SourceParams paramsOf(const AVFrame *frame) const;

    void filter(AVFrame *frame);

    // Ends the graph's input where the last frame ends, as the ffmpeg tool
    // does, so that a constant frame rate keeps the last frame's time.
    void drainGraph();

    void finish();

    ChainSpec chainSpec() const;

    void configureGraph(const SourceParams &params);

    void pullFiltered();

    // Sets the encoder up from the filter graph's output and, for video, the
    // first filtered frame; then declares the output stream to the muxer.
    void openEncoder(const AVFrame *first);

    void encode(AVFrame *frame);

    void receivePackets(const QString &operation);

    const StreamPlan &plan_;
    const int outIndex_;
    AVStream *const in_;
    const AVOutputFormat *const outputFormat_;
    const OutputPlan &outputPlan_;
    const bool trimBeforeStart_;
    Muxer &muxer_;
    RunState &state_;

    CodecContextPtr decoder_;
    int64_t packetsIn_ = 0;
    int64_t framesOut_ = 0;
    int64_t decodeErrors_ = 0;
    int lastDecodeError_ = 0;
    int64_t nextAudioPts_ = AV_NOPTS_VALUE; // in the stream's time base

    FilterGraphPtr graph_;
    AVFilterContext *source_ = nullptr;
    AVFilterContext *sink_ = nullptr;
    SourceParams params_;
    int64_t endPts_ = AV_NOPTS_VALUE; // in the stream's time base
    CodecContextPtr encoder_;

    std::thread thread_;
    std::atomic<bool> running_{false};
};

} // namespace tvx::ff
