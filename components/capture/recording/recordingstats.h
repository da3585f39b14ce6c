#pragma once

#include <cstdint>

namespace tvx::capture {

// Counters of one recording, readable while it runs and after it ended.
struct RecordingStats {
    int64_t framesWritten = 0;    // video frames in the file, repeats included
    int64_t recordedMs = 0;       // the length of those frames
    int64_t framesDuplicated = 0; // a frame came late: the previous picture was repeated
    int64_t framesDropped = 0;    // a frame came early, or the encoder was behind
    int64_t audioSamplesWritten = 0;
    int64_t audioSamplesLost = 0; // the writer fell behind the sound: replaced by silence
    int videoQueueHighWater = 0;  // most frames ever waiting for the encoder
    // Average cost per grabbed frame, in milliseconds.
    double grabMs = 0;
    double cursorMs = 0;
    double overlayMs = 0;
    double convertMs = 0; // BGRX to YUV 4:2:0
};

} // namespace tvx::capture
