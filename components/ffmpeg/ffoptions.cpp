/*
 * Parses option strings written in the ffmpeg command-line language into InputOptions or
 * OutputOptions. The text is split into words the way a shell would split it. Each option word is
 * split into a name and a stream specifier, then matched against a table of tool options whose
 * handlers fill the fields. Any other name must be an AVOption of the codec or format classes, and
 * is kept as a LibraryOption with its value for later use.
 */
#include "ffoptions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <functional>

namespace tvx::ff {

// Single quotes keep their text exactly as written; inside double quotes, a backslash escapes only
// ", \, $ and `; outside quotes, a backslash escapes any character. For example, -metadata
// title="a b" becomes the two words -metadata and title=a b.
bool splitArguments(const QString &text, QStringList *words, QString *error) {
    words->clear();
    QString word;
    bool inWord = false;
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'')) {
            const int end = int(text.indexOf(QLatin1Char('\''), i + 1));
            if (end < 0) {
                *error = QStringLiteral("Unterminated single quote in options: %1").arg(text);
                return false;
            }
            word += text.mid(i + 1, end - i - 1);
            // Marks that a word has started, so that '' still produces an empty word.
            inWord = true;
            i = end;
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            for (++i;; ++i) {
                if (i >= n) {
                    *error = QStringLiteral("Unterminated double quote in options: %1").arg(text);
                    return false;
                }
                const QChar q = text.at(i);
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\') && i + 1 < n &&
                    QStringLiteral("\"\\$`").contains(text.at(i + 1)))
                    word += text.at(++i);
                else
                    word += q;
            }
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= n) {
                *error = QStringLiteral("Trailing backslash in options: %1").arg(text);
                return false;
            }
            word += text.at(++i);
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                *words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        *words << word;
    return true;
}

// Accepts "", "v", "v:1" or "2": an empty text matches every stream, and a type letter followed by
// a number picks one stream of that type.
bool StreamSpecifier::parse(const QString &text, StreamSpecifier *result) {
    *result = StreamSpecifier();
    if (text.isEmpty())
        return true;
    QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return false;
    static const struct {
        const char *letter;
        AVMediaType type;
    } types[] = {{"v", AVMEDIA_TYPE_VIDEO},
                 {"a", AVMEDIA_TYPE_AUDIO},
                 {"s", AVMEDIA_TYPE_SUBTITLE},
                 {"d", AVMEDIA_TYPE_DATA},
                 {"t", AVMEDIA_TYPE_ATTACHMENT}};
    for (const auto &t : types) {
        // When the first part is not a type letter, it is left in place to be read as an overall
        // index, so "x:1" has two parts left and is refused.
        if (parts.first() == QLatin1String(t.letter)) {
            result->type_ = t.type;
            parts.removeFirst();
            break;
        }
    }
    if (parts.isEmpty())
        return true;
    if (parts.size() > 1)
        return false;
    bool ok = false;
    // An empty or non-numeric index, such as the one in "v:" or "v:x", is refused.
    const int index = parts.first().toInt(&ok);
    if (!ok || index < 0)
        return false;
    result->index_ = index;
    return true;
}

// The index counts only streams of the given type when a type is set; without a type it counts all
// streams. For example, "a:1" matches the second audio stream.
bool StreamSpecifier::matches(AVMediaType type, int typeIndex, int index) const {
    if (type_ != AVMEDIA_TYPE_UNKNOWN) {
        if (type != type_)
            return false;
        return index_ < 0 || index_ == typeIndex;
    }
    return index_ < 0 || index_ == index;
}

// The last match wins, so with "-c copy -c:v libx264" video gets libx264 and the other streams get
// copy; the result is null when nothing matches.
const StreamChoice *OutputOptions::codecFor(AVMediaType type, int typeIndex, int index) const {
    const StreamChoice *found = nullptr;
    for (const StreamChoice &choice : codecs)
        if (choice.streams.matches(type, typeIndex, index))
            found = &choice;
    return found;
}

