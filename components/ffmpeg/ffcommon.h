#pragma once

// Small helpers shared by the transcoder's parts: FFmpeg error texts, owning
// pointers for FFmpeg objects, and the run-time library version check.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <QString>

#include <memory>
#include <stdexcept>

namespace tvxff {

// FFmpeg's text for an error code (av_strerror).
QString errorText(int averror);

// An error of a conversion step: the operation and FFmpeg's reason.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()) {}
    Error(const QString &operation, int averror)
        : Error(operation + QStringLiteral(": ") + errorText(averror)) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Throws Error(operation, ret) when ret is negative; returns ret otherwise.
int check(int ret, const QString &operation);

struct InputContextDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};
struct ParametersDeleter {
    void operator()(AVCodecParameters *p) const { avcodec_parameters_free(&p); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary *d) const { av_dict_free(&d); }
};

using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

FramePtr makeFrame();
PacketPtr makePacket();
ParametersPtr makeParameters();

// True when every FFmpeg library found at run time has the major version that
// this program was compiled against; otherwise false with the reason.
bool libraryVersionsMatch(QString *reason);

// Process-wide: whether the libraries were checked and found usable, and the
// check itself (false with the reason when they are not).
bool librariesLoaded();
bool loadLibraries(QString *reason);

// Opens a media file for reading (format: forced input format or null) and
// reads its stream information. Throws Error naming the file.
InputContextPtr openInput(const QString &fileName, const AVInputFormat *format,
                          AVDictionary **demuxerOptions);

// UTF-8 bytes of a path, as FFmpeg takes file names.
QByteArray pathBytes(const QString &fileName);

} // namespace tvxff
