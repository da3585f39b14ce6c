/*
 * Builds the media fixtures the tests need by running the ffmpeg and ffprobe command-line tools,
 * and reads their answers back. Every tool call goes through runTool, which waits for the process
 * and turns a failed start, a timeout, a crash or a non-zero exit into false with the command line
 * and the tool's standard error in the caller's error string. makeAsf, makeCorrupt and
 * convertWithTool only assemble ffmpeg arguments. makeUnknownDuration instead edits the bytes of
 * an existing ASF header. ffprobe and packetTimes parse the tool's JSON and CSV output into plain
 * values for the tests to compare.
 */
#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

namespace tvxtest {

namespace {

// Waits up to 120 s for the tool to end. Standard output is read only after a clean exit, so out
// is left untouched on failure, and out or error may be null when the caller does not want them.
bool runTool(const QString &program, const QStringList &args, QByteArray *out, QString *error) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) +
                     QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool ffmpeg(const QStringList &args, QString *error) {
    // The fixed leading arguments keep stderr down to real errors, which runTool then puts into
    // the message, and let an existing destination be overwritten without a prompt.
    return runTool(QStringLiteral("ffmpeg"),
                   QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                               QStringLiteral("error"), QStringLiteral("-y")} +
                       args,
                   nullptr, error);
}

} // namespace

bool makeAsf(const QString &path, const AsfFixture &f, QString *error) {
    // With the defaults this gives "testsrc2=size=320x240:rate=25": a moving test picture whose
    // size and rate come from the fixture.
    QString video = QStringLiteral("testsrc2=size=%1:rate=%2").arg(f.size).arg(f.frameRate);
    if (f.noisy)
        video += QStringLiteral(",noise=alls=30:allf=t");
    // Each lavfi source becomes one input, so video is input 0 and sound, when present, input 1.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), video};
    if (f.audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << (f.noisy ? QStringLiteral("anoisesrc=color=pink:amplitude=0.5:sample_rate=44100")
                         : QStringLiteral("sine=frequency=440:sample_rate=44100"));
    // WMV2 video at 3 Mbit/s, cut to the fixture's length. The fixed bit rate is what the noisy
    // picture fills completely.
    args << QStringLiteral("-t") << QString::number(f.seconds) << QStringLiteral("-c:v")
         << QStringLiteral("wmv2") << QStringLiteral("-b:v") << QStringLiteral("3M");
    if (f.audio)
        args << QStringLiteral("-c:a") << QStringLiteral("wmav2") << QStringLiteral("-b:a")
             << QStringLiteral("128k");
    // The noise bitstream filter with drop=1 drops every packet of the stream, so the stream is
    // declared in the file but carries no data.
    if (!f.videoPackets)
        args << QStringLiteral("-bsf:v") << QStringLiteral("noise=drop=1");
    if (f.audio && !f.audioPackets)
        args << QStringLiteral("-bsf:a") << QStringLiteral("noise=drop=1");
    args << path;
    return ffmpeg(args, error);
}

bool makeUnknownDuration(const QString &source, const QString &destination, QString *error) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QByteArray data = in.readAll();
    // The file properties object: GUID, size, then file id (16), file size,
    // creation date, packet count, play duration, send duration, preroll (8
    // each), flags (4), minimum and maximum packet size (4 each), maximum bit rate (4).
    const QByteArray guid = QByteArray::fromHex("A1DCAB8C47A9CF118EE400C00C205365");
    // The first match of the GUID marks the file properties object; the fields are patched in
    // place in the copy held in memory.
    const qsizetype at = data.indexOf(guid);
    if (at < 0) {
        *error = QStringLiteral("no file properties object in ") + source;
        return false;
    }
    // Skips the 16-byte GUID, the 8-byte object size and the 16-byte file id, so offset 0 is the
    // file size, 24 the play duration, 32 the send duration, 48 the flags and 60 the maximum bit
    // rate.
    char *fields = data.data() + at + 24 + 16;
    qToLittleEndian<quint64>(0, fields + 24); // play duration
    qToLittleEndian<quint64>(0, fields + 32); // send duration
    // Keeps the other flag bits and sets only bit 0.
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(fields + 48) | 1, fields + 48); // broadcast
    qToLittleEndian<quint32>(0, fields + 60); // maximum bit rate
    QFile out(destination);
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