namespace {

// A word of the option string being parsed: its name split from the stream
// specifier, and access to the value that follows it.
struct OptionWord {
    QString written; // "-b:v"
    QString name;    // "b"
    QString specifier;
    StreamSpecifier streams;
};

// FAKE_OBJ lets the class be searched without an instance, and CHILDREN includes the options that
// belong to individual codecs.
bool knownToCodecs(const QByteArray &name) {
    const AVClass *cls = avcodec_get_class();
    return av_opt_find(&cls, name.constData(), nullptr, 0,
                       AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

bool knownToFormats(const QByteArray &name) {
    const AVClass *cls = avformat_get_class();
    return av_opt_find(&cls, name.constData(), nullptr, 0,
                       AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

bool parseTime(const OptionWord &w, const QString &value, int64_t *us, QString *error) {
    int64_t parsed = 0;
    // The last argument of 1 makes this read a duration, such as "5" or "00:01:30.5", and the
    // result is in microseconds.
    if (av_parse_time(&parsed, value.toUtf8().constData(), 1) < 0) {
        *error = QStringLiteral("Invalid time '%1' for option '%2'").arg(value, w.written);
        return false;
    }
    *us = parsed;
    return true;
}

bool parsePositive(const OptionWord &w, const QString &value, int *out, QString *error) {
    bool ok = false;
    const int v = value.toInt(&ok);
    // Zero, negative and non-integer values are all refused.
    if (!ok || v <= 0) {
        *error = QStringLiteral("Invalid value '%1' for option '%2': a positive whole number is "
                                "expected")
                     .arg(value, w.written);
        return false;
    }
    *out = v;
    return true;
}

using Handler = std::function<bool(const OptionWord &, const QString &value, QString *error)>;

struct ToolOption {
    const char *name;
    bool takesValue;
    // Stream types the specifier may name; AVMEDIA_TYPE_UNKNOWN: any specifier,
    // AVMEDIA_TYPE_NB: none allowed.
    AVMediaType specifierType;
    Handler handler;
};

// For example, -r:v 25 is allowed, -r:a is refused, -f:v is refused, and -c:a:1 is allowed.
bool specifierAllowed(const ToolOption &tool, const OptionWord &w) {
    if (w.specifier.isEmpty() || tool.specifierType == AVMEDIA_TYPE_UNKNOWN)
        return true;
    if (tool.specifierType == AVMEDIA_TYPE_NB)
        return false;
    return w.streams.type() == tool.specifierType;
}

// The handlers keep the pointer o, so the table must only be used while that options object
// exists.
std::vector<ToolOption> commonTools(CommonOptions *o) {
    return {
        {"f", true, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &v, QString *) {
             o->format = v;
             return true;
         }},
        {"ss", true, AVMEDIA_TYPE_NB,
         [o](const OptionWord &w, const QString &v, QString *e) {
             return parseTime(w, v, &o->startUs, e);
         }},
        {"t", true, AVMEDIA_TYPE_NB,
         [o](const OptionWord &w, const QString &v, QString *e) {
             if (!parseTime(w, v, &o->durationUs, e))
                 return false;
             // A duration of zero is refused as well as a negative one.
             if (o->durationUs <= 0) {
                 *e = QStringLiteral("Invalid duration '%1' for option '%2': it must be above "
                                     "zero")
                          .arg(v, w.written);
                 return false;
             }
             return true;
         }},
        {"vn", false, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &, QString *) { return o->noVideo = true; }},
        {"an", false, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &, QString *) { return o->noAudio = true; }},
        {"sn", false, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &, QString *) { return o->noSubtitles = true; }},
    };
}

// A tool option that stands for a library option with a fixed specifier.
Handler aliasOf(CommonOptions *o, const char *name, const char *specifier) {
    // For example, -vb 800k is stored as the codec option b for video streams, with -vb kept as
    // the written form for messages.
    return [o, name, specifier](const OptionWord &w, const QString &v, QString *) {
        LibraryOption lo;
        lo.option = w.written;
        lo.name = QLatin1String(name);
        StreamSpecifier::parse(QLatin1String(specifier), &lo.streams);
        lo.value = v;
        lo.codec = true;
        o->libraryOptions.push_back(lo);
        return true;
    };
}

Handler codecChoice(OutputOptions *o, const char *forcedSpecifier) {
    return [o, forcedSpecifier](const OptionWord &w, const QString &v, QString *) {
        StreamChoice choice{w.written, w.streams, v};
        // The forced specifier replaces the parsed one; these options refuse a written specifier
        // anyway.
        if (forcedSpecifier)
            StreamSpecifier::parse(QLatin1String(forcedSpecifier), &choice.streams);
        o->codecs.push_back(choice);
        return true;
    };
}

std::vector<ToolOption> outputTools(OutputOptions *o) {
    // Output parsing accepts every input option as well as the ones added here.
    std::vector<ToolOption> tools = commonTools(o);
    const std::vector<ToolOption> more = {
        {"c", true, AVMEDIA_TYPE_UNKNOWN, codecChoice(o, nullptr)},
        {"codec", true, AVMEDIA_TYPE_UNKNOWN, codecChoice(o, nullptr)},
        {"vcodec", true, AVMEDIA_TYPE_NB, codecChoice(o, "v")},
        {"acodec", true, AVMEDIA_TYPE_NB, codecChoice(o, "a")},
        {"scodec", true, AVMEDIA_TYPE_NB, codecChoice(o, "s")},
        {"vb", true, AVMEDIA_TYPE_NB, aliasOf(o, "b", "v")},
        {"ab", true, AVMEDIA_TYPE_NB, aliasOf(o, "b", "a")},
        {"r", true, AVMEDIA_TYPE_VIDEO,
         [o](const OptionWord &w, const QString &v, QString *e) {
             AVRational rate{0, 0};
             if (av_parse_video_rate(&rate, v.toUtf8().constData()) < 0 || rate.num <= 0 ||
                 rate.den <= 0) {
                 *e = QStringLiteral("Invalid frame rate '%1' for option '%2'").arg(v, w.written);
                 return false;
             }
             o->frameRate = rate;
             o->frameRateOption = w.written;
             return true;
         }},
        {"s", true, AVMEDIA_TYPE_VIDEO,
         [o](const OptionWord &w, const QString &v, QString *e) {
             if (av_parse_video_size(&o->width, &o->height, v.toUtf8().constData()) < 0) {
                 *e = QStringLiteral("Invalid frame size '%1' for option '%2'").arg(v, w.written);
                 return false;
             }
             return true;
         }},
        {"pix_fmt", true, AVMEDIA_TYPE_VIDEO,
         [o](const OptionWord &w, const QString &v, QString *e) {
             if (av_get_pix_fmt(v.toUtf8().constData()) == AV_PIX_FMT_NONE) {
                 *e = QStringLiteral("Unknown pixel format '%1' for option '%2'").arg(v, w.written);
                 return false;
             }
             o->pixelFormat = v;
             return true;
         }},
        {"ar", true, AVMEDIA_TYPE_AUDIO,
         [o](const OptionWord &w, const QString &v, QString *e) {
             return parsePositive(w, v, &o->sampleRate, e);
         }},
        {"ac", true, AVMEDIA_TYPE_AUDIO,
         [o](const OptionWord &w, const QString &v, QString *e) {
             return parsePositive(w, v, &o->channels, e);
         }},
        {"vf", true, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &v, QString *) {
             o->videoFilters = v;
             return true;
         }},
        {"af", true, AVMEDIA_TYPE_NB,
         [o](const OptionWord &, const QString &v, QString *) {
             o->audioFilters = v;
             return true;
         }},
        {"filter", true, AVMEDIA_TYPE_UNKNOWN,
         [o](const OptionWord &w, const QString &v, QString *e) {
             // Only the exact specifiers "v" and "a" are accepted; "v:0", for example, is refused.
             if (w.specifier == QLatin1String("v"))
                 o->videoFilters = v;
             else if (w.specifier == QLatin1String("a"))
                 o->audioFilters = v;
             else {
                 *e =
                     QStringLiteral("Option '%1' needs the stream specifier v or a").arg(w.written);
                 return false;
             }
             return true;
         }},
    };
    tools.insert(tools.end(), more.begin(), more.end());
    return tools;
}

