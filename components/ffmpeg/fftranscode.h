#pragma once

// Runs one planned conversion.
//
// Design note. The conversion is a pipeline with one thread per stage: the
// calling thread demultiplexes and hands packets to each converted stream,
// which decodes in one thread and filters and encodes in another; encoded
// packets meet in the muxer, which writes them interleaved under its lock.
// Decoding a frame and encoding the one before it then overlap, which is what
// makes us faster than the single-threaded main loop of the ffmpeg tool on the
// same codecs and settings. Queues between the stages are bounded, and every
// wait polls the stop flag (components/pipeline).
//
// The output is written under a hidden temporary name beside the final one and
// renamed only when it is complete: trailer written, data flushed to disk and
// the file readable again. The rename never replaces a file: when the final
// name has been taken meanwhile, the output takes the next free numbered name.
// A conversion that fails or is cancelled removes its temporary file and
// nothing else.
//
// A growing input (a recording still being written) goes through the same
// stages: only its reader differs, waiting at the written end instead of
// ending there (growingreader.h), so the output is the one the complete file
// gives. Its total duration is unknown until the writing is complete.

#include "ffplan.h"
#include "outputfile.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tvx::ff {

struct Progress {
    int64_t positionUs = 0;    // output time written so far
    int64_t totalUs = kNoTime; // expected output duration; kNoTime when unknown
    int64_t outputBytes = 0;
    int64_t videoFrames = 0;    // encoded or copied video frames
    double framesPerSecond = 0; // video frames per second of wall time
};

class Transcoder {
public:
    Transcoder(const ProbedInput &input, const OutputPlan &plan);

    // Runs the conversion on the calling thread and stage threads of its own,
    // which inherit the calling thread's scheduling priority. onProgress is
    // called on the calling thread about every progressIntervalMs. The run's
    // counters (frames, decoding errors, queue high-water marks) go to the
    // FFmpeg log at the end.
    // True when the output file is complete under its final name; false when
    // cancel was raised; throws Error when the conversion fails.
    bool run(const std::atomic<bool> &cancel, int progressIntervalMs,
             const std::function<void(const Progress &)> &onProgress);

    // The name the complete output was given: the plan's file name, or the
    // numbered name taken when that one was no longer free.
    const QString &outputFileName() const { return outputFileName_; }

private:
    const ProbedInput &input_;
    const OutputPlan &plan_;
    QString outputFileName_;
};

} // namespace tvx::ff
