#include "fftranscode.h"

#include "boundedqueue.h"
#include "ffcommon.h"
#include "stagerunner.h"
#include "stoppoll.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace tvxff {

namespace {

using Clock = std::chrono::steady_clock;

// Compressed packets waiting for a decoder: a few seconds of video, enough to
// ride out one slow frame without stalling the demuxer.
constexpr std::size_t kPacketQueueCapacity = 64;
// Decoded frames waiting for the encoder: a 1080p frame is 3 MB; a few
// frames absorb the decoder's bursts.
constexpr std::size_t kFrameQueueCapacity = 6;
// Packets held back until every stream's encoder has started and the header
// can be written; more than this means a stream never starts.
constexpr std::size_t kMaxPendingMuxBytes = 64u << 20;
// FFmpeg conceals a few damaged packets (a recording cut off mid-packet); a
// larger share of undecodable packets means the source is damaged, and the
// conversion fails so that the source is kept.
constexpr int64_t kMaxDecodeErrorPercent = 5;
// Below this many packets the share of errors says nothing yet.
constexpr int64_t kMinPacketsForErrorShare = 25;

QString secondsText(int64_t us) {
    return QString::number(double(us) / AV_TIME_BASE, 'f', 6);
}

QString systemError(const QString &operation, const QString &path) {
    return QStringLiteral("%1 '%2': %3")
        .arg(operation, path, QString::fromLocal8Bit(std::strerror(errno)));
}

void nameThread(const char *name) {
    pthread_setname_np(pthread_self(), name);
}

using tvx::pipeline::BoundedQueue;

// The stages of one run: their stop flag and first error.
using RunState = tvx::pipeline::StageRunner<QString>;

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

// The hidden name the output is written under until it is complete:
// "." + the final file name + "." + 8 lowercase hexadecimal digits.
QString temporaryName(const QFileInfo &finalName, quint32 number) {
    return finalName.absolutePath() + QStringLiteral("/.") + finalName.fileName() +
           QStringLiteral(".%1").arg(number, 8, 16, QLatin1Char('0'));
}

const QRegularExpression &temporaryNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}$"));
    return pattern;
}

// The hidden file the output is written to; removed unless committed.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString &finalName) {
        const QFileInfo info(finalName);
        // O_EXCL with mode 0666: a unique name, and the user's umask decides the
        // finished file's permissions as for any file the user saves.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString candidate = temporaryName(info, QRandomGenerator::global()->generate());
            const int fd = ::open(QFile::encodeName(candidate).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                path_ = candidate;
                return;
            }
            if (errno != EEXIST)
                break;
        }
        throw Error(systemError(QStringLiteral("Cannot create a file beside"), finalName));
    }
    ~TemporaryFile() {
        if (!path_.isEmpty())
            ::unlink(QFile::encodeName(path_).constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const QString &path() const { return path_; }
    void commit() { path_.clear(); }

private:
    QString path_;
};

// Flushes a file or folder to disk; the reason when that fails, else "".
QString syncFailure(const QString &path, const QString &shownName, bool directory) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0 || ::fsync(fd) != 0) {
        const QString text = systemError(QStringLiteral("Cannot flush to disk"), shownName);
        if (fd >= 0)
            ::close(fd);
        return text;
    }
    ::close(fd);
    return QString();
}

// Renames without ever replacing a file: false with errno EEXIST when target
// exists. Some file systems (NFS) refuse RENAME_NOREPLACE; a hard link is as
// exclusive there.
bool renameWithoutReplacing(const QString &source, const QString &target) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL || ::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

struct ParametersDeleter {
    void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

ParametersPtr makeParameters() {
    ParametersPtr parameters(avcodec_parameters_alloc());
    if (!parameters)
        throw std::bad_alloc();
    return parameters;
}

// The muxer, shared by the stages under its lock. Each planned stream
// declares its parameters and time base once its encoder is open (a copied
// stream at once), and its packets arrive in that time base. The header is
// written once every stream has sent its first packet or ended; until then
// packets are held back. A stream that ends without a single packet (the
// sound of a recording stopped at once) is left out of the file rather than
// failing the conversion; the ffmpeg tool's MP4 files leave it out too.
class Muxer {
public:
    Muxer(AVFormatContext *context, std::size_t streams, const OptionList &options,
          const QString &shownName)
        : context_(context), options_(options), shownName_(shownName), streams_(streams) {}

