// The parts of recording that need no display: capture area and frame size,
// drawing of cursor and watermark pictures, file naming, the clock, the file
// writer's timing.
#include "recording/asfwriter.h"
#include "recording/filenaming.h"
#include "recording/frameview.h"
#include "recording/geometry.h"
#include "recording/synchronizer.h"
#include "recording/yuvconvert.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace tvx::capture;

namespace {

// A 5x4 premultiplied picture: partial and zero coverage, and dim colours.
QImage watermarkFixture() {
    // The alpha of each pixel is (x*64 + y*50) % 256. Pixel 0,0 gets alpha 0, so it has no
    // coverage. Pixel 4,3 gets (256 + 150) % 256 = 150, a partial coverage. Red falls from 200 to
    // 80 across the row, and green rises by 40 per row.
    QImage picture(5, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            picture.setPixel(x, y, qRgba(200 - x * 30, 40 * y, 90, (x * 64 + y * 50) % 256));
    // Converting to premultiplied format scales each colour channel by its alpha, which is why the
    // picture's colours come out dim. Blending code then takes the picture as it is, with no
    // further multiplication.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A 10x8 frame whose colour changes along both directions.
QImage frameFixture() {
    // The frame is RGB32, so its alpha is ignored. Red runs from 0 to 225 across the ten columns,
    // green from 0 to 210 down the eight rows, and blue stays at 128.
    QImage frame(10, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            frame.setPixel(x, y, qRgb(x * 25, y * 30, 128));
    return frame;
}

// Calling non-const bits() detaches a shared QImage. The view therefore writes into this image
// alone, not into a copy that shares its data. The stride is bytesPerLine narrowed to int.
FrameView viewOf(QImage &image) {
    return FrameView{image.bits(), image.width(), image.height(),
                     static_cast<int>(image.bytesPerLine())};
}

} // namespace

class TestCaptureUnit : public QObject {
    Q_OBJECT

private slots:
    void captureArea_data();
    void captureArea();
    void blendClipsAndMixes_data();
    void blendClipsAndMixes();
    // The overlay test reuses the six blend positions, so both tests run at exactly the same
    // offsets.
    void overlayOnConversion_data() { blendClipsAndMixes_data(); }
    void overlayOnConversion();
    void fileNames();
    void clockSlotsFollowAudio();
    void clockIgnoresSoundHandedOverAhead();
    void yuvConversion();
    void writerKeepsSoundWithItsPictures();
    void writerMakesANewFileOnly_data();
    void writerMakesANewFileOnly();
};

// Each expected size is rounded down to a multiple of 4. For example, 1366x768 becomes 1364x768
// and 1280x1022 becomes 1280x1020.
void TestCaptureUnit::captureArea_data() {
    QTest::addColumn<QList<QRect>>("monitors");
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("expected");
    const QList<QRect> one{QRect(0, 0, 1920, 1080)};
    const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    QTest::newRow("1920x1080") << one << 0 << QSize(1920, 1080) << QRect(0, 0, 1920, 1080);
    QTest::newRow("1366x768 -> 1364x768")
        << QList<QRect>{QRect(0, 0, 1366, 768)} << 0 << QSize(1366, 768) << QRect(0, 0, 1364, 768);
    QTest::newRow("1280x1022 -> 1280x1020") << QList<QRect>{QRect(0, 0, 1280, 1022)} << 0
                                            << QSize(1280, 1022) << QRect(0, 0, 1280, 1020);
    QTest::newRow("second monitor") << two << 1 << QSize(3840, 1080) << QRect(1920, 0, 1920, 1080);
    // Index -1 takes the union of all monitors.
    QTest::newRow("-1 spans all") << two << -1 << QSize(3840, 1080) << QRect(0, 0, 3840, 1080);
    // The union runs from x 100 to 1930 and from y 0 to 750, giving 1830x750. Rounded down to
    // multiples of 4 that is 1828x748, and the origin stays at the union's corner, 100,0.
    QTest::newRow("-1 spans offset monitors")
        << QList<QRect>{QRect(100, 50, 1030, 700), QRect(1130, 0, 800, 600)} << -1
        << QSize(1930, 800) << QRect(100, 0, 1828, 748);
    // A monitor index past the end of the list falls back to a 640x480 area at the origin.
    QTest::newRow("no such monitor -> 640x480")
        << one << 2 << QSize(1920, 1080) << QRect(0, 0, 640, 480);
    // With an empty monitor list, any index that is in range yields the screen size, still rounded
    // down to multiples of 4.
    QTest::newRow("no monitor list: the whole screen")
        << QList<QRect>{} << 0 << QSize(1920, 1080) << QRect(0, 0, 1920, 1080);
    QTest::newRow("no monitor list, -1: the whole screen")
        << QList<QRect>{} << -1 << QSize(1366, 768) << QRect(0, 0, 1364, 768);
    QTest::newRow("no monitor list, no such monitor -> 640x480")
        << QList<QRect>{} << 1 << QSize(1920, 1080) << QRect(0, 0, 640, 480);
    // Index 1 does not exist, so the area falls back to 640x480. That is then clipped to the
    // 322x201 screen and rounded down to 320x200.
    QTest::newRow("640x480 clipped to a smaller screen")
        << QList<QRect>{QRect(0, 0, 322, 201)} << 1 << QSize(322, 201) << QRect(0, 0, 320, 200);
    // The monitor reaches x 2000, but the screen ends at 1802, leaving 802 columns. Rounded down
    // to a multiple of 4 that gives 800.
    QTest::newRow("monitor reaching past the screen is clipped")
        << QList<QRect>{QRect(1000, 0, 1000, 500)} << 0 << QSize(1802, 1080)
        << QRect(1000, 0, 800, 500);
}

void TestCaptureUnit::captureArea() {
    QFETCH(QList<QRect>, monitors);
    QFETCH(int, monitor);
    QFETCH(QSize, screen);
    QFETCH(QRect, expected);
    QCOMPARE(screenCaptureArea(monitors, monitor, screen), expected);
}

// Odd offsets put the picture across the 2x2 chroma blocks used by the overlay test. The corner
// cases leave only part of the 5x4 picture on the frame, and the last two leave the frame
// unchanged.
void TestCaptureUnit::blendClipsAndMixes_data() {
    QTest::addColumn<QPoint>("at");
    QTest::newRow("inside") << QPoint(3, 2);
    QTest::newRow("inside, odd row and column") << QPoint(3, 3);
    QTest::newRow("past the top left corner") << QPoint(-2, -3);
    QTest::newRow("past the bottom right corner") << QPoint(8, 6);
    QTest::newRow("wholly outside") << QPoint(20, 20);
    QTest::newRow("wholly outside, negative") << QPoint(-5, -4);
}

void TestCaptureUnit::blendClipsAndMixes() {
    QFETCH(QPoint, at);
    const QImage premultiplied = watermarkFixture();
    QImage frame = frameFixture();
    // The copy shares frame's data until the QPainter below or viewOf(frame) detaches one of them.
    QImage expected = frame;
    {
        // QPainter's default SourceOver drawing is the reference result. The block closes the
        // painter before expected is read.
        QPainter p(&expected);
        p.drawImage(at, premultiplied);
    }
    // The picture goes in as raw 32-bit words, with its size, its bytesPerLine as the stride, and
    // the signed position. Parts that land outside the frame are expected to be cut away.
    blendPremultiplied(viewOf(frame), reinterpret_cast<const uint32_t *>(premultiplied.constBits()),
                       5, 4, static_cast<int>(premultiplied.bytesPerLine()), at.x(), at.y());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const QRgb a = frame.pixel(x, y), b = expected.pixel(x, y);
            // Each channel may differ by one level, so the blend's integer rounding need not match
            // QPainter's exactly. Alpha is not compared because the frame is RGB32.
            QVERIFY2(std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
                         std::abs(qBlue(a) - qBlue(b)) <= 1,
                     qPrintable(QStringLiteral("pixel %1,%2: %3 vs %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(a, 8, 16)
                                    .arg(b, 8, 16)));
        }
}

void TestCaptureUnit::overlayOnConversion() {
    // The watermark laid on while converting gives the planes of the frame
    // with the watermark drawn on it, at every position against the 2x2
    // chroma blocks, and leaves the frame alone.
    QFETCH(QPoint, at);
    const QImage premultiplied = watermarkFixture();
    QImage frame = frameFixture();
    const int w = frame.width(), h = frame.height();
    // This deep copy is kept to prove at the end that the overlay leaves the source frame
    // unchanged.
    const QImage original = frame.copy();
    using Planes = std::vector<uint8_t>;
    // The planes are sized for 4:2:0 output. Luma has w*h samples with stride w, and each chroma
    // plane has a quarter of that with stride w/2. For 10x8 that is 80 luma samples and 20 per
    // chroma plane.
    auto convert = [&](const FrameView &f, Planes &y, Planes &u, Planes &v) {
        y.assign(w * h, 0);
        u.assign(w * h / 4, 0);
        v.assign(w * h / 4, 0);
        bgrxToYuv420p(f, y.data(), w, u.data(), w / 2, v.data(), w / 2);
    };

    // This is the reference path: blend the watermark into a copy first, then convert the copy.
    QImage drawn = frame.copy();
    blendPremultiplied(viewOf(drawn), reinterpret_cast<const uint32_t *>(premultiplied.constBits()),
                       5, 4, static_cast<int>(premultiplied.bytesPerLine()), at.x(), at.y());
    Planes y1, u1, v1, y2, u2, v2;
    convert(viewOf(drawn), y1, u1, v1);
    convert(viewOf(frame), y2, u2, v2);
    // This is the path under test. It converts the untouched frame, then lets the overlay rewrite
    // the planes where the watermark lies, reading the colours from the frame.
    YuvOverlay(premultiplied, at)
        .apply(viewOf(frame), y2.data(), w, u2.data(), w / 2, v2.data(), w / 2);
    // The two paths must agree byte for byte, with no tolerance, unlike the blend test.
    QCOMPARE(y2, y1);
    QCOMPARE(u2, u1);
    QCOMPARE(v2, v1);
    QCOMPARE(frame, original);
}

void TestCaptureUnit::fileNames() {
    QTemporaryDir dir;
    const QDateTime start(QDate(2018, 4, 23), QTime(14, 5, 9));
    const QString pattern = QStringLiteral("yyyy-MM-dd hh_mm_ss");
    // With the flag true, the name is the start time formatted by the Qt date pattern, followed by
    // the extension. The empty prefix adds nothing.
    const QString first = recordingFilePath(dir.path(), true, pattern, QString(), start, ".asf");
    QCOMPARE(first, QDir(dir.path()).filePath(QStringLiteral("2018-04-23 14_05_09.asf")));
    // Hours run 00 to 23.
    QCOMPARE(QFileInfo(recordingFilePath(dir.path(), true, pattern, QString(),
                                         QDateTime(QDate(2018, 4, 23), QTime(21, 0, 0)), ".asf"))
                 .fileName(),
             QStringLiteral("2018-04-23 21_00_00.asf"));
    // The prefix is prepended verbatim, including its trailing space.
    QCOMPARE(QFileInfo(recordingFilePath(dir.path(), true, pattern, QStringLiteral("rec "), start,
                                         ".asf"))
                 .fileName(),
             QStringLiteral("rec 2018-04-23 14_05_09.asf"));

    // An existing file is never overwritten, and a link that points nowhere
    // takes its name as a file does.
    QFile(first).open(QIODevice::WriteOnly);
    // Once the plain name exists as a file, a " (2)" suffix is added before the extension.
    QCOMPARE(QFileInfo(recordingFilePath(dir.path(), true, pattern, QString(), start, ".asf"))
                 .fileName(),
             QStringLiteral("2018-04-23 14_05_09 (2).asf"));
    // QFile::link creates a symbolic link named "... (2).asf" that points to a file that does not
    // exist. A check that follows links would see that name as free.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("2018-04-23 14_05_09 (2).asf")));
    // The dangling link still occupies "(2)", so the next free name is "(3)".
    QCOMPARE(QFileInfo(recordingFilePath(dir.path(), true, pattern, QString(), start, ".asf"))
                 .fileName(),
             QStringLiteral("2018-04-23 14_05_09 (3).asf"));

    // With the flag false, the name is the prefix followed by a counter, which starts at 1 in this
    // folder.
    QCOMPARE(QFileInfo(recordingFilePath(dir.path(), false, pattern, QStringLiteral("clip"), start,
                                         ".asf"))
                 .fileName(),
             QStringLiteral("clip1.asf"));
}

void TestCaptureUnit::clockSlotsFollowAudio() {
    constexpr int64_t second = 1000000000;
    // At 25 slots per second each slot lasts 40 ms, and start() puts slot 0 at 10 s.
    Synchronizer sync(25);
    sync.start(10 * second);
    QCOMPARE(sync.slotAt(10 * second), int64_t(0));
    QCOMPARE(sync.slotAt(10 * second + second), int64_t(25));
    // The two checks straddle half a slot: 19 ms is 0.475 of a slot and gives slot 0, while 21 ms
    // is 0.525 and gives slot 1. Slots are therefore taken to the nearest.
    QCOMPARE(sync.slotAt(10 * second + 19'000'000), int64_t(0));
    QCOMPARE(sync.slotAt(10 * second + 21'000'000), int64_t(1));
    QCOMPARE(sync.slotTimeNs(25), 11 * second);
    // One second after start, at 48 kHz, the sample position is 48000.
    QCOMPARE(sync.samplePosition(11 * second, 48000), 48000.0);

    // A sound card running 0.1% slow, its chunks arriving with up to 8 ms of
    // scheduling delay: the clock follows the card, not the delays, so video
    // slots stay on the sound's timeline.
    int64_t samples = 0;
    int64_t captured = 10 * second;
    int64_t now = captured;
    for (int i = 0; i < 500; ++i) {
        samples += 960;
        captured += 20'020'000; // 960 samples take 20.02 ms of monotonic time
        // The delay is (i * 7919 % 9) ms, a spread from 0 to 8 ms that never builds up across
        // chunks.
        now = captured + (i * 7919 % 9) * 1'000'000;
        sync.audioChunkArrived(samples, 48000, now, 0);
    }
    // After 500 chunks there are 480000 samples, which is 10 s of sound, taken over 10.01 s of
    // monotonic time, so capture ends at 20.01 s. Sample zero then maps to 20.01 s minus 10 s,
    // which is 10.01 s.
    const double expectedOffset = captured - samples * 1e9 / 48000;
    // The estimate must lie within 3 ms of that value, even though each arrival is late by up to 8
    // ms.
    QVERIFY2(std::abs(sync.slotTimeNs(0) - expectedOffset) < 3'000'000,
             qPrintable(QString::number((sync.slotTimeNs(0) - expectedOffset) / 1e6)));
    // The last capture time must fall on slot llround(10 s * 25) = 250.
    QCOMPARE(sync.slotAt(captured), int64_t(std::llround(samples / 48000.0 * 25)));
}

void TestCaptureUnit::clockIgnoresSoundHandedOverAhead() {
    // A source that hands over two seconds at a time, before they are due (as
    // PulseAudio's sine source does): the clock keeps its start.
    constexpr int64_t second = 1000000000;
    Synchronizer sync(25);
    sync.start(10 * second);
    int64_t samples = 0;
    // There are 15 bursts, one every 2 s, each of four 0.5 s pieces only 1 ms apart. That adds up
    // to 1440000 samples, which is 30 s of sound.
    for (int burst = 0; burst < 15; ++burst) {
        const int64_t now = 10 * second + burst * 2 * second;
        for (int piece = 0; piece < 4; ++piece) {
            samples += 24000;
            sync.audioChunkArrived(samples, 48000, now + piece * 1'000'000, 0);
        }
    }
    // Early arrival must not pull slot 0 off its start at 10 s.
    QCOMPARE(sync.slotTimeNs(0), 10 * second);
    // Thirty seconds after start gives 30 * 25 = 750 slots.
    QCOMPARE(sync.slotAt(40 * second), int64_t(750));
}

void TestCaptureUnit::yuvConversion() {
    // Random pixels against the BT.601 limited-range formulas in floating point,
    // and sample for sample against their integer form, which every recording
    // so far was made with: the vector path (three runs of 32 pixels) and the
    // columns after it give the same bytes.
    constexpr int w = 100, h = 6;
    // A width of 100 is three 32-pixel runs plus four leftover columns. A height of 6 gives three
    // complete rows of 2x2 chroma blocks.
    QImage frame(w, h, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A linear congruential step from a fixed seed gives the same pixels on every run.
            seed = seed * 1664525u + 1013904223u;
            // Setting the top byte forces full alpha, so the low 24 bits become the pixel's
            // colour.
            frame.setPixel(x, y, seed | 0xFF000000u);
        }
    // White and black pin both ends of the luma range. For white the formula gives 16 + (65.481 +
    // 128.553 + 24.966) * 255 / 255 = 235.
    frame.setPixel(0, 0, qRgb(255, 255, 255));
    frame.setPixel(1, 0, qRgb(0, 0, 0));
    std::vector<uint8_t> yp(w * h), up(w * h / 4), vp(w * h / 4);
    bgrxToYuv420p(FrameView{frame.bits(), w, h, static_cast<int>(frame.bytesPerLine())}, yp.data(),
                  w, up.data(), w / 2, vp.data(), w / 2);
    QCOMPARE(int(yp[0]), 235); // white
    QCOMPARE(int(yp[1]), 16);  // black
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = frame.pixel(x, y);
            const double luma =
                16 + (65.481 * qRed(p) + 128.553 * qGreen(p) + 24.966 * qBlue(p)) / 255;
            // Luma may be off from the exact formula by at most one level.
            QVERIFY(std::abs(yp[y * w + x] - luma) <= 1.0);
        }
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            double r = 0, g = 0, b = 0;
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                const QRgb p = frame.pixel(x + d.x(), y + d.y());
                r += qRed(p) / 4.0;
                g += qGreen(p) / 4.0;
                b += qBlue(p) / 4.0;
            }
            const double cb = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
            const double cr = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
            // The index parses as ((y/2)*w)/2, which equals (y/2)*(w/2) because w is even. Each
            // chroma sample is checked against the average of its 2x2 block, within 1.5 levels.
            QVERIFY(std::abs(up[y / 2 * w / 2 + x / 2] - cb) <= 1.5);
            QVERIFY(std::abs(vp[y / 2 * w / 2 + x / 2] - cr) <= 1.5);
        }
    std::vector<uint8_t> yInt(w * h), uInt(w * h / 4), vInt(w * h / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = frame.pixel(x, y);
            yInt[y * w + x] =
                uint8_t(((66 * qRed(p) + 129 * qGreen(p) + 25 * qBlue(p) + 128) >> 8) + 16);
        }
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            int r = 0, g = 0, b = 0;
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                const QRgb p = frame.pixel(x + d.x(), y + d.y());
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
            }
            // Here r, g and b are sums of four pixels, four times the average. The shift is
            // therefore 10 instead of 8, and the rounding constant is 512.
            uInt[y / 2 * w / 2 + x / 2] = uint8_t(((-38 * r - 74 * g + 112 * b + 512) >> 10) + 128);
            vInt[y / 2 * w / 2 + x / 2] = uint8_t(((112 * r - 94 * g - 18 * b + 512) >> 10) + 128);
        }
    // Exact equality ties the converter, including its vector path, to this integer form.
    QCOMPARE(yp, yInt);
    QCOMPARE(up, uInt);
    QCOMPARE(vp, vInt);
}

