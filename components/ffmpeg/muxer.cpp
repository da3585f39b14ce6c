/*
 * Gathers each stream's encoded parameters and packets under one lock, holding the packets in a
 * queue until every stream has either sent a packet or ended. Then it creates file streams only
 * for the streams that have packets, writes the header and sends the queue on in arrival order.
 * Later packets go straight to the interleaving writer, rescaled to the time base the muxer
 * settled on. The progress counters are atomics, so they can be read without the lock.
 */
#include "muxer.h"

#include <algorithm>

namespace tvx::ff {

namespace {
// Packets held back until every stream's encoder has started and the header
// can be written; more than this means a stream never starts.
constexpr std::size_t kMaxPendingMuxBytes = 64u << 20;
} // namespace

Muxer::Muxer(AVFormatContext *context, std::size_t streams, const OptionList &options,
             const QString &shownName)
    : context_(context), options_(options), shownName_(shownName), streams_(streams) {}

void Muxer::streamReady(int index, const AVCodecParameters *parameters, AVRational timeBase,
                        AVRational frameRate, const char *encoderName) {
    std::lock_guard lock(mutex_);
    // index must be below the stream count given to the constructor; the vector is never resized.
    Stream &s = streams_[size_t(index)];
    s.parameters = makeParameters();
    check(avcodec_parameters_copy(s.parameters.get(), parameters),
          QStringLiteral("Cannot set up the output streams of '%1'").arg(shownName_));
    // The muxer picks the tag of its container.
    s.parameters->codec_tag = 0;
    s.timeBase = timeBase;
    s.frameRate = frameRate;
    // A copied stream passes null here and keeps an empty tag, so no encoder metadata is set for
    // it.
    if (encoderName)
        s.encoder = QByteArray(LIBAVCODEC_IDENT " ") + encoderName;
}

void Muxer::write(int index, AVPacket *packet) {
    std::lock_guard lock(mutex_);
    Stream &s = streams_[size_t(index)];
    // Example: pts 90000 with duration 3000 in time base 1/90000 ends at 1,033,333 µs.
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE) {
        const int64_t endUs = av_rescale_q(ts + packet->duration, s.timeBase, AV_TIME_BASE_Q);
        // Only writers holding the lock change the value, so this keeps the maximum, and packets
        // out of order never move it back.
        if (endUs > positionUs_.load())
            positionUs_.store(endUs);
    }
    ++s.packets;
    // This counts video packets, not decoded frames.
    if (s.parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        ++videoFrames_;
    packet->stream_index = index;
    if (!headerWritten_) {
        // The limit covers the held payload of all streams together, 64 MiB in all.
        pendingBytes_ += std::size_t(packet->size);
        if (pendingBytes_ > kMaxPendingMuxBytes)
            throw Error(QStringLiteral("Too much data held back for '%1': a stream never "
                                       "started")
                            .arg(shownName_));
        // Moving the reference leaves the caller's packet blank and reusable while the queue owns
        // the data.
        PacketPtr held = makePacket();
        av_packet_move_ref(held.get(), packet);
        pending_.push_back(std::move(held));
        // This packet may be the one that settles the header, and it is then sent with the rest of
        // the queue.
        writeHeaderWhenSettled();
        return;
    }
    send(packet);
}

void Muxer::streamEnded(int index) {
    std::lock_guard lock(mutex_);
    // An ended stream without packets no longer holds the header back; it is left out of the file.
    streams_[size_t(index)].ended = true;
    if (!headerWritten_)
        writeHeaderWhenSettled();
}

void Muxer::finish() {
    std::lock_guard lock(mutex_);
    if (!headerWritten_)
        throw Error(QStringLiteral("No data could be converted into '%1'").arg(shownName_));
    check(av_write_trailer(context_), QStringLiteral("Cannot finish '%1'").arg(shownName_));
}

void Muxer::writeHeaderWhenSettled() {
    for (const Stream &s : streams_)
        if (s.packets == 0 && !s.ended)
            return;
    if (std::all_of(streams_.begin(), streams_.end(),
                    [](const Stream &s) { return s.packets == 0; }))
        return; // nothing to write: finish() says so
    for (Stream &s : streams_) {
        if (s.packets == 0)
            continue;
        // File indices follow planned order among streams with packets: planned streams 0 and 2
        // with packets and 1 empty become 0 and 1.
        AVStream *out = avformat_new_stream(context_, nullptr);
        if (!out)
            throw std::bad_alloc();
        check(avcodec_parameters_copy(out->codecpar, s.parameters.get()),
              QStringLiteral("Cannot set up the output streams of '%1'").arg(shownName_));
        // The header writer may change this time base, which is why send() rescales to the
        // stream's time base as the header left it.
        out->time_base = s.timeBase;
        out->avg_frame_rate = s.frameRate;
        out->sample_aspect_ratio = s.parameters->sample_aspect_ratio;
        if (!s.encoder.isEmpty())
            check(av_dict_set(&out->metadata, "encoder", s.encoder.constData(), 0),
                  QStringLiteral("Cannot set up the output streams of '%1'").arg(shownName_));
        s.outIndex = out->index;
    }
    writeHeader();
}

void Muxer::writeHeader() {
    OptionDictionary options(options_);
    check(avformat_write_header(context_, options.get()),
          QStringLiteral("Cannot write the header of '%1'").arg(shownName_));
    options.refuseUnused(QStringLiteral("the muxer"));
    headerWritten_ = true;
    while (!pending_.empty()) {
        send(pending_.front().get());
        pending_.pop_front();
    }
}

void Muxer::send(AVPacket *packet) {
    const Stream &s = streams_[size_t(packet->stream_index)];
    packet->stream_index = s.outIndex;
    // The packet arrives in the time base the stream declared in streamReady.
    av_packet_rescale_ts(packet, s.timeBase, context_->streams[s.outIndex]->time_base);
    check(av_interleaved_write_frame(context_, packet),
          QStringLiteral("Cannot write to '%1'").arg(shownName_));
    bytes_.store(avio_tell(context_->pb));
}

} // namespace tvx::ff
