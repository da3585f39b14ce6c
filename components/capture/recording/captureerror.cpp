/*
 * Builds CaptureError messages as "operation: reason" from FFmpeg or errno codes and throws them.
 */
#include "captureerror.h"

#include "ffown.h"

#include <cerrno>
#include <cstring>

namespace tvx::capture {

void throwAvError(const std::string &operation, int code, CaptureFault fault) {
    throw CaptureError(operation + ": " + tvx::ff::errorText(code).toStdString(), fault);
}

void throwSystemError(const std::string &operation, int errnum) {
    throw CaptureError(operation + ": " + std::strerror(errnum));
}

void throwFileError(const std::string &operation, int code) {
    CaptureFault fault = CaptureFault::WriteFailed;
    // ENOSPC and EDQUOT both count as a full disk, ENOENT and ENOTDIR as a missing folder, and any
    // other code as a failed write.
    if (code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT))
        fault = CaptureFault::DiskFull;
    else if (code == AVERROR(ENOENT) || code == AVERROR(ENOTDIR))
        fault = CaptureFault::FolderMissing;
    throwAvError(operation, code, fault);
}

} // namespace tvx::capture
