/*
 * Probes an input file and plans a conversion's output before anything is written. probeInput
 * opens the file with the demuxer's options, records each stream's type, its position among
 * streams of that type, its codec and its size, and then gives each library option to the demuxer
 * and to the decoders that take it. planOutput needs that ProbedInput. It picks the output format,
 * chooses at most one stream of each type, decides between copying and encoding, and checks the
 * filter graphs. It then tests every option on scratch encoder and muxer contexts and computes the
 * time window. expectedDurationUs combines the input's duration, the input -ss and that window;
 * only the OptionList entries the checks produce are later handed to FFmpeg.
 */
#include "ffplan.h"

#include "ffcommon.h"
#include "growingreader.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/opt.h>
}

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace tvx::ff {

namespace {

// Applies a library option to obj when obj (or its private part) has an option
// of that name with the given flags. Returns false when it has none; throws
// when the value is malformed.
bool applyOption(void *obj, const LibraryOption &option, int flags) {
    // The name is kept in a QByteArray so that its constData stays valid through both the lookup
    // and the set.
    const QByteArray name = option.name.toUtf8();
    // The flags filter the search, so an option that carries only the encoding flag does not count
    // as known on a decoder context.
    if (!av_opt_find(obj, name.constData(), nullptr, flags, AV_OPT_SEARCH_CHILDREN))
        return false;
    // Setting the value is what checks its syntax; obj is only a scratch object, and the setting
    // does not outlive it.
    const int ret = av_opt_set(obj, name.constData(), option.value.toUtf8().constData(),
                               AV_OPT_SEARCH_CHILDREN);
    if (ret < 0)
        throw Error(
            QStringLiteral("Invalid value '%1' for option '%2'").arg(option.value, option.option),
            ret);
    return true;
}

// Tries a codec option on a fresh context of codec; true when the codec takes it.
bool codecTakes(const AVCodec *codec, const LibraryOption &option, int flags) {
    // A fresh context for each test keeps options tried earlier from affecting this one; it is
    // freed on return.
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        throw std::bad_alloc();
    return applyOption(context.get(), option, flags);
}

// The name/value form OptionDictionary takes: the AVOption name without '-' or specifier, so "-b:v
// 800k" gives ("b", "800k").
std::pair<QByteArray, QByteArray> entry(const LibraryOption &option) {
    return {option.name.toUtf8(), option.value.toUtf8()};
}

const char *typeName(AVMediaType type) {
    // Null for types FFmpeg has no name for; the fallback keeps error messages printable.
    const char *name = av_get_media_type_string(type);
    return name ? name : "unknown";
}

void checkFilterGraph(const QString &description, const QString &option) {
    // The graph is built only to validate the description and is freed on return; nothing of it is
    // kept.
    FilterGraphPtr graph(avfilter_graph_alloc());
    if (!graph)
        throw std::bad_alloc();
    AVFilterInOut *inputs = nullptr;
    AVFilterInOut *outputs = nullptr;
    const int ret =
        avfilter_graph_parse2(graph.get(), description.toUtf8().constData(), &inputs, &outputs);
    // Computed before the lists are freed, because freeing sets them to null. "scale=640:-1"
    // leaves one open input and one open output and passes, while "split[a][b]" has two outputs
    // and is refused.
    const bool simple = ret >= 0 && inputs && !inputs->next && outputs && !outputs->next;
    // Both lists are freed before any throw, so neither leaks on the error paths.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ret < 0)
        throw Error(
            QStringLiteral("Invalid filter graph '%1' for option '%2'").arg(description, option),
            ret);
    if (!simple)
        throw Error(QStringLiteral("The filter graph '%1' of option '%2' must have exactly one "
                                   "input and one output")
                        .arg(description, option));
}

// FFmpeg's default choice among the input's streams of one type: the largest
// picture or the most channels, preferring streams marked as default.
const InputStreamInfo *bestStream(const ProbedInput &input, AVMediaType type) {
    const InputStreamInfo *best = nullptr;
    // Starting at -1 lets a stream of unknown size (score 0) still be chosen; the strict '>' keeps
    // the earlier stream on a tie.
    int64_t bestScore = -1;
    for (const InputStreamInfo &s : input.streams) {
        if (s.type != type || s.attachedPicture)
            continue;
        const int64_t size = type == AVMEDIA_TYPE_VIDEO ? int64_t(s.width) * s.height : s.channels;
        // A non-default 1920x1080 stream scores 2073600, while a default 1280x720 one scores
        // 921600 + 5000000 = 5921600 and wins.
        const int64_t score = size + (s.defaultStream ? 5000000 : 0);
        if (score > bestScore) {
            best = &s;
            bestScore = score;
        }
    }
    return best;
}

// The first option that needs the stream decoded and filtered, or "".
QString filteringOption(const OutputOptions &o, AVMediaType type) {
    // The order of the checks decides which option the copy error names when several are given.
    if (type == AVMEDIA_TYPE_VIDEO) {
        if (!o.videoFilters.isEmpty())
            return QStringLiteral("-vf");
        if (o.width > 0)
            return QStringLiteral("-s");
        // The rate option is returned under the name stored in frameRateOption rather than a fixed
        // text.
        if (o.frameRate.num > 0)
            return o.frameRateOption;
        if (!o.pixelFormat.isEmpty())
            return QStringLiteral("-pix_fmt");
    } else if (type == AVMEDIA_TYPE_AUDIO) {
        if (!o.audioFilters.isEmpty())
            return QStringLiteral("-af");
        if (o.sampleRate > 0)
            return QStringLiteral("-ar");
        if (o.channels > 0)
            return QStringLiteral("-ac");
    }
    return QString();
}

// An encoder by its own name (libx264) or, as the ffmpeg tool allows, by the
// name of its codec (h264, mp3).
const AVCodec *findEncoder(const QString &name) {
    const QByteArray bytes = name.toUtf8();
    if (const AVCodec *encoder = avcodec_find_encoder_by_name(bytes.constData()))
        return encoder;
    // The fallback resolves a codec name such as "mp3" to its descriptor's id, then to an encoder
    // registered for that id.
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get_by_name(bytes.constData());
    return descriptor ? avcodec_find_encoder(descriptor->id) : nullptr;
}

bool isCopy(const StreamChoice *choice) {
    // Only the exact lowercase value "copy" counts.
    return choice && choice->value == QLatin1String("copy");
}

} // namespace

ProbedInput probeInput(const QString &fileName, const InputOptions &options,
                       const std::shared_ptr<const GrowingFile> &growing,
                       const std::atomic<bool> *cancel) {
    ProbedInput probed;
    probed.fileName = fileName;
    // The input options and the growing file are kept so that later steps can open the input the
    // same way.
    probed.options = options;
    probed.growing = growing;
    // Without -f, probed.format stays null and FFmpeg probes the format itself.
    if (!options.format.isEmpty()) {
        probed.format = av_find_input_format(options.format.toUtf8().constData());
        if (!probed.format)
            throw Error(
                QStringLiteral("Unknown input format '%1' (option '-f')").arg(options.format));
    }

    // Only options FFmpeg knows for formats go into the dictionary; after the open it holds just
    // the ones the demuxer left unused.
    OptionList demuxerOptions;
    for (const LibraryOption &o : options.libraryOptions)
        if (o.format)
            demuxerOptions.push_back(entry(o));
    OptionDictionary unusedByDemuxer(demuxerOptions);
    const OpenedInput input =
        openInputFile(fileName, probed.format, unusedByDemuxer.get(), growing, cancel);

    // One counter per type yields typeIndex: for streams video, audio, audio, the audio streams
    // get 0 and 1.
    int typeCounts[AVMEDIA_TYPE_NB] = {};
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream *st = input->streams[i];
        InputStreamInfo info;
        info.index = int(i);
        info.type = st->codecpar->codec_type;
        // AVMEDIA_TYPE_UNKNOWN is -1, so such streams are not counted and keep typeIndex 0.
        if (info.type >= 0 && info.type < AVMEDIA_TYPE_NB)
            info.typeIndex = typeCounts[info.type]++;
        info.codecId = st->codecpar->codec_id;
        info.width = st->codecpar->width;
        info.height = st->codecpar->height;
        info.channels = st->codecpar->ch_layout.nb_channels;
        info.defaultStream = st->disposition & AV_DISPOSITION_DEFAULT;
        info.attachedPicture = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        probed.streams.push_back(info);
    }
    // What a growing file's header says of its duration is not yet true.
    probed.durationUs = growing || input->duration == AV_NOPTS_VALUE ? kNoTime : input->duration;

    for (const LibraryOption &o : options.libraryOptions) {
        // The demuxer used the option when it is a format option that is gone from the leftovers.
        bool used = o.format && !unusedByDemuxer.has(o.name.toUtf8());
        // applies records whether some component could have taken the option; a codec option that
        // matches no stream neither applies nor is refused.
        bool applies = o.format;
        if (used)
            probed.demuxerOptions.push_back(entry(o));
        if (o.codec) {
            // Each matching stream tests its own decoder, and the option is recorded on every
            // stream whose decoder takes it.
            for (InputStreamInfo &s : probed.streams) {
                if (!o.streams.matches(s.type, s.typeIndex, s.index))
                    continue;
                applies = true;
                // A null decoder, for a codec FFmpeg cannot decode, simply leaves the option
                // unused for that stream.
                const AVCodec *decoder = avcodec_find_decoder(s.codecId);
                if (decoder && codecTakes(decoder, o, AV_OPT_FLAG_DECODING_PARAM)) {
                    s.decoderOptions.push_back(entry(o));
                    used = true;
                }
            }
        }
        if (applies && !used)
            throw Error(QStringLiteral("Option '%1' is not used by any decoder or by the demuxer "
                                       "of '%2'")
                            .arg(o.option, fileName));
    }
    return probed;
}

