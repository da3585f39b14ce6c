#pragma once

// Small media files made by the tests themselves with the ffmpeg tool, and
// ffprobe's view of a file.

#include <QImage>
#include <QString>
#include <QStringList>

#include <limits>
#include <vector>

namespace tvxtest {

struct AsfFixture {
    double seconds = 3;
    QString size = QStringLiteral("320x240");
    int frameRate = 25;
    bool audio = true;
    // Noisy picture and sound, which use every bit of a fixed bit rate.
    bool noisy = false;
    // False: the stream is in the file without a single packet, as in a
    // recording stopped before its first picture or sound arrived.
    bool videoPackets = true;
    bool audioPackets = true;
};

// Writes an ASF file with WMV2 video and, unless switched off, WMA v2 sound,
// as the recorder writes them. False with the tool's output in error.
bool makeAsf(const QString &path, const AsfFixture &fixture, QString *error);

// Copies an ASF file and marks the copy as a broadcast without play
// duration, so no duration can be read from it.
bool makeUnknownDuration(const QString &source, const QString &destination, QString *error);

// Copies an ASF file with most of its packets' contents damaged; the
// container stays readable.
bool makeCorrupt(const QString &source, const QString &destination, QString *error);

// Converts with the ffmpeg tool itself: ffmpeg -i source <options> destination.
bool convertWithTool(const QString &source, const QString &options, const QString &destination,
                     QString *error);

struct ProbedStream {
    QString type; // "video", "audio", "subtitle"
    QString codec;
    QString frameRate; // r_frame_rate, e.g. "25/1"
    QString averageFrameRate;
    qint64 bitRate = 0;
    qint64 frames = 0;
    int width = 0;
    int height = 0;
    int channels = 0;
    QString sampleAspect; // "1:1"; empty when the file has none
    QString encoder;      // the stream's encoder tag
};

struct Probe {
    bool ok = false;
    QString error;
    double duration = 0;
    std::vector<ProbedStream> streams;

    const ProbedStream *stream(const QString &type) const;
    int count(const QString &type) const;
};

Probe ffprobe(const QString &path);

// Where ffprobe shows a packet without a presentation time.
constexpr qint64 kNoPacketTime = std::numeric_limits<qint64>::min();

// The presentation times of the packets of one stream ("a:0", "v:0"), in the
// stream's time base, as ffprobe reads them. Empty with the reason in error.
std::vector<qint64> packetTimes(const QString &path, const QString &stream, QString *error);

// The video frame shown at a time, decoded by the ffmpeg tool; a null
// picture when none could be decoded.
QImage decodedFrame(const QString &file, double seconds);

// Files of a folder, hidden ones included, without "." and "..".
QStringList filesIn(const QString &folder);

} // namespace tvxtest
