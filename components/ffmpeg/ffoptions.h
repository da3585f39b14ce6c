#pragma once

// The option strings of a conversion task, in the ffmpeg command-line
// language. Parsing here needs no input file: it splits the words, recognises
// the tool's own options, and makes sure every other option is a codec or
// format option that FFmpeg knows. Whether a known option is actually used by
// one of the task's encoders, decoders, muxer or demuxer is checked later,
// when the task's input has been probed (ffplan.h).
//
// All functions are thread-safe.

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tvx::ff {

// Splits text into words as a POSIX shell would, without any expansion:
// blanks separate words; '...' is taken literally; inside "..." a backslash
// escapes only ", \, $ and `; elsewhere a backslash escapes the next character.
// Quoted parts join the word around them ('' gives an empty word).
// Returns false with the reason for an unterminated quote or a trailing backslash.
bool splitArguments(const QString &text, QStringList *words, QString *error);

// Which streams an option applies to: the part after the first ':' of the
// option name ("v", "a:0", "1", or empty for every stream).
class StreamSpecifier {
public:
    // False when text is no valid specifier.
    static bool parse(const QString &text, StreamSpecifier *result);
    // typeIndex: the stream's position among streams of its type.
    bool matches(AVMediaType type, int typeIndex, int index) const;
    // AVMEDIA_TYPE_UNKNOWN when the specifier names no stream type.
    AVMediaType type() const { return type_; }

private:
    AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN; // unknown: any type
    int index_ = -1;                          // -1: any index
};

// An option that FFmpeg's libraries interpret (-b:v 800k, -preset fast,
// -movflags +faststart), kept as given.
struct LibraryOption {
    QString option; // as written, for messages: "-b:v"
    QString name;   // AVOption name: "b"
    StreamSpecifier streams;
    QString value;
    bool codec = false;  // known to a codec
    bool format = false; // known to a (de)muxer
};

// A per-stream choice such as "-c:v libx264".
struct StreamChoice {
    QString option;
    StreamSpecifier streams;
    QString value;
};

constexpr int64_t kNoTime = AV_NOPTS_VALUE;

struct CommonOptions {
    QString format;               // -f
    int64_t startUs = kNoTime;    // -ss
    int64_t durationUs = kNoTime; // -t
    bool noVideo = false;         // -vn
    bool noAudio = false;         // -an
    bool noSubtitles = false;     // -sn
    std::vector<LibraryOption> libraryOptions;
};

struct InputOptions : CommonOptions {};

struct OutputOptions : CommonOptions {
    std::vector<StreamChoice> codecs; // -c, -codec, -c:v, -vcodec, -acodec, -scodec
    AVRational frameRate = {0, 0};    // -r
    QString frameRateOption;
    int width = 0; // -s
    int height = 0;
    int sampleRate = 0;   // -ar
    int channels = 0;     // -ac
    QString pixelFormat;  // -pix_fmt
    QString videoFilters; // -vf
    QString audioFilters; // -af

    // The last -c choice that applies to a stream, or null.
    const StreamChoice *codecFor(AVMediaType type, int typeIndex, int index) const;
};

// Parse an option string. False with a message naming the offending option
// for an unknown option, a missing or malformed value, or a stray word.
bool parseInputOptions(const QString &text, InputOptions *options, QString *error);
bool parseOutputOptions(const QString &text, OutputOptions *options, QString *error);

} // namespace tvx::ff
