#pragma once

// Small helpers shared by the transcoder's parts: the run-time library
// version check and opening an input; FFmpeg's owning pointers and errors are
// in ffown.h.

#include "ffown.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace tvx::ff {

// True when every FFmpeg library found at run time has the major version that
// this program was compiled against; otherwise false with the reason.
bool libraryVersionsMatch(QString *reason);

// Process-wide: whether the libraries were checked and found usable, and the
// check itself (false with the reason when they are not).
bool librariesLoaded();
bool loadLibraries(QString *reason);

// Opens a media file for reading (format: forced input format or null) and
// reads its stream information. With reading, the file's bytes come through
// that context, which stays the caller's. Throws Error naming the file.
InputContextPtr openInput(const QString &fileName, const AVInputFormat *format,
                          AVDictionary **demuxerOptions, AVIOContext *reading = nullptr);

// UTF-8 bytes of a path, as FFmpeg takes file names.
QByteArray pathBytes(const QString &fileName);

} // namespace tvx::ff
