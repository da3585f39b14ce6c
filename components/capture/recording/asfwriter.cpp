#include "asfwriter.h"

#include "captureerror.h"
#include "ffnewfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace tvx::capture {

namespace {

tvx::ff::CodecContextPtr openEncoder(const char *name, const std::string &what,
                                     const std::function<void(AVCodecContext *)> &configure,
                                     AVFormatContext *output) {
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        throw CaptureError(what + ": this FFmpeg has no " + name + " encoder");
    tvx::ff::CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        throwAvError(what, AVERROR(ENOMEM));
    configure(encoder.get());
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int err = avcodec_open2(encoder.get(), codec, nullptr); err < 0)
        throwAvError(what + ": opening the " + name + " encoder", err);
    return encoder;
}
} // namespace

AsfWriter::AsfWriter(const AsfWriterConfig &config) : config_(config) {
    const std::string &path = config_.path;
    // A stream of the file that carries what this encoder makes.
    auto addStream = [this](AVCodecContext *encoder, const char *operation) {
        AVStream *stream = avformat_new_stream(output_.get(), nullptr);
        if (!stream)
            throwAvError(operation, AVERROR(ENOMEM));
        stream->time_base = encoder->time_base;
        avcodec_parameters_from_context(stream->codecpar, encoder);
        return stream;
    };
    try {
        AVFormatContext *output = nullptr;
        if (int err = avformat_alloc_output_context2(&output, nullptr, "asf", path.c_str());
            err < 0)
            throwAvError("creating the ASF writer", err);
        output_.reset(output);

        videoEncoder_ = openEncoder(
            "wmv2", "video encoder",
            [&](AVCodecContext *c) {
                c->width = config_.videoSize.width();
                c->height = config_.videoSize.height();
                c->pix_fmt = AV_PIX_FMT_YUV420P;
                c->time_base = AVRational{1, config_.framesPerSecond};
                c->framerate = AVRational{config_.framesPerSecond, 1};
                c->bit_rate = config_.videoBitRate;
            },
            output_.get());
        videoStream_ = addStream(videoEncoder_.get(), "creating the video stream");

        if (config_.audio) {
            audioEncoder_ = openEncoder(
                "wmav2", "sound encoder",
                [&](AVCodecContext *c) {
                    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
                    c->sample_rate = config_.sampleRate;
                    av_channel_layout_default(&c->ch_layout, config_.channels);
                    c->bit_rate = config_.audioBitRate;
                    c->time_base = AVRational{1, config_.sampleRate};
                },
                output_.get());
            audioStream_ = addStream(audioEncoder_.get(), "creating the sound stream");

            audioFrame_.reset(av_frame_alloc());
            if (!audioFrame_)
                throwAvError("sound buffers", AVERROR(ENOMEM));
            audioFrame_->format = AV_SAMPLE_FMT_FLTP;
            audioFrame_->sample_rate = config_.sampleRate;
            audioFrame_->nb_samples = audioEncoder_->frame_size;
            av_channel_layout_copy(&audioFrame_->ch_layout, &audioEncoder_->ch_layout);
            if (int err = av_frame_get_buffer(audioFrame_.get(), 0); err < 0)
                throwAvError("sound buffers", err);
        }

        videoFrame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!videoFrame_ || !packet_)
            throwAvError("encoder buffers", AVERROR(ENOMEM));

        // Never an existing file, nor a link planted at the name.
        if (int err = tvx::ff::openNewOutput(&output_->pb, path.c_str()); err < 0)
            throwFileError("creating " + path, err);
        if (int err = avformat_write_header(output_.get(), nullptr); err < 0)
            throwFileError("writing the header of " + path, err);
        checkFile("writing the header of");
        flush();
    } catch (...) {
        // Nothing was recorded: leave no file behind.
        const bool created = output_ && output_->pb;
        output_.reset();
        if (created)
            std::remove(path.c_str());
        throw;
    }
}

AsfWriter::~AsfWriter() = default;

void AsfWriter::closeFile() noexcept {
    if (output_ && output_->pb)
        avio_closep(&output_->pb);
}

void AsfWriter::checkFile(const char *operation) {
    if (output_->pb && output_->pb->error < 0)
        throwFileError(std::string(operation) + " " + config_.path, output_->pb->error);
}

