/*
 * Checks at run time that each FFmpeg library has the major version the program was compiled
 * against, and keeps a process-wide flag once that check passes. It also opens inputs into an
 * owning InputContextPtr. The input's bytes can come through a caller's AVIOContext, and any
 * failure throws Error.
 */
#include "ffcommon.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <new>

namespace tvx::ff {

bool libraryVersionsMatch(QString *reason) {
    struct Library {
        const char *name;
        unsigned runtime;
        unsigned compiled;
    };
    const Library libraries[] = {
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_MAJOR},
        {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_MAJOR},
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_MAJOR},
        {"libavfilter", avfilter_version(), LIBAVFILTER_VERSION_MAJOR},
        {"libswscale", swscale_version(), LIBSWSCALE_VERSION_MAJOR},
        {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR},
        {"libavdevice", avdevice_version(), LIBAVDEVICE_VERSION_MAJOR},
    };
    // The first mismatching library ends the check; later libraries are not examined.
    for (const Library &lib : libraries) {
        // Only major versions are compared. For example, a runtime libavcodec with major 60
        // against a build for 61 fails, while any minor difference passes.
        const unsigned major = AV_VERSION_MAJOR(lib.runtime);
        if (major != lib.compiled) {
            if (reason)
                *reason = QStringLiteral("%1 has major version %2 at run time, but this program "
                                         "was built for major version %3")
                              .arg(QLatin1String(lib.name))
                              .arg(major)
                              .arg(lib.compiled);
            return false;
        }
    }
    return true;
}

namespace {
std::atomic<bool> loaded{false};
}

bool librariesLoaded() {
    return loaded.load();
}

bool loadLibraries(QString *reason) {
    if (!libraryVersionsMatch(reason))
        return false;
    // Each call checks again, and the flag is set only after a pass. Nothing ever sets it back to
    // false.
    loaded.store(true);
    return true;
}

QByteArray pathBytes(const QString &fileName) {
    return fileName.toUtf8();
}

InputContextPtr openInput(const QString &fileName, const AVInputFormat *format,
                          AVDictionary **demuxerOptions, AVIOContext *reading) {
    AVFormatContext *raw = nullptr;
    if (reading) {
        raw = avformat_alloc_context();
        // A failed context allocation throws bad_alloc rather than the Error that the open
        // failures throw.
        if (!raw)
            throw std::bad_alloc();
        raw->pb = reading;
        // With AVFMT_FLAG_CUSTOM_IO, FFmpeg leaves pb to its owner, so closing the input does not
        // free the caller's reading context.
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure the demuxer frees the context, never the caller's reading.
    int ret = avformat_open_input(&raw, pathBytes(fileName).constData(), format, demuxerOptions);
    if (ret < 0)
        throw Error(QStringLiteral("Cannot open '%1'").arg(fileName), ret);
    // The pointer is wrapped only after the open succeeds, because a failed open has already freed
    // the context. From here on, a throw frees it through the pointer.
    InputContextPtr input(raw);
    ret = avformat_find_stream_info(input.get(), nullptr);
    if (ret < 0)
        throw Error(QStringLiteral("Cannot read the stream information of '%1'").arg(fileName),
                    ret);
    return input;
}

} // namespace tvx::ff