namespace {

// When a file first shows a white picture and first sounds loud, in seconds,
// timed as a player times them: by each decoded frame's timestamp.
struct Onsets {
    // -1 means the event was never found. The test treats that as a failure.
    double flash = -1;
    double tone = -1;
};

Onsets onsets(const QString &path) {
    Onsets found;
    AVFormatContext *raw = nullptr;
    // If the file cannot be opened, both onsets stay at -1.
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return found;
    const tvx::ff::InputContextPtr in(raw);
    avformat_find_stream_info(in.get(), nullptr);
    std::vector<tvx::ff::CodecContextPtr> decoders;
    // One decoder is kept per stream, in stream order, so packet->stream_index below selects its
    // decoder directly.
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodec *codec = avcodec_find_decoder(in->streams[i]->codecpar->codec_id);
        decoders.emplace_back(avcodec_alloc_context3(codec));
        avcodec_parameters_to_context(decoders[i].get(), in->streams[i]->codecpar);
        avcodec_open2(decoders[i].get(), codec, nullptr);
    }
    const tvx::ff::PacketPtr packet = tvx::ff::makePacket();
    const tvx::ff::FramePtr frame = tvx::ff::makeFrame();
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        AVCodecContext *decoder = decoders[packet->stream_index].get();
        const double timeBase = av_q2d(in->streams[packet->stream_index]->time_base);
        avcodec_send_packet(decoder, packet.get());
        // avcodec_send_packet keeps its own reference to the data, so the packet can be released
        // at once and reused for the next read.
        av_packet_unref(packet.get());
        // Every frame the decoder can give after this packet is drained before the next read.
        while (avcodec_receive_frame(decoder, frame.get()) == 0) {
            // The timestamp times the stream's time base gives the time in seconds.
            const double t = frame->best_effort_timestamp * timeBase;
            if (decoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                // This tests the first byte of the first plane against 200. The written pictures
                // put 235 there for white and 16 for black.
                if (found.flash < 0 && frame->data[0][0] > 200)
                    found.flash = t;
            } else if (found.tone < 0) {
                // The first data plane is read as floats. Samples over 0.25 count as loud, which
                // is half the tone's 0.5 amplitude.
                const auto *left = reinterpret_cast<const float *>(frame->extended_data[0]);
                for (int k = 0; k < frame->nb_samples; ++k)
                    if (std::abs(left[k]) > 0.25f) {
                        // The onset is the frame's time plus the sample's offset within the frame.
                        found.tone = t + double(k) / frame->sample_rate;
                        break;
                    }
            }
            av_frame_unref(frame.get());
        }
    }
    return found;
}

} // namespace