void AsfWriter::drain(AVCodecContext *encoder, AVStream *stream) {
    for (;;) {
        int err = avcodec_receive_packet(encoder, packet_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return;
        if (err < 0)
            throwAvError(encoder == videoEncoder_.get() ? "encoding video" : "encoding sound", err);
        // The sound encoder dates its packets earlier by its delay, the first
        // ones before zero; the muxer then moves both streams later by as
        // much, which keeps each sound with its picture.
        av_packet_rescale_ts(packet_.get(), encoder->time_base, stream->time_base);
        packet_->stream_index = stream->index;
        // The ASF muxer needs its packets in time order across streams: the
        // interleaver holds each stream's packets until the other has caught
        // up. The sound never lags far (the audio source fills a stall with
        // silence), so neither does what reaches the file.
        err = av_interleaved_write_frame(output_.get(), packet_.get());
        if (err < 0)
            throwFileError("writing " + config_.path, err);
        checkFile("writing");
    }
}

int AsfWriter::encoderLumaStride() const {
    // The encoder takes a picture as it is when its size is made of whole
    // blocks and its rows lie as in its own pictures, which it allocates
    // through the codec's default buffers with a border of 16 pixels on each
    // side (for motion vectors that point past the edge); otherwise it copies
    // every picture. A picture from those buffers shows the stride.
    constexpr int kEncoderBorder = 16;
    constexpr int kBlock = 16;
    if (config_.videoSize.width() % kBlock || config_.videoSize.height() % kBlock)
        return 0;
    tvx::ff::FramePtr probe(av_frame_alloc());
    if (!probe)
        return 0;
    probe->format = AV_PIX_FMT_YUV420P;
    probe->width = config_.videoSize.width() + 2 * kEncoderBorder;
    probe->height = config_.videoSize.height() + 2 * kEncoderBorder;
    if (avcodec_default_get_buffer2(videoEncoder_.get(), probe.get(), 0) < 0 ||
        probe->linesize[1] * 2 != probe->linesize[0] || probe->linesize[2] != probe->linesize[1])
        return 0;
    return probe->linesize[0];
}

void AsfWriter::writeVideo(const AVFrame *picture, int64_t slot) {
    if (int err = av_frame_ref(videoFrame_.get(), picture); err < 0)
        throwAvError("encoding video", err);
    videoFrame_->pts = slot;
    const int err = avcodec_send_frame(videoEncoder_.get(), videoFrame_.get());
    av_frame_unref(videoFrame_.get());
    if (err < 0)
        throwAvError("encoding video", err);
    drain(videoEncoder_.get(), videoStream_);
}

void AsfWriter::writeAudio(const float *interleaved, int frames) {
    if (!audioEncoder_)
        return;
    const int channels = config_.channels;
    while (frames > 0) {
        if (audioFill_ == 0)
            if (int err = av_frame_make_writable(audioFrame_.get()); err < 0)
                throwAvError("encoding sound", err);
        const int n = std::min(frames, audioFrame_->nb_samples - audioFill_);
        for (int ch = 0; ch < channels; ++ch) {
            auto *plane = reinterpret_cast<float *>(audioFrame_->data[ch]) + audioFill_;
            if (interleaved)
                for (int i = 0; i < n; ++i)
                    plane[i] = interleaved[i * channels + ch];
            else
                std::fill_n(plane, n, 0.0f);
        }
        if (interleaved)
            interleaved += static_cast<ptrdiff_t>(n) * channels;
        audioFill_ += n;
        frames -= n;
        if (audioFill_ == audioFrame_->nb_samples)
            encodeAudioFrame();
    }
}

void AsfWriter::writeSilence(int frames) {
    writeAudio(nullptr, frames);
}

void AsfWriter::encodeAudioFrame() {
    audioFrame_->pts = audioPts_;
    audioPts_ += audioFrame_->nb_samples;
    audioFill_ = 0;
    if (int err = avcodec_send_frame(audioEncoder_.get(), audioFrame_.get()); err < 0)
        throwAvError("encoding sound", err);
    drain(audioEncoder_.get(), audioStream_);
}

void AsfWriter::flush() {
    avio_flush(output_->pb);
    checkFile("writing");
    // The muxer only appends until its trailer: the position is the file's size.
    flushedBytes_ = avio_tell(output_->pb);
}

void AsfWriter::finish() {
    if (finished_)
        return;
    finished_ = true;
    if (audioEncoder_.get()) {
        // The encoder takes whole frames only: the last one is padded with silence.
        if (audioFill_ > 0)
            writeSilence(audioFrame_->nb_samples - audioFill_);
        avcodec_send_frame(audioEncoder_.get(), nullptr);
        drain(audioEncoder_.get(), audioStream_);
    }
    avcodec_send_frame(videoEncoder_.get(), nullptr);
    drain(videoEncoder_.get(), videoStream_);
    if (int err = av_write_trailer(output_.get()); err < 0)
        throwFileError("completing " + config_.path, err);
    checkFile("completing");
    const int err = avio_closep(&output_->pb);
    if (err < 0)
        throwFileError("closing " + config_.path, err);
}

void AsfWriter::abandon() noexcept {
    if (finished_)
        return;
    finished_ = true;
    if (output_->pb && output_->pb->error >= 0)
        av_write_trailer(output_.get());
    closeFile();
}

} // namespace tvx::capture
