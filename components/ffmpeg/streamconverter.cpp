/*
 * Converts one input stream on its own thread. Packets popped from a bounded queue are decoded,
 * and the frames pass through a filter graph built from their parameters. The filtered frames are
 * encoded and handed to the shared Muxer. When a frame's input parameters change, the old graph is
 * drained and a new one is built. The encoder is opened once the sink has settled its output; for
 * audio that happens as soon as the graph is configured. A null packet marks the end, and then
 * decoder, graph and encoder are flushed in turn. Decode failures are tolerated up to a share of
 * the packets. The shared stop flag ends the work early.
 */
#include "streamconverter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QStringList>

#include <algorithm>

#include <pthread.h>

namespace tvx::ff {

namespace {

// FFmpeg conceals a few damaged packets (a recording cut off mid-packet); a
// larger share of undecodable packets means the source is damaged, and the
// conversion fails so that the source is kept.
constexpr int64_t kMaxDecodeErrorPercent = 5;
// Below this many packets the share of errors says nothing yet.
constexpr int64_t kMinPacketsForErrorShare = 25;

// The result is ignored; Linux limits thread names to 15 characters, which both names used here
// fit.
void nameThread(const char *name) {
    pthread_setname_np(pthread_self(), name);
}

} // namespace

ConvertedStream::ConvertedStream(const StreamPlan &plan, const OptionList &decoderOptions,
                                 int outIndex, AVFormatContext *input,
                                 const AVOutputFormat *outputFormat, const OutputPlan &outputPlan,
                                 bool trimBeforeStart, Muxer &muxer, RunState &state)
    : packets(kPacketQueueCapacity, state.stop), plan_(plan), outIndex_(outIndex),
      in_(input->streams[plan.inputIndex]), outputFormat_(outputFormat), outputPlan_(outputPlan),
      trimBeforeStart_(trimBeforeStart), muxer_(muxer), state_(state) {
    // The decoder is opened in the constructor, so a missing or failing decoder throws before any
    // thread starts.
    openDecoder(input, decoderOptions);
}

ConvertedStream::~ConvertedStream() {
    // The thread may still be running, so the shared stop flag is raised before joining so that it
    // leaves its loop instead of waiting for the stream's end.
    if (thread_.joinable())
        state_.stop.store(true);
    join();
}

void ConvertedStream::start() {
    // running_ is set before the thread exists, so an observer never sees false before the thread
    // has run.
    running_.store(true);
    thread_ = std::thread([this] {
        nameThread(plan_.type == AVMEDIA_TYPE_VIDEO ? "tvx-video" : "tvx-audio");
        state_.run([this] { convertLoop(); });
        running_.store(false);
        state_.stageExited();
    });
}

void ConvertedStream::join() {
    if (thread_.joinable())
        thread_.join();
}

QString ConvertedStream::streamName() const {
    return QStringLiteral("stream #0:%1 (%2)")
        .arg(in_->index)
        .arg(QLatin1String(decoder_->codec->name));
}

void ConvertedStream::openDecoder(AVFormatContext *input, const OptionList &options) {
    const AVCodec *codec = avcodec_find_decoder(in_->codecpar->codec_id);
    if (!codec)
        throw Error(QStringLiteral("No decoder for stream #0:%1 (%2)")
                        .arg(in_->index)
                        .arg(QLatin1String(avcodec_get_name(in_->codecpar->codec_id))));
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_)
        throw std::bad_alloc();
    check(avcodec_parameters_to_context(decoder_.get(), in_->codecpar),
          QStringLiteral("Cannot set up the decoder of stream #0:%1").arg(in_->index));
    // With the packet time base the decoder can give best_effort_timestamp in the stream's own
    // units.
    decoder_->pkt_timebase = in_->time_base;
    if (plan_.type == AVMEDIA_TYPE_VIDEO)
        decoder_->framerate = av_guess_frame_rate(input, in_, nullptr);
    openCodec(decoder_.get(), codec, options,
              QStringLiteral("Cannot open the decoder of %1").arg(streamName()));
}

void ConvertedStream::openCodec(AVCodecContext *context, const AVCodec *codec,
                                const OptionList &options, const QString &operation) {
    OptionDictionary dict(options);
    // Frame threading is chosen automatically unless the options set a thread count.
    dict.setDefault("threads", "auto");
    check(avcodec_open2(context, codec, dict.get()), operation);
    dict.refuseUnused(QLatin1String(codec->name));
}