void TestCaptureUnit::writerKeepsSoundWithItsPictures() {
    // A white picture and a tone that both begin one second in must be seen
    // and heard together, whatever delay the sound encoder adds.
    QTemporaryDir dir;
    // 3 seconds at 25 fps is 75 slots, and at 48 kHz each slot carries 1920 sound samples.
    constexpr int fps = 25, rate = 48000, seconds = 3;
    AsfWriterConfig config;
    config.path = dir.filePath(QStringLiteral("sync.asf")).toStdString();
    config.videoSize = QSize(160, 120);
    config.framesPerSecond = fps;
    config.audio = true;
    config.sampleRate = rate;
    config.channels = 2;
    AsfWriter writer(config);

    const tvx::ff::FramePtr picture = tvx::ff::makeFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = config.videoSize.width();
    picture->height = config.videoSize.height();
    QCOMPARE(av_frame_get_buffer(picture.get(), 0), 0);
    // The buffer holds interleaved stereo: 2 * 1920 = 3840 floats per slot.
    std::vector<float> sound(2 * rate / fps);
    for (int slot = 0; slot < seconds * fps; ++slot) {
        // The flash covers slots 25 to 29, from 1.0 s to 1.2 s.
        const bool flash = slot >= fps && slot < fps + 5;
        // If earlier buffers are still referenced, av_frame_make_writable gives the frame its own
        // buffers before they are overwritten.
        QCOMPARE(av_frame_make_writable(picture.get()), 0);
        // Luma is 235 for white or 16 for black, and both chroma planes are 128 for no colour.
        // Chroma planes have half the rows.
        for (int plane = 0; plane < 3; ++plane)
            std::memset(picture->data[plane], plane == 0 ? (flash ? 235 : 16) : 128,
                        static_cast<size_t>(picture->linesize[plane]) *
                            (plane == 0 ? picture->height : picture->height / 2));
        for (int i = 0; i < rate / fps; ++i) {
            // Time is counted from the start of the file, so the 1 kHz sine keeps its phase across
            // slots.
            const double t = double(slot) / fps + double(i) / rate;
            sound[2 * i] = sound[2 * i + 1] =
                flash ? 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000 * t)) : 0.0f;
        }
        // Each slot's sound is handed over before its picture, and the slot number is the
        // picture's position.
        writer.writeAudio(sound.data(), rate / fps);
        writer.writeVideo(picture.get(), slot);
    }
    // finish() is called before the file is opened for reading.
    writer.finish();

    const Onsets found = onsets(QString::fromStdString(config.path));
    QVERIFY(found.flash >= 0 && found.tone >= 0);
    // The tone's first loud sample is a few samples after its start; the
    // container stores times in whole milliseconds.
    QVERIFY2(
        std::abs(found.tone - found.flash) < 0.003,
        qPrintable(
            QStringLiteral("picture at %1 s, sound at %2 s").arg(found.flash).arg(found.tone)));
}

