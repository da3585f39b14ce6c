#include "captureerror.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstring>

namespace tvx::capture {

std::string avErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void throwAvError(const std::string &operation, int code, CaptureFault fault) {
    throw CaptureError(operation + ": " + avErrorText(code), fault);
}

void throwSystemError(const std::string &operation, int errnum) {
    throw CaptureError(operation + ": " + std::strerror(errnum));
}

void throwFileError(const std::string &operation, int code) {
    CaptureFault fault = CaptureFault::WriteFailed;
    if (code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT))
        fault = CaptureFault::DiskFull;
    else if (code == AVERROR(ENOENT) || code == AVERROR(ENOTDIR))
        fault = CaptureFault::FolderMissing;
    throwAvError(operation, code, fault);
}

} // namespace tvx::capture