bool parseWords(const QString &text, const std::vector<ToolOption> &tools, CommonOptions *common,
                QString *error) {
    QStringList words;
    if (!splitArguments(text, &words, error))
        return false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // A lone "-" is refused along with any word that does not start with a dash.
        if (word.size() < 2 || !word.startsWith(QLatin1Char('-'))) {
            *error = QStringLiteral("Unexpected word '%1' in options: each option starts with "
                                    "'-'")
                         .arg(word);
            return false;
        }
        OptionWord w;
        w.written = word;
        const QString body = word.mid(1);
        const qsizetype colon = body.indexOf(QLatin1Char(':'));
        w.name = colon < 0 ? body : body.left(colon);
        w.specifier = colon < 0 ? QString() : body.mid(colon + 1);
        if (!StreamSpecifier::parse(w.specifier, &w.streams)) {
            *error = QStringLiteral("Invalid stream specifier '%1' in option '%2'")
                         .arg(w.specifier, word);
            return false;
        }

        const ToolOption *tool = nullptr;
        // The last entry with the name wins, and tool names take priority over library options
        // with the same name.
        for (const ToolOption &t : tools)
            if (w.name == QLatin1String(t.name))
                tool = &t;

        const QByteArray name = w.name.toUtf8();
        const bool codec = !tool && knownToCodecs(name);
        // A name can be known to both classes; both flags are then kept on the LibraryOption.
        const bool format = !tool && knownToFormats(name);
        if (!tool && !codec && !format) {
            *error = QStringLiteral("Unrecognized option '%1'").arg(word);
            return false;
        }
        if (tool && !specifierAllowed(*tool, w)) {
            *error = QStringLiteral("Stream specifier '%1' is not allowed in option '%2'")
                         .arg(w.specifier, word);
            return false;
        }
        QString value;
        // Library options always take a value, and the next word is taken as it is, even when it
        // starts with a dash, as in -ss -5.
        if (!tool || tool->takesValue) {
            if (i + 1 >= words.size()) {
                *error = QStringLiteral("Missing argument for option '%1'").arg(word);
                return false;
            }
            value = words.at(++i);
        }
        if (tool) {
            if (!tool->handler(w, value, error))
                return false;
            continue;
        }
        LibraryOption lo;
        lo.option = word;
        lo.name = w.name;
        lo.streams = w.streams;
        lo.value = value;
        lo.codec = codec;
        lo.format = format;
        common->libraryOptions.push_back(lo);
    }
    return true;
}

} // namespace

bool parseInputOptions(const QString &text, InputOptions *options, QString *error) {
    *options = InputOptions();
    return parseWords(text, commonTools(options), options, error);
}

bool parseOutputOptions(const QString &text, OutputOptions *options, QString *error) {
    *options = OutputOptions();
    return parseWords(text, outputTools(options), options, error);
}

} // namespace tvx::ff
