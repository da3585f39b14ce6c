/*
 * Helpers for the capture tests. decodeFile decodes a recording with FFmpeg into a frame count,
 * the last video frame as RGB32 and a mono float mix of the sound. The audio functions then
 * measure that mono signal: its level, its frequency, loud stretches, quiet gaps and the
 * continuity of a steady tone. recordFor drives a TVideoGrabber for a set time and collects
 * OnRecordingCompleted through watchCompletion. XDesktop paints the X root window and moves the
 * pointer, and differingArea, rectNear and near compare captured frames with what was painted.
 */
#include "capturetestutil.h"

#include "testsupport.h"
#include "videograbber.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace capturetest {

Decoded decodeFile(const QString &path) {
    Decoded out;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return out;
    // Fills in codec parameters that the container headers lack; its result is not checked.
    avformat_find_stream_info(input, nullptr);
    // opened becomes true once the container opens, even if no stream decodes later.
    out.opened = true;
    // Indexed by stream index; a slot stays null for skipped streams and for decoders that failed
    // to open, and the read loop ignores packets for null slots.
    std::vector<AVCodecContext *> decoders(input->nb_streams, nullptr);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *par = input->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec *codec = avcodec_find_decoder(par->codec_id);
        if (!codec)
            continue;
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], par);
        if (avcodec_open2(decoders[i], codec, nullptr) < 0)
            avcodec_free_context(&decoders[i]);
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    SwsContext *toRgb = nullptr;
    // The send/receive API may hold back frames or release several per packet, so take drains
    // everything the decoder has ready.
    auto take = [&](unsigned index) {
        AVCodecContext *dec = decoders[index];
        const AVStream *stream = input->streams[index];
        while (avcodec_receive_frame(dec, frame) == 0) {
            if (dec->codec_type == AVMEDIA_TYPE_VIDEO) {
                ++out.videoFrames;
                const int64_t ts = frame->best_effort_timestamp;
                if (ts != AV_NOPTS_VALUE)
                    out.lastVideoSeconds = ts * av_q2d(stream->time_base);
                out.size = QSize(frame->width, frame->height);
                QImage image(frame->width, frame->height, QImage::Format_RGB32);
                // The cached context is reused while size and format stay the same. BGRA bytes
                // match Format_RGB32's in-memory layout on little-endian machines, and because
                // source and destination sizes are equal, SWS_POINT does no scaling.
                toRgb = sws_getCachedContext(toRgb, frame->width, frame->height,
                                             static_cast<AVPixelFormat>(frame->format),
                                             frame->width, frame->height, AV_PIX_FMT_BGRA,
                                             SWS_POINT, nullptr, nullptr, nullptr);
                // The output is a single plane written straight into the QImage rows, with the
                // image's own stride.
                uint8_t *dst[4] = {image.bits(), nullptr, nullptr, nullptr};
                const int stride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
                sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, dst, stride);
                out.lastFrame = image;
            } else {
                out.sampleRate = frame->sample_rate;
                const int channels = frame->ch_layout.nb_channels;
                for (int s = 0; s < frame->nb_samples; ++s) {
                    float sum = 0;
                    for (int ch = 0; ch < channels; ++ch)
                        sum += reinterpret_cast<const float *>(frame->extended_data[ch])[s];
                    out.audio.push_back(sum / channels);
                }
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        const unsigned index = packet->stream_index;
        if (index < decoders.size() && decoders[index] &&
            avcodec_send_packet(decoders[index], packet) >= 0)
            take(index);
        av_packet_unref(packet);
    }
    // A null packet puts the decoder into draining mode, so take collects the frames it still
    // holds.
    for (unsigned i = 0; i < decoders.size(); ++i)
        if (decoders[i]) {
            avcodec_send_packet(decoders[i], nullptr);
            take(i);
            avcodec_free_context(&decoders[i]);
        }
    sws_freeContext(toRgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&input);
    return out;
}

double zeroCrossingFrequency(const std::vector<float> &samples, int sampleRate) {
    if (samples.size() < 2 || sampleRate <= 0)
        return 0;
    // Hysteresis: coding noise around zero must not count as crossings.
    const double threshold = rms(samples) / 2;
    int crossings = 0;
    // side starts at 0, so wandering inside the band before the first swing is not counted as a
    // crossing.
    int side = 0;
    for (float s : samples) {
        const int now = s > threshold ? 1 : (s < -threshold ? -1 : side);
        if (side != 0 && now != side)
            ++crossings;
        side = now;
    }
    // Each period has two crossings; 880 crossings in 48000 samples at 48 kHz give 880 / 2 / 1 s =
    // 440 Hz.
    return crossings / 2.0 / (static_cast<double>(samples.size()) / sampleRate);
}

