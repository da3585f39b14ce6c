#pragma once

#include "ffcommon.h"
#include "ffplan.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace tvx::ff {

// The muxer, shared by the stages under its lock. Each planned stream
// declares its parameters and time base once its encoder is open (a copied
// stream at once), and its packets arrive in that time base. The header is
// written once every stream has sent its first packet or ended; until then
// packets are held back. A stream that ends without a single packet (the
// sound of a recording stopped at once) is left out of the file rather than
// failing the conversion; the ffmpeg tool's MP4 files leave it out too.
// Thread-safe.
class Muxer {
public:
    Muxer(AVFormatContext *context, std::size_t streams, const OptionList &options,
          const QString &shownName);

    // encoderName: the encoder that made the stream's packets; null for a
    // copied stream.
    void streamReady(int index, const AVCodecParameters *parameters, AVRational timeBase,
                     AVRational frameRate, const char *encoderName = nullptr);
    // Takes the packet's reference.
    void write(int index, AVPacket *packet);
    // The stream sends no more packets.
    void streamEnded(int index);
    // Writes the trailer; throws Error when no stream carried any packet.
    void finish();

    int64_t positionUs() const { return positionUs_.load(); }
    int64_t bytes() const { return bytes_.load(); }
    int64_t videoFrames() const { return videoFrames_.load(); }

private:
    struct Stream {
        ParametersPtr parameters;
        AVRational timeBase{0, 1};
        AVRational frameRate{0, 1};
        QByteArray encoder; // the encoder tag, as the ffmpeg tool writes it
        int64_t packets = 0;
        bool ended = false;
        int outIndex = -1; // in the file; -1 while the header is unwritten or when left out
    };

    void writeHeaderWhenSettled();
    void writeHeader();
    void send(AVPacket *packet);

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

} // namespace tvx::ff