// Whoever can write the recordings folder may leave a link at the name the
// next recording takes: the writer makes its own new file or none, and
// neither follows the link nor touches a file that is there.
void TestCaptureUnit::writerMakesANewFileOnly_data() {
    // Three cases are planted: a dangling link, a link to a real file, and a real file at the
    // recording's name.
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to nowhere") << "dangling";
    QTest::newRow("a link to a file") << "link";
    QTest::newRow("a file") << "file";
}

void TestCaptureUnit::writerMakesANewFileOnly() {
    QFETCH(QString, planted);
    QTemporaryDir dir;
    const QString target = dir.filePath("target");
    const QString name = dir.filePath("2018-04-23 14_05_09.asf");
    // The "file" case writes the content at the name itself, while the "link" case writes it at
    // the link's target.
    if (planted == "link" || planted == "file") {
        QFile file(planted == "file" ? name : target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    // In the two link cases the name becomes a symbolic link to the target. The target is absent
    // in the "dangling" case.
    if (planted != "file")
        QVERIFY(QFile::link(target, name));
    AsfWriterConfig config;
    config.path = name.toStdString();
    config.videoSize = QSize(160, 120);
    config.framesPerSecond = 25;
    bool refused = false;
    try {
        // The constructor must throw. Only a message containing "exists" counts as a refusal.
        AsfWriter writer(config);
    } catch (const std::exception &e) {
        refused = QString::fromUtf8(e.what()).contains("exists");
        QVERIFY2(refused, e.what());
    }
    // If the constructor did not throw, refused is still false and the test fails here.
    QVERIFY(refused);
    // The target exists only where it was planted, so the writer did not create a file through the
    // dangling link.
    QCOMPARE(QFileInfo::exists(target), planted == "link");
    const QString kept = planted == "file" ? name : target;
    // Whatever file was there keeps its original content.
    if (QFileInfo::exists(kept)) {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
    // The link is left in place, and a planted file is not replaced by a link.
    QCOMPARE(QFileInfo(name).isSymLink(), planted != "file");
}

// The tests run under QCoreApplication, since drawing on a QImage needs no display.
QTEST_GUILESS_MAIN(TestCaptureUnit)
#include "tst_captureunit.moc"
