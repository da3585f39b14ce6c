#pragma once

// Owning pointers for FFmpeg's objects, FFmpeg's error texts and errors, and
// options handed to FFmpeg in a dictionary: shared by the transcoder, the
// option planner and the recording's ASF writer. Header-only.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <QByteArray>
#include <QString>

#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tvx::ff {

// FFmpeg's text for an error code (av_strerror).
inline QString errorText(int averror) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

// An error of a conversion step: the operation and FFmpeg's reason.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()) {}
    Error(const QString &operation, int averror)
        : Error(operation + QStringLiteral(": ") + errorText(averror)) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Throws Error(operation, ret) when ret is negative; returns ret otherwise.
inline int check(int ret, const QString &operation) {
    if (ret < 0)
        throw Error(operation, ret);
    return ret;
}

struct InputContextDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
// An output context closes its file, if open, before it is freed.
struct OutputContextDeleter {
    void operator()(AVFormatContext *c) const {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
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

using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// Allocates with FFmpeg's allocator; throws std::bad_alloc when it fails.
template <typename Ptr, typename Alloc> Ptr allocated(Alloc alloc) {
    Ptr p(alloc());
    if (!p)
        throw std::bad_alloc();
    return p;
}
inline FramePtr makeFrame() {
    return allocated<FramePtr>(av_frame_alloc);
}
inline PacketPtr makePacket() {
    return allocated<PacketPtr>(av_packet_alloc);
}
inline ParametersPtr makeParameters() {
    return allocated<ParametersPtr>(avcodec_parameters_alloc);
}

// Options for one FFmpeg call that takes a dictionary (opening a codec, a
// demuxer, writing a header). The call removes what it understood; what is
// left was not used, and the caller refuses it by name.
class OptionDictionary {
public:
    using Options = std::vector<std::pair<QByteArray, QByteArray>>;
    explicit OptionDictionary(const Options &options) {
        for (const auto &[name, value] : options)
            av_dict_set(&dict_, name.constData(), value.constData(), 0);
    }
    ~OptionDictionary() { av_dict_free(&dict_); }
    OptionDictionary(const OptionDictionary &) = delete;
    OptionDictionary &operator=(const OptionDictionary &) = delete;

    // Sets name unless the options set it.
    void setDefault(const char *name, const char *value) {
        if (!av_dict_get(dict_, name, nullptr, 0))
            av_dict_set(&dict_, name, value, 0);
    }
    AVDictionary **get() { return &dict_; }
    bool has(const QByteArray &name) const {
        return av_dict_get(dict_, name.constData(), nullptr, 0) != nullptr;
    }
    // Throws Error naming the first option that the call left unused; user
    // names who did not use it.
    void refuseUnused(const QString &user) const {
        if (const AVDictionaryEntry *e = av_dict_get(dict_, "", nullptr, AV_DICT_IGNORE_SUFFIX))
            throw Error(QStringLiteral("Option '-%1' was not used by %2")
                            .arg(QString::fromUtf8(e->key), user));
    }

private:
    AVDictionary *dict_ = nullptr;
};

} // namespace tvx::ff