OutputPlan planOutput(const ProbedInput &input, const QString &fileName,
                      const OutputOptions &options) {
    OutputPlan plan;
    plan.fileName = fileName;
    plan.options = options;

    // Absolute paths make "./a.ts" and "a.ts" compare equal; symbolic links are not resolved.
    if (QFileInfo(fileName).absoluteFilePath() == QFileInfo(input.fileName).absoluteFilePath())
        throw Error(QStringLiteral("The output file '%1' is the input file").arg(fileName));

    const QByteArray formatName = options.format.toUtf8();
    // A -f name decides the format; without one it is guessed from the file name.
    plan.format = av_guess_format(formatName.isEmpty() ? nullptr : formatName.constData(),
                                  pathBytes(fileName).constData(), nullptr);
    if (!plan.format) {
        if (!options.format.isEmpty())
            throw Error(
                QStringLiteral("Unknown output format '%1' (option '-f')").arg(options.format));
        throw Error(QStringLiteral("Cannot choose an output format for '%1'; use the option '-f'")
                        .arg(fileName));
    }
    // Such formats write through their own means rather than to the output path.
    if (plan.format->flags & AVFMT_NOFILE)
        throw Error(
            QStringLiteral("The format '%1' writes no file").arg(QLatin1String(plan.format->name)));

    // The streams that go out, in FFmpeg's default order: video, audio, subtitles.
    struct Candidate {
        AVMediaType type;
        bool disabled;
    };
    // A stream type is dropped when either the input's or the output's options disable it.
    const Candidate candidates[] = {
        {AVMEDIA_TYPE_VIDEO, options.noVideo || input.options.noVideo},
        {AVMEDIA_TYPE_AUDIO, options.noAudio || input.options.noAudio},
        {AVMEDIA_TYPE_SUBTITLE, options.noSubtitles || input.options.noSubtitles}};
    for (const Candidate &c : candidates) {
        if (c.disabled)
            continue;
        const InputStreamInfo *source = nullptr;
        // For subtitles the first subtitle stream is taken; video and audio are planned only when
        // the format has a default codec of that type.
        if (c.type == AVMEDIA_TYPE_SUBTITLE) {
            for (const InputStreamInfo &s : input.streams)
                if (s.type == c.type) {
                    source = &s;
                    break;
                }
        } else if (av_guess_codec(plan.format, nullptr, pathBytes(fileName).constData(), nullptr,
                                  c.type) != AV_CODEC_ID_NONE) {
            source = bestStream(input, c.type);
        }
        if (!source)
            continue;

        // These are the indexes the new output stream will have, used to match specifiers such as
        // "-c:v:0"; outTypeIndex is 0 here, since each type adds at most one stream.
        const int outIndex = int(plan.streams.size());
        int outTypeIndex = 0;
        for (const StreamPlan &p : plan.streams)
            outTypeIndex += p.type == c.type;
        const StreamChoice *choice = options.codecFor(c.type, outTypeIndex, outIndex);

        StreamPlan stream;
        stream.inputIndex = source->index;
        stream.type = c.type;
        if (c.type == AVMEDIA_TYPE_SUBTITLE) {
            // Subtitles go out only as they are, when the format can store them.
            if (avformat_query_codec(plan.format, source->codecId, FF_COMPLIANCE_NORMAL) != 1 &&
                !isCopy(choice))
                continue;
            // Only copying works for subtitles, so any other explicit choice is an error rather
            // than a silent drop.
            if (choice && !isCopy(choice))
                throw Error(QStringLiteral("Subtitles can only be copied (option '%1')")
                                .arg(choice->option));
            stream.copy = true;
        } else if (isCopy(choice)) {
            stream.copy = true;
        } else if (choice) {
            stream.encoder = findEncoder(choice->value);
            if (!stream.encoder)
                throw Error(QStringLiteral("Unknown encoder '%1' (option '%2')")
                                .arg(choice->value, choice->option));
            // This refuses, for example, "-c:v aac".
            if (stream.encoder->type != c.type)
                throw Error(
                    QStringLiteral("The encoder '%1' of option '%2' is no %3 encoder")
                        .arg(choice->value, choice->option, QLatin1String(typeName(c.type))));
        } else {
            // The format's default codec for this type, which is not AV_CODEC_ID_NONE because the
            // source was chosen only under that condition.
            const AVCodecID id = av_guess_codec(plan.format, nullptr,
                                                pathBytes(fileName).constData(), nullptr, c.type);
            stream.encoder = avcodec_find_encoder(id);
            if (!stream.encoder)
                throw Error(
                    QStringLiteral("No %1 encoder for the format '%2' in this FFmpeg build")
                        .arg(QLatin1String(typeName(c.type)), QLatin1String(plan.format->name)));
        }
        // A copied stream passes through undecoded, so no option that resizes, resamples or
        // filters can apply to it.
        if (stream.copy) {
            const QString filtering = filteringOption(options, c.type);
            if (!filtering.isEmpty())
                throw Error(QStringLiteral("The option '%1' changes the %2 and cannot be used "
                                           "with stream copy")
                                .arg(filtering, QLatin1String(typeName(c.type))));
        } else if (avformat_query_codec(plan.format, stream.encoder->id, FF_COMPLIANCE_NORMAL) ==
                   0) {
            // The stream is refused only on a definite 0; a negative answer, where FFmpeg cannot
            // tell, lets it through.
            throw Error(
                QStringLiteral("The format '%1' cannot store %2")
                    .arg(QLatin1String(plan.format->name), QLatin1String(stream.encoder->name)));
        }
        plan.streams.push_back(stream);
    }
    // This happens, for example, when every type is disabled or the input has no stream the format
    // can take.
    if (plan.streams.empty())
        throw Error(QStringLiteral("The output file '%1' would contain no stream").arg(fileName));

    // The graphs are only checked for shape here; they are not tied to a stream yet.
    if (!options.videoFilters.isEmpty())
        checkFilterGraph(options.videoFilters, QStringLiteral("-vf"));
    if (!options.audioFilters.isEmpty())
        checkFilterGraph(options.audioFilters, QStringLiteral("-af"));

    // A muxer context made only to test muxer options on; it is never opened and is freed when
    // planOutput returns.
    OutputContextPtr muxer;
    {
        AVFormatContext *raw = nullptr;
        check(avformat_alloc_output_context2(&raw, plan.format, nullptr, nullptr),
              QStringLiteral("Cannot create the %1 muxer").arg(QLatin1String(plan.format->name)));
        muxer.reset(raw);
    }
    for (const LibraryOption &o : options.libraryOptions) {
        bool used = false;
        // A format option with no stream type is meant for the muxer; one with a stream type can
        // only apply through codecs.
        bool applies = o.format && o.streams.type() == AVMEDIA_TYPE_UNKNOWN;
        if (o.codec) {
            // The counts restart for each option so that typeIndex matches the stream's position
            // among outputs of its type.
            int outTypeCounts[AVMEDIA_TYPE_NB] = {};
            for (size_t i = 0; i < plan.streams.size(); ++i) {
                StreamPlan &s = plan.streams[i];
                const int typeIndex = outTypeCounts[s.type]++;
                // Copied streams have no encoder to take options.
                if (s.copy || !o.streams.matches(s.type, typeIndex, int(i)))
                    continue;
                applies = true;
                if (codecTakes(s.encoder, o, AV_OPT_FLAG_ENCODING_PARAM)) {
                    s.encoderOptions.push_back(entry(o));
                    used = true;
                }
            }
        }
        // The muxer is tried as well as the encoders, so one option can be recorded for both.
        if (o.format && o.streams.type() == AVMEDIA_TYPE_UNKNOWN &&
            applyOption(muxer.get(), o, AV_OPT_FLAG_ENCODING_PARAM)) {
            plan.muxerOptions.push_back(entry(o));
            used = true;
        }
        // As with the ffmpeg tool, an option for streams the output does not
        // have (-b:a for a file without sound) is ignored.
        if (applies && !used)
            throw Error(QStringLiteral("Option '%1' is not used by any encoder or by the muxer of "
                                       "'%2'")
                            .arg(o.option, fileName));
    }

    // A missing -ss means 0 and a negative one is clamped to 0.
    plan.windowStartUs = options.startUs == kNoTime ? 0 : std::max<int64_t>(options.startUs, 0);
    // The input -t bounds the end, and the output -t counts from the window's start. With input -t
    // 60 s and output -ss 10 s -t 100 s, outputEnd is 110 s and end is min(60 s, 110 s) = 60 s.
    int64_t end = input.options.durationUs;
    if (options.durationUs != kNoTime) {
        const int64_t outputEnd = plan.windowStartUs + options.durationUs;
        end = end == kNoTime ? outputEnd : std::min(end, outputEnd);
    }
    plan.windowEndUs = end;
    // For example, output -ss 30 s with input -t 20 s gives end 20 s <= 30 s.
    if (end != kNoTime && end <= plan.windowStartUs)
        throw Error(QStringLiteral("The options '-ss' and '-t' leave nothing to convert"));
    return plan;
}

int64_t expectedDurationUs(const ProbedInput &input, const OutputPlan &plan) {
    int64_t inputUs = input.durationUs;
    if (input.growing) {
        // A growing file's duration is taken only once it is complete; a negative duration means
        // unknown.
        const GrowingFile::State state = input.growing->state();
        if (state.end != GrowingFile::End::Complete || state.durationUs < 0)
            return kNoTime;
        inputUs = state.durationUs;
    }
    int64_t available = kNoTime;
    if (inputUs != kNoTime)
        available = inputUs - (input.options.startUs == kNoTime ? 0 : input.options.startUs);
    int64_t end = plan.windowEndUs;
    if (available != kNoTime)
        end = end == kNoTime ? available : std::min(end, available);
    if (end == kNoTime)
        return kNoTime;
    // Clamped to 0 when the window starts beyond the available end.
    return std::max<int64_t>(end - plan.windowStartUs, 0);
}

} // namespace tvx::ff