double rms(const std::vector<float> &samples) {
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    // Empty input gives 0 rather than dividing by zero.
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

std::vector<float> loudestStretch(const std::vector<float> &samples, int sampleRate, double level) {
    // 100 ms windows, 4800 samples at 48 kHz; a rate below 10 gives a window of 0, which skips the
    // loop and returns an empty result.
    const size_t window = static_cast<size_t>(sampleRate) / 10;
    size_t bestStart = 0, bestLength = 0, start = 0, length = 0;
    for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
        const std::vector<float> piece(samples.begin() + at, samples.begin() + at + window);
        if (rms(piece) > level) {
            if (length == 0)
                start = at;
            length += window;
            // The comparison is strict, so of equally long stretches the earliest wins.
            if (length > bestLength) {
                bestStart = start;
                bestLength = length;
            }
        } else {
            length = 0;
        }
    }
    // Trimming one window at each end leaves nothing from a stretch of two windows or fewer; a run
    // of ten windows returns its middle eight.
    if (bestLength <= 2 * window)
        return {};
    return {samples.begin() + bestStart + window,
            samples.begin() + bestStart + bestLength - window};
}

QList<double> quietWindows(const std::vector<float> &samples, int sampleRate, double fromSeconds,
                           double toSeconds, double level) {
    QList<double> quiet;
    const auto window = static_cast<size_t>(sampleRate / 10);
    const auto step = static_cast<size_t>(sampleRate / 100);
    // The end is clipped to the samples held, so toSeconds may run past the recording.
    const size_t end = std::min(samples.size(), static_cast<size_t>(toSeconds * sampleRate));
    for (auto at = static_cast<size_t>(fromSeconds * sampleRate); at + window <= end; at += step) {
        const std::vector<float> piece(samples.begin() + at, samples.begin() + at + window);
        if (rms(piece) <= level)
            quiet << static_cast<double>(at) / sampleRate;
    }
    return quiet;
}

ToneContinuity toneContinuity(const std::vector<float> &samples, int sampleRate, double frequency,
                              double fromSeconds, double toSeconds) {
    ToneContinuity out;
    // Whole periods in a block: the product with the reference then has no
    // ripple at twice the frequency, and the phase is exact.
    const double period = sampleRate / frequency;
    // At 48 kHz and 1000 Hz the period is 48 samples and round(50) periods give 2400 samples; at
    // 441 Hz, 22 periods of 108.84 samples round to 2395.
    const auto block = static_cast<size_t>(std::lround(std::round(0.05 * frequency) * period));
    const double radiansPerSample = 2 * M_PI / period;
    const size_t end = std::min(samples.size(), static_cast<size_t>(toSeconds * sampleRate));
    std::vector<double> phases, levels;
    const auto from = static_cast<size_t>(fromSeconds * sampleRate);
    for (size_t at = from; block > 0 && at + block <= end; at += block) {
        double i = 0, q = 0;
        for (size_t n = at; n < at + block; ++n) {
            // The reference uses the absolute sample index n, so each block's phase is measured
            // against one continuous clock and samples lost before a block shift it.
            i += samples[n] * std::cos(radiansPerSample * static_cast<double>(n));
            q += samples[n] * std::sin(radiansPerSample * static_cast<double>(n));
        }
        phases.push_back(std::atan2(q, i));
        // For a sine of amplitude A the correlation's magnitude is about A × block / 2, so this
        // level comes out as A.
        levels.push_back(2 * std::hypot(i, q) / static_cast<double>(block));
    }
    out.blocks = static_cast<int>(phases.size());
    if (phases.empty())
        return out;
    std::vector<double> sorted = levels;
    // nth_element finds the median without a full sort; with an even count it takes the upper
    // middle value.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double unwrapped = 0;
    auto broken = [&](size_t k) {
        // Only the first break is recorded; later calls leave it unchanged.
        if (out.firstBreakSeconds < 0)
            out.firstBreakSeconds = static_cast<double>(from + k * block) / sampleRate;
    };
    for (size_t k = 0; k < phases.size(); ++k) {
        if (levels[k] < median / 2) {
            ++out.quietBlocks;
            broken(k);
        }
        if (k == 0)
            continue;
        // remainder wraps the phase difference into ±π before it is converted to samples, so a
        // shift of more than half a period shows up as its wrapped equivalent.
        const double step = std::remainder(phases[k] - phases[k - 1], 2 * M_PI) / radiansPerSample;
        unwrapped += step;
        if (std::abs(step) > 1) {
            ++out.phaseJumps;
            // The break is placed at the start of the block before the jump, since the samples
            // went missing somewhere between the two blocks.
            broken(k - 1);
        }
        out.largestJumpSamples = std::max(out.largestJumpSamples, std::abs(step));
    }
    out.driftSamples = unwrapped;
    return out;
}

QMetaObject::Connection watchCompletion(TVideoGrabber &grabber, Recording &into) {
    // The lambda keeps a reference to into, so into must outlive the connection; recordFor
    // disconnects before it returns its copy.
    return QObject::connect(&grabber, &TVideoGrabber::OnRecordingCompleted,
                            [&into](QObject *, const QString &fileName, bool success) {
                                into.completed = true;
                                into.success = success;
                                into.fileName = fileName;
                            });
}

