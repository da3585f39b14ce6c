#pragma once

// The filter chain of a converted stream, in FFmpeg's filter-graph language,
// from the output's options: the converted part of the time line, the user's
// filters, the size, the encoder's formats and the frame rate.

#include "ffplan.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>

namespace tvx::ff {

struct ChainSpec {
    const OutputPlan &output;
    // Trim even when the window starts at 0: the demuxer was sought, and
    // what it gives before the start must go.
    bool trimBeforeStart = false;
    const AVCodec *codec = nullptr; // the stream's encoder
    // Once the encoder is open, a chain built again (the input's format
    // changed mid-stream) must give exactly what it was opened for.
    const AVCodecContext *openEncoder = nullptr;
};

QString videoFilterChain(const ChainSpec &spec);
QString audioFilterChain(const ChainSpec &spec);

// FFmpeg's name of a channel layout ("stereo"); an unspecified order is taken
// as the default layout of its channel count.
QString channelLayoutName(const AVChannelLayout &layout);

} // namespace tvx::ff