void ConvertedStream::convertLoop() {
    PacketPtr packet;
    while (packets.pop(packet)) {
        // A null packet is the end marker; sending null puts the decoder into draining.
        const bool end = !packet;
        if (!end)
            ++packetsIn_;
        int ret = avcodec_send_packet(decoder_.get(), packet.get());
        // A full decoder takes the packet once its frames are out.
        while (ret == AVERROR(EAGAIN)) {
            if (!receiveFrames())
                return;
            ret = avcodec_send_packet(decoder_.get(), packet.get());
        }
        // AVERROR_EOF only means the decoder is already drained. Other errors are counted, and the
        // packet is dropped.
        if (ret < 0 && ret != AVERROR_EOF)
            decodeError(ret);
        // After the end packet this drains every remaining frame until the decoder reports
        // AVERROR_EOF.
        if (!receiveFrames())
            return;
        if (end) {
            // The error share is checked before the stream is finished, so a damaged source fails
            // before its last packets reach the muxer.
            checkDecodeResult();
            finish();
            return;
        }
    }
}

bool ConvertedStream::receiveFrames() {
    for (;;) {
        FramePtr frame = makeFrame();
        const int ret = avcodec_receive_frame(decoder_.get(), frame.get());
        // EAGAIN means the decoder needs more input; AVERROR_EOF means it is fully drained.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            decodeError(ret);
            return true;
        }
        frame->pts = frame->best_effort_timestamp;
        if (plan_.type == AVMEDIA_TYPE_AUDIO)
            continueAudioTime(frame.get());
        ++framesOut_;
        filter(frame.get());
        // Returning false makes convertLoop leave without finishing the stream or telling the
        // muxer it ended.
        if (state_.stop.load())
            return false;
    }
}

void ConvertedStream::continueAudioTime(AVFrame *frame) {
    // Example: pts 1000 with 1024 samples at 48000 Hz in time base 1/90000 gives the next frame
    // pts 2920, used when it has none.
    if (frame->pts == AV_NOPTS_VALUE)
        frame->pts = nextAudioPts_;
    if (frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0)
        nextAudioPts_ =
            frame->pts +
            av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, in_->time_base);
}

QString ConvertedStream::decodeErrorText() const {
    return QStringLiteral("Error while decoding %1: %2 (%3 of %4 packets could not be decoded)")
        .arg(streamName(), errorText(lastDecodeError_))
        .arg(decodeErrors_)
        .arg(packetsIn_);
}

void ConvertedStream::decodeError(int ret) {
    ++decodeErrors_;
    lastDecodeError_ = ret;
    // Example: after 25 packets, 2 errors fail (200 > 125) and 1 does not; after 100 packets, 6
    // fail and 5 do not.
    if (packetsIn_ >= kMinPacketsForErrorShare &&
        decodeErrors_ * 100 > packetsIn_ * kMaxDecodeErrorPercent)
        throw Error(decodeErrorText());
}

void ConvertedStream::checkDecodeResult() {
    // At the end the share counts even below 25 packets: 1 error in 10 packets fails (100 > 50).
    // So does any error when no frame came out.
    if ((framesOut_ == 0 && decodeErrors_ > 0) ||
        decodeErrors_ * 100 > packetsIn_ * kMaxDecodeErrorPercent)
        throw Error(decodeErrorText());
}

SourceParams ConvertedStream::paramsOf(const AVFrame *frame) const {
    SourceParams p;
    p.type = plan_.type;
    p.format = frame->format;
    p.width = frame->width;
    p.height = frame->height;
    // The container's aspect ratio wins over the codec's, as in the ffmpeg
    // tool: an ASF recording keeps it there.
    p.sampleAspect =
        in_->sample_aspect_ratio.num > 0 ? in_->sample_aspect_ratio : frame->sample_aspect_ratio;
    p.sampleRate = frame->sample_rate;
    av_channel_layout_copy(&p.layout, &frame->ch_layout);
    p.timeBase = in_->time_base;
    p.frameRate = decoder_->framerate;
    return p;
}