    void streamReady(int index, const AVCodecParameters *parameters, AVRational timeBase,
                     AVRational frameRate) {
        std::lock_guard lock(mutex_);
        Stream &s = streams_[size_t(index)];
        s.parameters = makeParameters();
        check(avcodec_parameters_copy(s.parameters.get(), parameters),
              QStringLiteral("Cannot set up the output streams of '%1'").arg(shownName_));
        // The muxer picks the tag of its container.
        s.parameters->codec_tag = 0;
        s.timeBase = timeBase;
        s.frameRate = frameRate;
    }

    // Takes the packet's reference.
    void write(int index, AVPacket *packet) {
        std::lock_guard lock(mutex_);
        Stream &s = streams_[size_t(index)];
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) {
            const int64_t endUs = av_rescale_q(ts + packet->duration, s.timeBase, AV_TIME_BASE_Q);
            if (endUs > positionUs_.load())
                positionUs_.store(endUs);
        }
        ++s.packets;
        if (s.parameters->codec_type == AVMEDIA_TYPE_VIDEO)
            ++videoFrames_;
        packet->stream_index = index;
        if (!headerWritten_) {
            pendingBytes_ += std::size_t(packet->size);
            if (pendingBytes_ > kMaxPendingMuxBytes)
                throw Error(QStringLiteral("Too much data held back for '%1': a stream never "
                                           "started")
                                .arg(shownName_));
            PacketPtr held = makePacket();
            av_packet_move_ref(held.get(), packet);
            pending_.push_back(std::move(held));
            writeHeaderWhenSettled();
            return;
        }
        send(packet);
    }

    // The stream sends no more packets.
    void streamEnded(int index) {
        std::lock_guard lock(mutex_);
        streams_[size_t(index)].ended = true;
        if (!headerWritten_)
            writeHeaderWhenSettled();
    }

    void finish() {
        std::lock_guard lock(mutex_);
        if (!headerWritten_)
            throw Error(QStringLiteral("No data could be converted into '%1'").arg(shownName_));
        check(av_write_trailer(context_), QStringLiteral("Cannot finish '%1'").arg(shownName_));
    }

    int64_t positionUs() const { return positionUs_.load(); }
    int64_t bytes() const { return bytes_.load(); }
    int64_t videoFrames() const { return videoFrames_.load(); }

private:
    struct Stream {
        ParametersPtr parameters;
        AVRational timeBase{0, 1};
        AVRational frameRate{0, 1};
        int64_t packets = 0;
        bool ended = false;
        int outIndex = -1; // in the file; -1 while the header is unwritten or when left out
    };

    void writeHeaderWhenSettled() {
        for (const Stream &s : streams_)
            if (s.packets == 0 && !s.ended)
                return;
        if (std::all_of(streams_.begin(), streams_.end(),
                        [](const Stream &s) { return s.packets == 0; }))
            return; // nothing to write: finish() says so
        for (Stream &s : streams_) {
            if (s.packets == 0)
                continue;
            AVStream *out = avformat_new_stream(context_, nullptr);
            if (!out)
                throw std::bad_alloc();
            check(avcodec_parameters_copy(out->codecpar, s.parameters.get()),
                  QStringLiteral("Cannot set up the output streams of '%1'").arg(shownName_));
            out->time_base = s.timeBase;
            out->avg_frame_rate = s.frameRate;
            s.outIndex = out->index;
        }
        writeHeader();
    }

    void writeHeader() {
        AVDictionary *dict = nullptr;
        for (const auto &[name, value] : options_)
            av_dict_set(&dict, name.constData(), value.constData(), 0);
        const int ret = avformat_write_header(context_, &dict);
        const AVDictionaryEntry *unused = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        const QString unusedName = unused ? QString::fromUtf8(unused->key) : QString();
        av_dict_free(&dict);
        check(ret, QStringLiteral("Cannot write the header of '%1'").arg(shownName_));
        if (!unusedName.isEmpty())
            throw Error(QStringLiteral("Option '-%1' was not used by the muxer").arg(unusedName));
        headerWritten_ = true;
        while (!pending_.empty()) {
            send(pending_.front().get());
            pending_.pop_front();
        }
    }

