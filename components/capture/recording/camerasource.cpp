/*
 * Finds the video capture device nodes, opens the first one through FFmpeg's video4linux2 input
 * with a matching decoder, and turns each decoded picture into a BGR0 buffer of the size
 * frameSizeFor gives. The constructor builds the input, decoder, packet and frame, and calls
 * release() if any step throws. next() then loops between taking pictures from the decoder and
 * reading packets until a picture arrives or a stop is requested. It converts the picture with a
 * cached scaler context and hands out a view of the single pixel buffer, which the next call
 * overwrites.
 */
#include "camerasource.h"

#include "captureerror.h"
#include "geometry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tvx::capture {

namespace {
// Highest /dev/videoN looked at.
constexpr int kMaxVideoDevices = 64;
// Pause between two looks at a device that has no frame ready yet.
constexpr auto kCameraPollInterval = std::chrono::milliseconds(5);

// The node is opened non-blocking only for the capability query; a node that cannot be opened
// counts as no device.
bool isCaptureDevice(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability caps{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node rather than the whole device;
    // caps stays zeroed if the ioctl failed, and ok guards the result either way.
    const uint32_t c =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return ok && (c & V4L2_CAP_VIDEO_CAPTURE);
}
} // namespace

std::vector<std::string> CameraSource::captureDevices() {
    std::vector<std::string> devices;
    // Every number from 0 to 63 is probed, so a gap in the numbering does not end the scan.
    for (int i = 0; i < kMaxVideoDevices; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        if (isCaptureDevice(path))
            devices.push_back(path);
    }
    return devices;
}

CameraSource::CameraSource(const GrabContext &context) : context_(context) {
    const auto devices = captureDevices();
    if (devices.empty())
        throw CaptureError("camera recording: no video capture device was found",
                           CaptureFault::NoCamera);
    // Only the first capture device found is used.
    const std::string &device = devices.front();
    try {
        avdevice_register_all();
        const AVInputFormat *format = av_find_input_format("video4linux2");
        if (!format)
            throw CaptureError("camera recording: this FFmpeg has no video4linux2 input");
        if (const int err = avformat_open_input(&input_, device.c_str(), format, nullptr); err < 0)
            throwAvError("camera recording: opening " + device, err);
        // Non-blocking reads make av_read_frame return EAGAIN when no frame is ready, which next()
        // turns into a short sleep so that it keeps checking for a stop request.
        input_->flags |= AVFMT_FLAG_NONBLOCK;
        streamIndex_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (streamIndex_ < 0)
            throwAvError("camera recording: " + device + " has no video stream", streamIndex_);
        const AVCodecParameters *par = input_->streams[streamIndex_]->codecpar;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            throw CaptureError("camera recording: no decoder for the format of " + device);
        decoder_ = avcodec_alloc_context3(codec);
        if (!decoder_)
            throwAvError("camera recording: decoder", AVERROR(ENOMEM));
        if (int err = avcodec_parameters_to_context(decoder_, par); err < 0)
            throwAvError("camera recording: decoder parameters", err);
        if (int err = avcodec_open2(decoder_, codec, nullptr); err < 0)
            throwAvError("camera recording: opening the decoder", err);
        size_ = frameSizeFor(QSize(par->width, par->height));
        if (size_.isEmpty())
            throw CaptureError("camera recording: " + device + " reports no picture size");
        packet_ = av_packet_alloc();
        decoded_ = av_frame_alloc();
        if (!packet_ || !decoded_)
            throwAvError("camera recording: frame buffers", AVERROR(ENOMEM));
        // Four bytes per pixel for BGR0 with no row padding; next() uses width * 4 as the stride.
        pixels_.resize(static_cast<size_t>(size_.width()) * size_.height() * 4);
    } catch (...) {
        // Each pointer starts null, so release() only frees what was set up before the failure.
        release();
        throw;
    }
}

CameraSource::~CameraSource() {
    release();
}

// Every pointer is left null after its free call, so running release() again from the destructor
// is harmless.
void CameraSource::release() {
    sws_freeContext(toBgr_);
    toBgr_ = nullptr;
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&input_);
}

// The wanted slot is ignored: the device's own rate decides which frame comes next. captureNs is
// the time the decoder yields the picture, not the device's capture time.
bool CameraSource::next(int64_t, FrameView &frame, int64_t &captureNs) {
    for (;;) {
        if (context_.stopRequested.load(std::memory_order_acquire))
            return false;
        // Pictures already decoded are taken before another packet is read, as the send/receive
        // API requires.
        int err = avcodec_receive_frame(decoder_, decoded_);
        if (err == 0) {
            captureNs = Synchronizer::monotonicNs();
            break;
        }
        if (err != AVERROR(EAGAIN))
            throwAvError("camera recording: decoding a frame", err);
        err = av_read_frame(input_, packet_);
        if (err == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(kCameraPollInterval);
            continue;
        }
        if (err < 0)
            throwAvError("camera recording: reading from the device", err);
        // Packets of other streams are skipped; err then keeps av_read_frame's non-negative
        // result, so they raise no error.
        if (packet_->stream_index == streamIndex_)
            err = avcodec_send_packet(decoder_, packet_);
        av_packet_unref(packet_);
        // An EAGAIN from avcodec_send_packet does not end the loop; it goes back to receiving.
        if (err < 0 && err != AVERROR(EAGAIN))
            throwAvError("camera recording: decoding a frame", err);
    }

    // Only the conversion is timed and added to grabNs; the wait for the device is not counted.
    const int64_t t0 = Synchronizer::monotonicNs();
    // The device may change its format mid-stream; the cached context follows.
    toBgr_ = sws_getCachedContext(
        toBgr_, size_.width(), size_.height(), static_cast<AVPixelFormat>(decoded_->format),
        size_.width(), size_.height(), AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Source and destination both use size_, so a decoded picture smaller than size_ cannot be
    // read, while a larger one is cut to its top-left size_ area.
    if (!toBgr_ || decoded_->width < size_.width() || decoded_->height < size_.height())
        throw CaptureError("camera recording: the device changed its picture format");
    uint8_t *dst[4] = {pixels_.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {size_.width() * 4, 0, 0, 0};
    sws_scale(toBgr_, decoded_->data, decoded_->linesize, 0, size_.height(), dst, dstStride);
    // The decoded frame is released once it is converted; the view points into pixels_ and holds
    // only until the next call.
    av_frame_unref(decoded_);
    frame = FrameView{pixels_.data(), size_.width(), size_.height(), size_.width() * 4};
    context_.timings.grabNs.fetch_add(Synchronizer::monotonicNs() - t0, std::memory_order_relaxed);
    return true;
}

} // namespace tvx::capture