Recording recordFor(TVideoGrabber &grabber, int ms) {
    Recording r;
    const auto connection = watchCompletion(grabber, r);
    r.started = grabber.startRecording();
    if (r.started) {
        QElapsedTimer timer;
        timer.start();
        // Ends after ms or at an earlier completion; the extra second only bounds the wait.
        tvxtest::waitFor([&] { return timer.elapsed() >= ms || r.completed; }, ms + 1000);
        grabber.stop();
        // After stop, waits up to 10 s for OnRecordingCompleted to fill r.
        tvxtest::waitFor([&] { return r.completed; }, 10000);
    }
    QObject::disconnect(connection);
    return r;
}

XDesktop::XDesktop() {
    // XFixes requests need a version query first; the reply is freed at once because only the
    // negotiation matters.
    std::free(xcb_xfixes_query_version_reply(x_.get(), xcb_xfixes_query_version(x_.get(), 4, 0),
                                             nullptr));
}

XDesktop::~XDesktop() = default;

QSize XDesktop::screenSize() const {
    return QSize(x_.screenWidth(), x_.screenHeight());
}

uint32_t XDesktop::pixel(QRgb colour) const {
    // Drops the alpha byte and uses the rest directly as the X pixel value.
    return colour & 0x00FFFFFFu;
}

void XDesktop::sync() const {
    x_.sync();
}

void XDesktop::fillRoot(QRgb colour) {
    const uint32_t value = pixel(colour);
    xcb_change_window_attributes(x_.get(), x_.root(), XCB_CW_BACK_PIXEL, &value);
    // A width and height of 0 clear to the window's edges, repainting the whole root in the new
    // background.
    xcb_clear_area(x_.get(), 0, x_.root(), 0, 0, 0, 0);
    sync();
}

void XDesktop::fillRect(const QRect &rect, QRgb colour) {
    const xcb_gcontext_t gc = xcb_generate_id(x_.get());
    // IncludeInferiors makes drawing on the root cover child windows as well.
    const uint32_t values[] = {pixel(colour), XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(x_.get(), gc, x_.root(), XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
    const xcb_rectangle_t r{static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                            static_cast<uint16_t>(rect.width()),
                            static_cast<uint16_t>(rect.height())};
    xcb_poly_fill_rectangle(x_.get(), x_.root(), gc, 1, &r);
    xcb_free_gc(x_.get(), gc);
    sync();
}

void XDesktop::fillNoise() {
    const xcb_gcontext_t gc = xcb_generate_id(x_.get());
    xcb_create_gc(x_.get(), gc, x_.root(), 0, nullptr);
    constexpr int kRows = 16; // keeps each request below the core protocol's limit
    // One strip is 16 rows of 4-byte pixels; at 1920 pixels wide that is 122880 bytes per request.
    std::vector<uint32_t> strip(static_cast<size_t>(x_.screenWidth()) * kRows);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < x_.screenHeight(); y += kRows) {
        // The last strip may be shorter, and only its first rows × width values are sent.
        const int rows = std::min(kRows, x_.screenHeight() - y);
        random->fillRange(strip.data(), strip.size());
        xcb_put_image(x_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), gc, x_.screenWidth(), rows, 0,
                      y, 0, x_.rootDepth(), x_.screenWidth() * rows * 4,
                      reinterpret_cast<const uint8_t *>(strip.data()));
    }
    xcb_free_gc(x_.get(), gc);
    sync();
}

void XDesktop::movePointer(int x, int y) {
    // Moves the pointer to absolute root coordinates; sync makes the move happen before the call
    // returns.
    xcb_test_fake_input(x_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(), x, y, 0);
    sync();
}

// On a failed request this returns a null image and leaves hotSpot untouched.
QImage XDesktop::cursorImage(QPoint *hotSpot) const {
    auto *reply =
        xcb_xfixes_get_cursor_image_reply(x_.get(), xcb_xfixes_get_cursor_image(x_.get()), nullptr);
    if (!reply)
        return {};
    QImage image(reply->width, reply->height, QImage::Format_ARGB32_Premultiplied);
    const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    for (int y = 0; y < reply->height; ++y)
        std::copy_n(pixels + y * reply->width, reply->width,
                    reinterpret_cast<uint32_t *>(image.scanLine(y)));
    if (hotSpot)
        *hotSpot = QPoint(reply->xhot, reply->yhot);
    // XCB replies are allocated with malloc and freed by the caller.
    std::free(reply);
    return image;
}

bool rectNear(const QRect &a, const QRect &b, int px) {
    // right() and bottom() are inclusive edges, x + width − 1 and y + height − 1.
    return std::abs(a.left() - b.left()) <= px && std::abs(a.top() - b.top()) <= px &&
           std::abs(a.right() - b.right()) <= px && std::abs(a.bottom() - b.bottom()) <= px;
}

bool near(QRgb a, QRgb b, int tolerance) {
    // Alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRect differingArea(const QImage &frame, QRgb background, int tolerance) {
    int left = frame.width(), top = frame.height(), right = -1, bottom = -1;
    for (int y = 0; y < frame.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x)
            if (!near(line[x], background, tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    // right stays −1 when every pixel matches, which gives a null QRect; the two corners are
    // inclusive.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace capturetest