    void send(AVPacket *packet) {
        const Stream &s = streams_[size_t(packet->stream_index)];
        packet->stream_index = s.outIndex;
        av_packet_rescale_ts(packet, s.timeBase, context_->streams[s.outIndex]->time_base);
        check(av_interleaved_write_frame(context_, packet),
              QStringLiteral("Cannot write to '%1'").arg(shownName_));
        bytes_.store(avio_tell(context_->pb));
    }

    AVFormatContext *const context_;
    const OptionList options_;
    const QString shownName_;
    mutable std::mutex mutex_;
    std::vector<Stream> streams_;
    std::deque<PacketPtr> pending_;
    std::size_t pendingBytes_ = 0;
    bool headerWritten_ = false;
    std::atomic<int64_t> positionUs_{0};
    std::atomic<int64_t> bytes_{0};
    std::atomic<int64_t> videoFrames_{0};
};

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

// One converted stream: a decoding thread and a filtering and encoding thread.
class ConvertedStream {
public:
    ConvertedStream(const StreamPlan &plan, const OptionList &decoderOptions, int outIndex,
                    AVFormatContext *input, const AVOutputFormat *outputFormat,
                    const OutputPlan &outputPlan, bool trimBeforeStart, Muxer &muxer,
                    RunState &state)
        : packets(kPacketQueueCapacity, state.stop), plan_(plan), outIndex_(outIndex),
          in_(input->streams[plan.inputIndex]), outputFormat_(outputFormat),
          outputPlan_(outputPlan), trimBeforeStart_(trimBeforeStart), muxer_(muxer), state_(state),
          frames_(kFrameQueueCapacity, state.stop) {
        openDecoder(input, decoderOptions);
    }

    ~ConvertedStream() {
        if (decodeThread_.joinable() || encodeThread_.joinable())
            state_.stop.store(true);
        join();
    }

    void start() {
        const bool video = plan_.type == AVMEDIA_TYPE_VIDEO;
        running_.store(2);
        decodeThread_ = std::thread([this, video] {
            nameThread(video ? "tvx-vdecode" : "tvx-adecode");
            state_.run([this] { decodeLoop(); });
            running_.fetch_sub(1);
            state_.stageExited();
        });
        encodeThread_ = std::thread([this, video] {
            nameThread(video ? "tvx-vencode" : "tvx-aencode");
            state_.run([this] { encodeLoop(); });
            running_.fetch_sub(1);
            state_.stageExited();
        });
    }
    bool running() const { return running_.load() > 0; }
    void join() {
        if (decodeThread_.joinable())
            decodeThread_.join();
        if (encodeThread_.joinable())
            encodeThread_.join();
    }

    int64_t decodeErrors() const { return decodeErrors_; }
    std::size_t frameQueueHighWater() { return frames_.highWaterMark(); }

    BoundedQueue<PacketPtr> packets;

private:
    QString streamName() const {
        return QStringLiteral("stream #0:%1 (%2)")
            .arg(in_->index)
            .arg(QLatin1String(decoder_->codec->name));
    }

    void openDecoder(AVFormatContext *input, const OptionList &options) {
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
        decoder_->pkt_timebase = in_->time_base;
        if (plan_.type == AVMEDIA_TYPE_VIDEO)
            decoder_->framerate = av_guess_frame_rate(input, in_, nullptr);
        openCodec(decoder_.get(), codec, options,
                  QStringLiteral("Cannot open the decoder of %1").arg(streamName()));
    }

    // Opens a codec with the task's options; threads are automatic unless
    // set, as the ffmpeg tool does.
    static void openCodec(AVCodecContext *context, const AVCodec *codec, const OptionList &options,
                          const QString &operation) {
        AVDictionary *dict = nullptr;
        for (const auto &[name, value] : options)
            av_dict_set(&dict, name.constData(), value.constData(), 0);
        if (!av_dict_get(dict, "threads", nullptr, 0))
            av_dict_set(&dict, "threads", "auto", 0);
        const int ret = avcodec_open2(context, codec, &dict);
        const AVDictionaryEntry *unused = av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        const QString unusedName = unused ? QString::fromUtf8(unused->key) : QString();
        av_dict_free(&dict);
        check(ret, operation);
        if (!unusedName.isEmpty())
            throw Error(QStringLiteral("Option '-%1' was not used by %2")
                            .arg(unusedName, QLatin1String(codec->name)));
    }

