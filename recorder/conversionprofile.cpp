/*
 * Derives the recorder's conversion settings from a source path: a .mp4 name beside the source
 * that is unused at the time of the call, a fixed option string, input options with no extra
 * flags, and the source's path without its extension as the numbering base.
 */
#include "conversionprofile.h"

#include <QFile>

namespace tvx::recorder {

namespace conversionprofile {

namespace {

// The extension is cut only when the last dot lies in the file name itself: "/a/c.avi" becomes
// "/a/c", while "/a.b/c" and a path with no dot stay whole.
QString withoutExtension(const QString &path) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= nameStart ? path.left(dot) : path;
}

} // namespace

QString outputFileName(const QString &sourceFileName) {
    const QString base = withoutExtension(sourceFileName);
    const QString extension = QStringLiteral(".mp4");
    QString name = base + extension;
    // With v.mp4 and v1.mp4 present, the loop tries v.mp4, then v1.mp4, and returns v2.mp4.
    for (int n = 1; QFile::exists(name); ++n)
        name = base + QString::number(n) + extension;
    return name;
}

QString outputOptionString() {
    QString options;
    const auto append = [&options](const QString &fragment) {
        options += QLatin1Char(' ') + fragment;
    };
    append(QStringLiteral("-b:a %1k").arg(kAudioBitRateKbps));
    append(QStringLiteral("-b:v %1k").arg(kVideoBitRateKbps));
    append(QStringLiteral("-r %1").arg(kFrameRate));
    append(QStringLiteral("-sn"));
    return options;
}

TOutputOptions buildOutputOptions(const QString &sourceFileName) {
    TOutputOptions options;
    options.FileName = outputFileName(sourceFileName);
    options.Options = outputOptionString();
    options.AudioHook = false;
    options.VideoInputHook = false;
    options.VideoOutputHook = false;
    options.NumberingBase = withoutExtension(sourceFileName);
    return options;
}

TInputOptions buildInputOptions(const QString &sourceFileName) {
    TInputOptions options;
    options.FileName = sourceFileName;
    options.Options = QString();
    return options;
}

} // namespace conversionprofile

} // namespace tvx::recorder