void ConvertedStream::filter(AVFrame *frame) {
    SourceParams params = paramsOf(frame);
    // params_ holds the parameters the current graph was built for.
    if (!graph_ || !params.sameInput(params_)) {
        if (graph_)
            drainGraph();
        configureGraph(params);
    }
    if (frame->pts != AV_NOPTS_VALUE) {
        int64_t duration = frame->pkt_duration;
        // Example: at 25 fps in time base 1/1000 a frame without duration lasts 40 ticks.
        if (duration <= 0 && params.frameRate.num > 0)
            duration = av_rescale_q(1, av_inv_q(params.frameRate), params.timeBase);
        endPts_ = frame->pts + std::max<int64_t>(duration, 0);
    }
    check(av_buffersrc_add_frame(source_, frame),
          QStringLiteral("Cannot filter %1").arg(streamName()));
    pullFiltered();
}

void ConvertedStream::drainGraph() {
    // Closing at the end timestamp lets the filters know when the last frame ends; without any
    // timestamp only a plain end is sent.
    const int ret = endPts_ == AV_NOPTS_VALUE
                        ? av_buffersrc_add_frame(source_, nullptr)
                        : av_buffersrc_close(source_, endPts_, AV_BUFFERSRC_FLAG_PUSH);
    check(ret, QStringLiteral("Cannot filter %1").arg(streamName()));
    // The reset keeps a following graph from closing at this graph's end time.
    endPts_ = AV_NOPTS_VALUE;
    pullFiltered();
}

void ConvertedStream::finish() {
    // Without a single frame there is nothing to encode; the muxer leaves
    // a stream without packets out of the file.
    if (graph_) {
        drainGraph();
        // A video graph that gave no frame still opens its encoder from the sink's settings, so
        // the muxer gets the stream's parameters. Audio has opened it already in configureGraph.
        if (!encoder_)
            openEncoder(nullptr);
        encode(nullptr);
    }
    // This is reached even without a graph, so a stream without frames still releases the muxer's
    // header.
    muxer_.streamEnded(outIndex_);
}

ChainSpec ConvertedStream::chainSpec() const {
    // encoder_ is still null when the first graph is built, so the chain builders must accept
    // that.
    return {outputPlan_, trimBeforeStart_, plan_.encoder, encoder_.get()};
}

void ConvertedStream::configureGraph(const SourceParams &params) {
    params_ = params;
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        throw std::bad_alloc();
    // The ffmpeg tool's scaler settings, so pictures come out alike.
    av_opt_set(graph_.get(), "scale_sws_opts", "flags=bicubic", 0);
    const bool video = plan_.type == AVMEDIA_TYPE_VIDEO;
    QString args;
    if (video) {
        args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                   .arg(params.width)
                   .arg(params.height)
                   .arg(params.format)
                   .arg(params.timeBase.num)
                   .arg(params.timeBase.den)
                   .arg(params.sampleAspect.num)
                   .arg(std::max(params.sampleAspect.den, 1));
        if (params.frameRate.num > 0 && params.frameRate.den > 0)
            args += QStringLiteral(":frame_rate=%1/%2")
                        .arg(params.frameRate.num)
                        .arg(params.frameRate.den);
    } else {
        args = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                   .arg(params.timeBase.num)
                   .arg(params.timeBase.den)
                   .arg(params.sampleRate)
                   .arg(QLatin1String(av_get_sample_fmt_name(AVSampleFormat(params.format))))
                   .arg(channelLayoutName(params.layout));
    }
    const QString operation = QStringLiteral("Cannot set up the filters of %1").arg(streamName());
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name(video ? "buffer" : "abuffer"),
                                       "in", args.toUtf8().constData(), nullptr, graph_.get()),
          operation);
    check(avfilter_graph_create_filter(&sink_,
                                       avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                       "out", nullptr, nullptr, graph_.get()),
          operation);

    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        throw std::bad_alloc();
    }
    // The source's open output feeds the chain's unlabelled input, and the chain's output goes
    // into the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const QByteArray chain =
        (video ? videoFilterChain(chainSpec()) : audioFilterChain(chainSpec())).toUtf8();
    int ret = avfilter_graph_parse_ptr(graph_.get(), chain.constData(), &inputs, &outputs, nullptr);
    // Both lists are freed whether or not parsing succeeded, before its result is checked.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    check(ret, operation);
    check(avfilter_graph_config(graph_.get(), nullptr), operation);

    // An audio encoder takes frames of its own size; it is opened now so
    // that the sink can cut frames to that size.
    if (!video && !encoder_)
        openEncoder(nullptr);
    // Example: with a fixed frame size of 1024 the sink hands out 1024-sample frames, and the last
    // one may be shorter.
    if (!video && !(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        encoder_->frame_size > 0)
        av_buffersink_set_frame_size(sink_, unsigned(encoder_->frame_size));
}

