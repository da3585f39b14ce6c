#pragma once

// A conversion task before it runs: its probed input and the plan of its
// output (which input streams go out, copied or through which encoder, with
// which of the task's options). Building the plan applies every library
// option to the encoder, decoder, muxer or demuxer it belongs to, so a task
// that would fail on an option is refused before it is queued.
//
// Thread-safe: plans are immutable once built.

#include "ffoptions.h"
#include "growingfile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace tvx::ff {

using OptionList = std::vector<std::pair<QByteArray, QByteArray>>;

struct InputStreamInfo {
    int index = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int typeIndex = 0; // position among streams of its type
    AVCodecID codecId = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int channels = 0;
    bool defaultStream = false;
    bool attachedPicture = false;
    OptionList decoderOptions;
};

struct ProbedInput {
    QString fileName;
    InputOptions options;
    const AVInputFormat *format = nullptr; // forced by -f, or null
    OptionList demuxerOptions;
    std::vector<InputStreamInfo> streams;
    int64_t durationUs = kNoTime; // of the whole file
    // Set while the file is still being written: it is read as it grows, and
    // its duration is known once it is complete.
    std::shared_ptr<const GrowingFile> growing;
};

struct StreamPlan {
    int inputIndex = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    bool copy = false;
    const AVCodec *encoder = nullptr; // null when copied
    OptionList encoderOptions;
};

struct OutputPlan {
    QString fileName;
    // When fileName is taken by the time the output is complete, the output
    // is named numberingBase + n + fileName's extension, for the smallest free
    // n from 1; empty: fileName without its extension.
    QString numberingBase;
    OutputOptions options;
    const AVOutputFormat *format = nullptr;
    OptionList muxerOptions;
    std::vector<StreamPlan> streams;

    // The part of the input that is converted, on the input's time line made
    // to start at 0: [windowStartUs, windowEndUs); kNoTime: unbounded.
    int64_t windowStartUs = 0;
    int64_t windowEndUs = kNoTime;
};

// Opens the file with the input options and reads its streams. Throws Error.
// A growing file is read as it is written (see growingreader.h): the probe
// waits for the data it needs, and gives up when cancel is raised.
ProbedInput probeInput(const QString &fileName, const InputOptions &options,
                       const std::shared_ptr<const GrowingFile> &growing = {},
                       const std::atomic<bool> *cancel = nullptr);

// Plans the output of a probed input. Throws Error with a message naming the
// option at fault.
OutputPlan planOutput(const ProbedInput &input, const QString &fileName,
                      const OutputOptions &options);

// The duration the output will have, in microseconds; kNoTime when unknown
// (a growing input's until it is complete).
int64_t expectedDurationUs(const ProbedInput &input, const OutputPlan &plan);

} // namespace tvx::ff