    // ---- decoding thread

    void decodeLoop() {
        PacketPtr packet;
        while (packets.pop(packet)) {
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
            if (ret < 0 && ret != AVERROR_EOF)
                decodeError(ret);
            if (!receiveFrames())
                return;
            if (end) {
                checkDecodeResult();
                frames_.push(nullptr);
                return;
            }
        }
    }

    bool receiveFrames() {
        for (;;) {
            FramePtr frame = makeFrame();
            const int ret = avcodec_receive_frame(decoder_.get(), frame.get());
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
            if (!frames_.push(std::move(frame)))
                return false;
        }
    }

    // A decoder that holds samples back (WMA) gives them out at the flush as
    // a frame without a time; like the ffmpeg tool, it goes on where the
    // previous frame ended, since an encoder given no time makes packets
    // without one.
    void continueAudioTime(AVFrame *frame) {
        if (frame->pts == AV_NOPTS_VALUE)
            frame->pts = nextAudioPts_;
        if (frame->pts != AV_NOPTS_VALUE && frame->sample_rate > 0)
            nextAudioPts_ =
                frame->pts +
                av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, in_->time_base);
    }

    QString decodeErrorText() const {
        return QStringLiteral("Error while decoding %1: %2 (%3 of %4 packets could not be decoded)")
            .arg(streamName(), errorText(lastDecodeError_))
            .arg(decodeErrors_)
            .arg(packetsIn_);
    }

    void decodeError(int ret) {
        ++decodeErrors_;
        lastDecodeError_ = ret;
        if (packetsIn_ >= kMinPacketsForErrorShare &&
            decodeErrors_ * 100 > packetsIn_ * kMaxDecodeErrorPercent)
            throw Error(decodeErrorText());
    }

    // A stream that gives no frame without a decoding error (the one packet
    // of sound of a recording stopped at once, which the decoder holds back)
    // is no failure: finish() leaves it out.
    void checkDecodeResult() {
        if ((framesOut_ == 0 && decodeErrors_ > 0) ||
            decodeErrors_ * 100 > packetsIn_ * kMaxDecodeErrorPercent)
            throw Error(decodeErrorText());
    }

    // ---- filtering and encoding thread

    void encodeLoop() {
        FramePtr frame;
        while (frames_.pop(frame)) {
            if (!frame) {
                finish();
                return;
            }
            filter(frame.get());
        }
    }

    SourceParams paramsOf(const AVFrame *frame) const {
        SourceParams p;
        p.type = plan_.type;
        p.format = frame->format;
        p.width = frame->width;
        p.height = frame->height;
        p.sampleAspect = frame->sample_aspect_ratio;
        p.sampleRate = frame->sample_rate;
        av_channel_layout_copy(&p.layout, &frame->ch_layout);
        p.timeBase = in_->time_base;
        p.frameRate = decoder_->framerate;
        return p;
    }

    void filter(AVFrame *frame) {
        SourceParams params = paramsOf(frame);
        if (!graph_ || !params.sameInput(params_)) {
            if (graph_)
                drainGraph();
            configureGraph(params);
        }
        if (frame->pts != AV_NOPTS_VALUE) {
            int64_t duration = frame->pkt_duration;
            if (duration <= 0 && params.frameRate.num > 0)
                duration = av_rescale_q(1, av_inv_q(params.frameRate), params.timeBase);
            endPts_ = frame->pts + std::max<int64_t>(duration, 0);
        }
        check(av_buffersrc_add_frame(source_, frame),
              QStringLiteral("Cannot filter %1").arg(streamName()));
        pullFiltered();
    }

    // Ends the graph's input where the last frame ends, as the ffmpeg tool
    // does, so that a constant frame rate keeps the last frame's time.
    void drainGraph() {
        const int ret = endPts_ == AV_NOPTS_VALUE
                            ? av_buffersrc_add_frame(source_, nullptr)
                            : av_buffersrc_close(source_, endPts_, AV_BUFFERSRC_FLAG_PUSH);
        check(ret, QStringLiteral("Cannot filter %1").arg(streamName()));
        endPts_ = AV_NOPTS_VALUE;
        pullFiltered();
    }

    void finish() {
        // Without a single frame there is nothing to encode; the muxer leaves
        // a stream without packets out of the file.
        if (graph_) {
            drainGraph();
            if (!encoder_)
                openEncoder(nullptr);
            encode(nullptr);
        }
        muxer_.streamEnded(outIndex_);
    }

    static QString join(const QStringList &items) { return items.join(QLatin1Char('|')); }

    QString videoChain() const {
        QStringList chain = timeWindowFilters(QStringLiteral("trim"), QStringLiteral("setpts"));
        const OutputOptions &o = outputPlan_.options;
        if (!o.videoFilters.isEmpty())
            chain << o.videoFilters;
        if (encoder_)
            chain << QStringLiteral("scale=%1:%2").arg(encoder_->width).arg(encoder_->height);
        else if (o.width > 0)
            chain << QStringLiteral("scale=%1:%2").arg(o.width).arg(o.height);
        QStringList formats;
        if (encoder_)
            formats << QLatin1String(av_get_pix_fmt_name(encoder_->pix_fmt));
        else if (!o.pixelFormat.isEmpty())
            formats << o.pixelFormat;
        else if (const AVPixelFormat *f = plan_.encoder->pix_fmts)
            for (; *f != AV_PIX_FMT_NONE; ++f)
                formats << QLatin1String(av_get_pix_fmt_name(*f));
        if (!formats.isEmpty())
            chain << QStringLiteral("format=pix_fmts=") + join(formats);
        if (o.frameRate.num > 0)
            // Starting at 0 repeats a first frame that comes late, as the
            // ffmpeg tool's constant frame rate does.
            chain << QStringLiteral("fps=%1/%2:start_time=0")
                         .arg(o.frameRate.num)
                         .arg(o.frameRate.den);
        return chain.isEmpty() ? QStringLiteral("null") : chain.join(QLatin1Char(','));
    }

    QString audioChain() const {
        QStringList chain = timeWindowFilters(QStringLiteral("atrim"), QStringLiteral("asetpts"));
        const OutputOptions &o = outputPlan_.options;
        if (!o.audioFilters.isEmpty())
            chain << o.audioFilters;
        const AVCodec *codec = plan_.encoder;
        QStringList formats, rates, layouts;
        if (encoder_) {
            formats << QLatin1String(av_get_sample_fmt_name(encoder_->sample_fmt));
            rates << QString::number(encoder_->sample_rate);
            layouts << layoutName(encoder_->ch_layout);
        } else {
            if (const AVSampleFormat *f = codec->sample_fmts)
                for (; *f != AV_SAMPLE_FMT_NONE; ++f)
                    formats << QLatin1String(av_get_sample_fmt_name(*f));
            if (o.sampleRate > 0)
                rates << QString::number(o.sampleRate);
            else if (const int *r = codec->supported_samplerates)
                for (; *r; ++r)
                    rates << QString::number(*r);
            if (o.channels > 0) {
                AVChannelLayout layout{};
                av_channel_layout_default(&layout, o.channels);
                layouts << layoutName(layout);
                av_channel_layout_uninit(&layout);
            } else if (const AVChannelLayout *l = codec->ch_layouts) {
                for (; l->nb_channels; ++l)
                    layouts << layoutName(*l);
            }
        }
        QStringList args;
        if (!formats.isEmpty())
            args << QStringLiteral("sample_fmts=") + join(formats);
        if (!rates.isEmpty())
            args << QStringLiteral("sample_rates=") + join(rates);
        if (!layouts.isEmpty())
            args << QStringLiteral("channel_layouts=") + join(layouts);
        if (!args.isEmpty())
            chain << QStringLiteral("aformat=") + args.join(QLatin1Char(':'));
        return chain.isEmpty() ? QStringLiteral("anull") : chain.join(QLatin1Char(','));
    }

    // Cuts the stream to the converted part and makes it start at 0.
    QStringList timeWindowFilters(const QString &trim, const QString &setpts) const {
        const int64_t start = outputPlan_.windowStartUs;
        const int64_t end = outputPlan_.windowEndUs;
        if (!trimBeforeStart_ && start <= 0 && end == kNoTime)
            return {};
        QStringList args{QStringLiteral("start=") + secondsText(start)};
        if (end != kNoTime)
            args << QStringLiteral("end=") + secondsText(end);
        QStringList chain{trim + QLatin1Char('=') + args.join(QLatin1Char(':'))};
        if (start > 0)
            chain << setpts + QStringLiteral("=PTS-%1/TB").arg(secondsText(start));
        return chain;
    }

    static QString layoutName(const AVChannelLayout &layout) {
        char name[128] = {};
        AVChannelLayout known{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&known, layout.nb_channels);
        else
            av_channel_layout_copy(&known, &layout);
        av_channel_layout_describe(&known, name, sizeof name);
        av_channel_layout_uninit(&known);
        return QString::fromUtf8(name);
    }

    void configureGraph(const SourceParams &params) {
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
                       .arg(layoutName(params.layout));
        }
        const QString operation =
            QStringLiteral("Cannot set up the filters of %1").arg(streamName());
        check(avfilter_graph_create_filter(&source_,
                                           avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                           args.toUtf8().constData(), nullptr, graph_.get()),
              operation);
        check(avfilter_graph_create_filter(
                  &sink_, avfilter_get_by_name(video ? "buffersink" : "abuffersink"), "out",
                  nullptr, nullptr, graph_.get()),
              operation);

        AVFilterInOut *outputs = avfilter_inout_alloc();
        AVFilterInOut *inputs = avfilter_inout_alloc();
        if (!outputs || !inputs) {
            avfilter_inout_free(&outputs);
            avfilter_inout_free(&inputs);
            throw std::bad_alloc();
        }
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        const QByteArray chain = (video ? videoChain() : audioChain()).toUtf8();
        int ret =
            avfilter_graph_parse_ptr(graph_.get(), chain.constData(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        check(ret, operation);
        check(avfilter_graph_config(graph_.get(), nullptr), operation);

        // An audio encoder takes frames of its own size; it is opened now so
        // that the sink can cut frames to that size.
        if (!video && !encoder_)
            openEncoder(nullptr);
        if (!video && !(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
            encoder_->frame_size > 0)
            av_buffersink_set_frame_size(sink_, unsigned(encoder_->frame_size));
    }

    void pullFiltered() {
        FramePtr frame = makeFrame();
        for (;;) {
            const int ret = av_buffersink_get_frame(sink_, frame.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            check(ret, QStringLiteral("Cannot filter %1").arg(streamName()));
            if (!encoder_)
                openEncoder(frame.get());
            encode(frame.get());
            av_frame_unref(frame.get());
        }
    }

    // Sets the encoder up from the filter graph's output and, for video, the
    // first filtered frame; then declares the output stream to the muxer.
    void openEncoder(const AVFrame *first) {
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
            e->time_base = AVRational{1, e->sample_rate};
        }
        if (outputFormat_->flags & AVFMT_GLOBALHEADER)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        openCodec(e, codec, plan_.encoderOptions,
                  QStringLiteral("Cannot open the encoder %1 for %2")
                      .arg(QLatin1String(codec->name), streamName()));
        const ParametersPtr parameters = makeParameters();
        check(avcodec_parameters_from_context(parameters.get(), e),
              QStringLiteral("Cannot set up the output stream of %1").arg(streamName()));
        muxer_.streamReady(outIndex_, parameters.get(), e->time_base, e->framerate);
    }

    void encode(AVFrame *frame) {
        AVCodecContext *e = encoder_.get();
        if (frame) {
            if (frame->pts != AV_NOPTS_VALUE)
                frame->pts =
                    av_rescale_q(frame->pts, av_buffersink_get_time_base(sink_), e->time_base);
            frame->pict_type = AV_PICTURE_TYPE_NONE;
        }
        const QString operation = QStringLiteral("Cannot encode %1 with %2")
                                      .arg(streamName(), QLatin1String(e->codec->name));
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

    void receivePackets(const QString &operation) {
        PacketPtr packet = makePacket();
        for (;;) {
            const int ret = avcodec_receive_packet(encoder_.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            check(ret, operation);
            muxer_.write(outIndex_, packet.get());
        }
    }

    const StreamPlan &plan_;
    const int outIndex_;
    AVStream *const in_;
    const AVOutputFormat *const outputFormat_;
    const OutputPlan &outputPlan_;
    const bool trimBeforeStart_;
    Muxer &muxer_;
    RunState &state_;
    BoundedQueue<FramePtr> frames_;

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

    std::thread decodeThread_;
    std::thread encodeThread_;
    std::atomic<int> running_{0};
};

// The file name without its extension (from the name's last "."), as the
// numbered names of a taken output name start.
QString withoutExtension(const QString &path) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= nameStart ? path.left(dot) : path;
}

// Completes the written file and gives it its final name: closed, flushed to
// disk, and read back first, since a file that cannot be read must never count
// as converted. A file that took the final name meanwhile stays as it is; the
// output takes the next free numbered name. Returns the name given.
QString commitOutput(AVFormatContext *output, TemporaryFile &temporary, const OutputPlan &plan) {
    const QString &finalName = plan.fileName;
    const int flushError = output->pb->error;
    check(avio_closep(&output->pb), QStringLiteral("Cannot write to '%1'").arg(finalName));
    check(flushError, QStringLiteral("Cannot write to '%1'").arg(finalName));
    const QString fileSyncFailure = syncFailure(temporary.path(), finalName, false);
    if (!fileSyncFailure.isEmpty())
        throw Error(fileSyncFailure);
    try {
        // The hidden name has no telling extension; the muxer's name finds
        // the demuxer where one goes by it.
        InputContextPtr written =
            openInput(temporary.path(), av_find_input_format(output->oformat->name), nullptr);
        if (written->nb_streams != output->nb_streams)
            throw Error(QStringLiteral("it has %1 streams instead of %2")
                            .arg(written->nb_streams)
                            .arg(output->nb_streams));
        for (unsigned i = 0; i < output->nb_streams; ++i)
            if (written->streams[i]->codecpar->codec_id != output->streams[i]->codecpar->codec_id)
                throw Error(QStringLiteral("stream %1 has the codec %2 instead of %3")
                                .arg(i)
                                .arg(QLatin1String(
                                         avcodec_get_name(written->streams[i]->codecpar->codec_id)),
                                     QLatin1String(avcodec_get_name(
                                         output->streams[i]->codecpar->codec_id))));
    } catch (const Error &e) {
        throw Error(QStringLiteral("The converted file '%1' cannot be read back: %2")
                        .arg(finalName, e.text()));
    }

    const QString base =
        plan.numberingBase.isEmpty() ? withoutExtension(finalName) : plan.numberingBase;
    const QString extension = finalName.mid(withoutExtension(finalName).size());
    QString name = finalName;
    for (int n = 1; !renameWithoutReplacing(temporary.path(), name); ++n) {
        if (errno != EEXIST)
            throw Error(
                systemError(QStringLiteral("Cannot give the converted file its name"), name));
        name = base + QString::number(n) + extension;
    }
    temporary.commit();
    // The file is complete under its name; only a power cut in the next
    // moments could still undo the rename, which is no reason to call the
    // conversion failed.
    const QString folderSyncFailure = syncFailure(QFileInfo(name).absolutePath(), name, true);
    if (!folderSyncFailure.isEmpty())
        av_log(nullptr, AV_LOG_WARNING, "%s; the converted file is complete\n",
               folderSyncFailure.toUtf8().constData());
    return name;
}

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

QStringList removeStaleOutputs(const QString &folder, const QString &extension) {
    QStringList failures;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        if (!match.hasMatch() || !match.captured(1).endsWith(extension))
            continue;
        QFile file(dir.filePath(name));
        if (!file.remove())
            failures << QStringLiteral("Cannot remove '%1': %2")
                            .arg(file.fileName(), file.errorString());
    }
    return failures;
}

} // namespace tvxff
