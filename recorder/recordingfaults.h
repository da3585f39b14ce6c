#pragma once

#include "videograbber.h"

#include <QString>

namespace tvx::recorder {

// The user's words for a recording that could not start or ended early: the
// reason first, the component's technical detail on a line of its own.

// The reason alone, a sentence or two.
QString recordingFaultReason(TRecordingFault fault);
QString recordingStartFailedText(TRecordingFault fault, const QString &detail);
// Also names the length of the recording that was kept.
QString recordingFaultText(TRecordingFault fault, qint64 recordedMs, const QString &detail);
// A length in whole seconds: "12秒", "3分05秒", "1小时02分03秒".
QString recordedLengthText(qint64 ms);

} // namespace tvx::recorder