void ConvertedStream::pullFiltered() {
    FramePtr frame = makeFrame();
    for (;;) {
        const int ret = av_buffersink_get_frame(sink_, frame.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        check(ret, QStringLiteral("Cannot filter %1").arg(streamName()));
        // A video encoder is opened on the first filtered frame so that it can take that frame's
        // colour properties.
        if (!encoder_)
            openEncoder(frame.get());
        encode(frame.get());
        // The encoder holds its own reference to the frame, so unreferencing lets the same frame
        // be filled again.
        av_frame_unref(frame.get());
    }
}

void ConvertedStream::openEncoder(const AVFrame *first) {
    const AVCodec *codec = plan_.encoder;
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_)
        throw std::bad_alloc();
    AVCodecContext *e = encoder_.get();
    const OutputOptions &o = outputPlan_.options;
    if (plan_.type == AVMEDIA_TYPE_VIDEO) {
        e->width = av_buffersink_get_w(sink_);
        e->height = av_buffersink_get_h(sink_);
        e->pix_fmt = AVPixelFormat(av_buffersink_get_format(sink_));
        e->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
        const AVRational rate =
            o.frameRate.num > 0 ? o.frameRate : av_buffersink_get_frame_rate(sink_);
        if (rate.num > 0 && rate.den > 0)
            e->framerate = rate;
        e->time_base =
            o.frameRate.num > 0 ? av_inv_q(o.frameRate) : av_buffersink_get_time_base(sink_);
        if (first) {
            e->color_range = first->color_range;
            e->color_primaries = first->color_primaries;
            e->color_trc = first->color_trc;
            e->colorspace = first->colorspace;
            e->chroma_sample_location = first->chroma_location;
        }
    } else {
        e->sample_fmt = AVSampleFormat(av_buffersink_get_format(sink_));
        e->sample_rate = av_buffersink_get_sample_rate(sink_);
        check(av_buffersink_get_ch_layout(sink_, &e->ch_layout),
              QStringLiteral("Cannot set up the encoder of %1").arg(streamName()));
        // One tick per sample: at 48000 Hz the time base is 1/48000.
        e->time_base = AVRational{1, e->sample_rate};
    }
    // Containers that need global headers get the codec's extradata in the parameters instead of
    // the packets.
    if (outputFormat_->flags & AVFMT_GLOBALHEADER)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    openCodec(e, codec, plan_.encoderOptions,
              QStringLiteral("Cannot open the encoder %1 for %2")
                  .arg(QLatin1String(codec->name), streamName()));
    const ParametersPtr parameters = makeParameters();
    check(avcodec_parameters_from_context(parameters.get(), e),
          QStringLiteral("Cannot set up the output stream of %1").arg(streamName()));
    // The parameters are declared only after the encoder is open, so they include what opening
    // set, such as extradata.
    muxer_.streamReady(outIndex_, parameters.get(), e->time_base, e->framerate, codec->name);
}

void ConvertedStream::encode(AVFrame *frame) {
    AVCodecContext *e = encoder_.get();
    if (frame) {
        if (frame->pts != AV_NOPTS_VALUE)
            frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink_), e->time_base);
        // The decoder's picture types are cleared so they do not dictate the encoder's choices.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
    }
    const QString operation =
        QStringLiteral("Cannot encode %1 with %2").arg(streamName(), QLatin1String(e->codec->name));
    int ret = avcodec_send_frame(e, frame);
    // A full encoder takes the frame once its packets are out.
    while (ret == AVERROR(EAGAIN)) {
        receivePackets(operation);
        ret = avcodec_send_frame(e, frame);
    }
    if (ret < 0 && ret != AVERROR_EOF)
        check(ret, operation);
    receivePackets(operation);
}

void ConvertedStream::receivePackets(const QString &operation) {
    PacketPtr packet = makePacket();
    for (;;) {
        const int ret = avcodec_receive_packet(encoder_.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        check(ret, operation);
        // The muxer takes the packet's reference, so the same packet is reused for the next one.
        muxer_.write(outIndex_, packet.get());
    }
}

} // namespace tvx::ff
