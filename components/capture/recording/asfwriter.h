#pragma once

#include "ffown.h"

#include <QSize>

#include <cstdint>
#include <string>

namespace tvx::capture {

struct AsfWriterConfig {
    std::string path;
    QSize videoSize;
    int framesPerSecond = 25;
    int64_t videoBitRate = 2000000;
    bool audio = false;
    int sampleRate = 48000;
    int channels = 2;
    int64_t audioBitRate = 128000;
};

// Design note: WMV2 video and WMA v2 sound in an ASF file, written as the
// recording goes. FFmpeg's ASF muxer writes the header first with the sizes
// left open and completes them, with the index, at the end; a file cut short
// (crash, power loss, write error) therefore keeps a header that tells readers
// to read packets until the end of the file, and decodes up to its last whole
// packet. flush() pushes what is buffered to the kernel, so a crash of the
// process loses only what came after the last flush.
//
// All member functions run on the writer thread (the constructor on the UI
// thread, before that thread starts). Every failure throws CaptureError with
// the operation and FFmpeg's reason.
class AsfWriter {
public:
    explicit AsfWriter(const AsfWriterConfig &config);
    // Closes the file; without finish() its header and index stay open.
    ~AsfWriter();
    AsfWriter(const AsfWriter &) = delete;
    AsfWriter &operator=(const AsfWriter &) = delete;

    // For a video size of whole 16x16 blocks, the Y row stride of the video
    // encoder's own pictures: a picture with this stride (and half of it for U
    // and V) is encoded where it lies, without a copy first. 0 otherwise, and
    // when the encoder cannot tell.
    int encoderLumaStride() const;
    // Encodes picture (YUV 4:2:0 of the configured size) as frame number slot.
    void writeVideo(const AVFrame *picture, int64_t slot);
    // Appends interleaved float samples to the sound stream.
    void writeAudio(const float *interleaved, int frames);
    void writeSilence(int frames);
    void flush();
    // The bytes in the file after the last flush(): whole ASF packets after
    // the header, readable while the file is written.
    int64_t flushedBytes() const { return flushedBytes_; }
    // Drains the encoders and completes the header and the index.
    void finish();
    // After a failure: completes what it still can, never throws.
    void abandon() noexcept;

private:
    void encodeAudioFrame();
    void drain(AVCodecContext *encoder, AVStream *stream);
    void checkFile(const char *operation);
    void closeFile() noexcept;

    AsfWriterConfig config_;
    tvx::ff::OutputContextPtr output_;
    tvx::ff::CodecContextPtr videoEncoder_;
    tvx::ff::CodecContextPtr audioEncoder_;
    AVStream *videoStream_ = nullptr;
    AVStream *audioStream_ = nullptr;
    tvx::ff::FramePtr videoFrame_; // a reference to the picture, with the slot's time
    tvx::ff::FramePtr audioFrame_; // planar samples being filled
    tvx::ff::PacketPtr packet_;
    int audioFill_ = 0;
    int64_t audioPts_ = 0;
    bool finished_ = false;
    int64_t flushedBytes_ = 0;
};

} // namespace tvx::capture