// Stream copy leaves the packets as they are, so the damage reaches a later decoder instead of
// being decoded away here.
bool makeCorrupt(const QString &source, const QString &destination, QString *error) {
    // The noise filter damages packet contents and leaves the container intact.
    return ffmpeg({QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                   QStringLiteral("-bsf:v"), QStringLiteral("noise=amount=10"),
                   QStringLiteral("-bsf:a"), QStringLiteral("noise=amount=10"), destination},
                  error);
}

bool convertWithTool(const QString &source, const QString &options, const QString &destination,
                     QString *error) {
    // Options are split on single spaces with no quote handling; SkipEmptyParts drops the empty
    // piece that a leading space, as in the recorder's profile, would give.
    return ffmpeg(QStringList{QStringLiteral("-i"), source} +
                      options.split(QLatin1Char(' '), Qt::SkipEmptyParts) +
                      QStringList{destination},
                  error);
}

// Returns the first stream of the given type. The pointer points into streams and is valid only
// while this Probe lives and its list is unchanged.
const ProbedStream *Probe::stream(const QString &type) const {
    for (const ProbedStream &s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

int Probe::count(const QString &type) const {
    int n = 0;
    for (const ProbedStream &s : streams)
        n += s.type == type;
    return n;
}

// On failure, ok stays false, error holds the tool's message and streams stays empty.
Probe ffprobe(const QString &path) {
    Probe probe;
    QByteArray json;
    if (!runTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                  QStringLiteral("json"), QStringLiteral("-show_format"),
                  QStringLiteral("-show_streams"), path},
                 &json, &probe.error))
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // ffprobe writes the duration as a JSON string, so it is read as text and converted. A missing
    // or "N/A" value becomes 0.
    probe.duration = root.value(QStringLiteral("format"))
                         .toObject()
                         .value(QStringLiteral("duration"))
                         .toString()
                         .toDouble();
    for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        ProbedStream ps;
        ps.type = s.value(QStringLiteral("codec_type")).toString();
        ps.codec = s.value(QStringLiteral("codec_name")).toString();
        ps.frameRate = s.value(QStringLiteral("r_frame_rate")).toString();
        ps.averageFrameRate = s.value(QStringLiteral("avg_frame_rate")).toString();
        // Bit rate and frame count are also strings in ffprobe's JSON; when absent they become 0.
        ps.bitRate = s.value(QStringLiteral("bit_rate")).toString().toLongLong();
        ps.frames = s.value(QStringLiteral("nb_frames")).toString().toLongLong();
        ps.width = s.value(QStringLiteral("width")).toInt();
        ps.height = s.value(QStringLiteral("height")).toInt();
        ps.channels = s.value(QStringLiteral("channels")).toInt();
        ps.sampleAspect = s.value(QStringLiteral("sample_aspect_ratio")).toString();
        ps.encoder =
            s.value(QStringLiteral("tags")).toObject().value(QStringLiteral("encoder")).toString();
        probe.streams.push_back(ps);
    }
    probe.ok = true;
    return probe;
}

std::vector<qint64> packetTimes(const QString &path, const QString &stream, QString *error) {
    QByteArray out;
    // The csv=p=0 format prints one pts per packet per line, without a section name.
    if (!runTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                  stream, QStringLiteral("-show_entries"), QStringLiteral("packet=pts"),
                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                 &out, error))
        return {};
    std::vector<qint64> times;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray field = line.trimmed();
        if (field.isEmpty())
            continue;
        bool ok = false;
        const qint64 pts = field.toLongLong(&ok);
        // A line that is not a number, such as the "N/A" ffprobe prints for a packet without a
        // time, is kept as kNoPacketTime so packet positions still line up.
        times.push_back(ok ? pts : kNoPacketTime);
    }
    // Only reached after a successful run, so an empty list here means the stream has no packets
    // at all.
    if (times.empty())
        *error = QStringLiteral("no packets in stream %1 of %2").arg(stream, path);
    return times;
}

QImage decodedFrame(const QString &file, double seconds) {
    // The temporary folder and its PNG are removed when the function returns, after the QImage has
    // read the file.
    QTemporaryDir dir;
    const QString png = dir.filePath("frame.png");
    QProcess p;
    // Putting -ss before -i makes ffmpeg seek in the input, and one frame is written. If nothing
    // is decoded, no PNG exists and the result is a null image.
    p.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1",
                       "-y", png});
    p.waitForFinished(30000);
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QStringList filesIn(const QString &folder) {
    // QDir::Files leaves out folders, "." and "..". Sorting by name lets two listings be compared
    // directly with QCOMPARE.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace tvxtest
