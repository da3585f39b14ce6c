#pragma once

#include "videosource.h"

#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tvx::capture {

// The first video capture device (/dev/videoN in number order) through
// libavdevice's V4L2 input, in the device's own format and size (lowered to
// multiples of 4 by cropping the right and bottom edges). Frames come at the
// device's rate; the grab thread places them on the synchronizer's slots.
class CameraSource final : public VideoSource {
public:
    // Opens the device; throws CaptureError when there is none or it fails.
    explicit CameraSource(const GrabContext &context);
    ~CameraSource() override;

    QSize frameSize() const override { return size_; }
    bool next(int64_t wantedSlot, FrameView &frame, int64_t &captureNs) override;

    // Device nodes that are video capture devices, in number order.
    static std::vector<std::string> captureDevices();

private:
    void release();

    GrabContext context_;
    AVFormatContext *input_ = nullptr;
    AVCodecContext *decoder_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *decoded_ = nullptr;
    SwsContext *toBgr_ = nullptr;
    int streamIndex_ = 0;
    QSize size_;
    std::vector<uint8_t> pixels_;
};

} // namespace tvx::capture
