#pragma once

// The recorder's one conversion profile: an MP4 file beside the source with
// 64 kbit/s sound, 800 kbit/s video at 25 frames per second and no subtitles;
// everything else (encoders, picture size, channels) as FFmpeg chooses.

#include "ffencoder.h"

#include <QString>

namespace tvx::recorder {

namespace conversionprofile {

constexpr int kAudioBitRateKbps = 64;
constexpr int kVideoBitRateKbps = 800;
constexpr int kFrameRate = 25;

// The source's full path without its extension, with ".mp4"; when that file
// exists, a number from 1 upward goes before ".mp4" until the name is free.
// Existence is tested now, once.
QString outputFileName(const QString &sourceFileName);

// " -b:a 64k -b:v 800k -r 25 -sn": each fragment appended after one space.
QString outputOptionString();

// What the encoder's set-output takes for the source: the output file name
// above, the option string, and no hooks. A file that takes the output's name
// while the conversion runs is never replaced: the output then takes the next
// free name by the same numbering.
TOutputOptions buildOutputOptions(const QString &sourceFileName);

// What the encoder's add-task takes: the source, and no input options.
TInputOptions buildInputOptions(const QString &sourceFileName);

} // namespace conversionprofile

} // namespace tvx::recorder
