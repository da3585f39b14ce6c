#include "outputfile.h"

#include "ffcommon.h"
#include "replacefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tvx::ff {

namespace {

QString systemError(const QString &operation, const QString &path) {
    return QStringLiteral("%1 '%2': %3")
        .arg(operation, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// The hidden name the output is written under until it is complete:
// "." + the final file name + "." + 8 lowercase hexadecimal digits.
QString temporaryName(const QFileInfo &finalName, quint32 number) {
    return finalName.absolutePath() + QStringLiteral("/.") + finalName.fileName() +
           QStringLiteral(".%1").arg(number, 8, 16, QLatin1Char('0'));
}

const QRegularExpression &temporaryNamePattern() {
    // Anchored at the name's very end: "$" would also match before a final newline.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("\\.(.+)\\.[0-9a-f]{8}")));
    return pattern;
}

// Flushes a file or folder to disk; the reason when that fails, else "".
QString syncFailure(const QString &path, const QString &shownName, bool directory) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
    if (fd < 0 || ::fsync(fd) != 0) {
        const QString text = systemError(QStringLiteral("Cannot flush to disk"), shownName);
        if (fd >= 0)
            ::close(fd);
        return text;
    }
    ::close(fd);
    return QString();
}

// The file name without its extension (from the name's last "."), as the
// numbered names of a taken output name start.
QString withoutExtension(const QString &path) {
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= nameStart ? path.left(dot) : path;
}

} // namespace

TemporaryFile::TemporaryFile(const QString &finalName) {
    const QFileInfo info(finalName);
    // O_EXCL with mode 0666: a unique name, never a link's target, and the
    // user's umask decides the finished file's permissions as for any file
    // the user saves.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = temporaryName(info, QRandomGenerator::global()->generate());
        fd_ = ::open(QFile::encodeName(candidate).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            path_ = candidate;
            return;
        }
        if (errno != EEXIST)
            break;
    }
    throw Error(systemError(QStringLiteral("Cannot create a file beside"), finalName));
}

TemporaryFile::~TemporaryFile() {
    if (!path_.isEmpty())
        ::unlink(QFile::encodeName(path_).constData());
    if (fd_ >= 0)
        ::close(fd_);
}

QString commitOutput(AVFormatContext *output, TemporaryFile &temporary, const OutputPlan &plan) {
    const QString &finalName = plan.fileName;
    const int flushError = output->pb->error;
    check(avio_closep(&output->pb), QStringLiteral("Cannot write to '%1'").arg(finalName));
    check(flushError, QStringLiteral("Cannot write to '%1'").arg(finalName));
    const QString fileSyncFailure = syncFailure(temporary.path(), finalName, false);
    if (!fileSyncFailure.isEmpty())
        throw Error(fileSyncFailure);
    try {
        // The hidden name has no telling extension; the muxer's name finds
        // the demuxer where one goes by it.
        InputContextPtr written =
            openInput(temporary.path(), av_find_input_format(output->oformat->name), nullptr);
        if (written->nb_streams != output->nb_streams)
            throw Error(QStringLiteral("it has %1 streams instead of %2")
                            .arg(written->nb_streams)
                            .arg(output->nb_streams));
        for (unsigned i = 0; i < output->nb_streams; ++i)
            if (written->streams[i]->codecpar->codec_id != output->streams[i]->codecpar->codec_id)
                throw Error(QStringLiteral("stream %1 has the codec %2 instead of %3")
                                .arg(i)
                                .arg(QLatin1String(
                                         avcodec_get_name(written->streams[i]->codecpar->codec_id)),
                                     QLatin1String(avcodec_get_name(
                                         output->streams[i]->codecpar->codec_id))));
    } catch (const Error &e) {
        throw Error(QStringLiteral("The converted file '%1' cannot be read back: %2")
                        .arg(finalName, e.text()));
    }

    const QString base =
        plan.numberingBase.isEmpty() ? withoutExtension(finalName) : plan.numberingBase;
    const QString extension = finalName.mid(withoutExtension(finalName).size());
    QString name = finalName;
    for (int n = 1; !tvx::system::renameWithoutReplacing(temporary.path(), name); ++n) {
        if (errno != EEXIST)
            throw Error(
                systemError(QStringLiteral("Cannot give the converted file its name"), name));
        name = base + QString::number(n) + extension;
    }
    temporary.commit();
    // The file is complete under its name; only a power cut in the next
    // moments could still undo the rename, which is no reason to call the
    // conversion failed.
    const QString folderSyncFailure = syncFailure(QFileInfo(name).absolutePath(), name, true);
    if (!folderSyncFailure.isEmpty())
        av_log(nullptr, AV_LOG_WARNING, "%s; the converted file is complete\n",
               folderSyncFailure.toUtf8().constData());
    return name;
}

QStringList removeStaleOutputs(const QString &folder, const QString &extension) {
    QStringList failures;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = temporaryNamePattern().match(name);
        if (!match.hasMatch() || !match.captured(1).endsWith(extension))
            continue;
        QFile file(dir.filePath(name));
        if (!file.remove())
            failures << QStringLiteral("Cannot remove '%1': %2")
                            .arg(file.fileName(), file.errorString());
    }
    return failures;
}

} // namespace tvx::ff
