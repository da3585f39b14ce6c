#pragma once

#include <QString>

// Where the suite's files live. Every caller asks these functions; nothing else
// builds the paths, so the rule for where files live stays in one place.

// The folder of the running program file, with its trailing separator. The
// sibling programs and the FFmpeg folder are found from here.
QString installFolder();

// The folder that holds the recordings (without a trailing separator).
QString recordingsFolder();

// The watermark picture that the recorder overlays and the editors write.
QString watermarkPicturePath();

// The intermediate bitmap of the text watermark.
QString watermarkBitmapPath();

// The full path of a sibling program (tvxlogo, tvxplay) beside the running one.
QString siblingProgramPath(const QString &name);
