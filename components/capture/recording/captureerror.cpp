#include "captureerror.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cstring>

namespace tvx::capture {

std::string avErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void throwAvError(const std::string &operation, int code) {
    throw CaptureError(operation + ": " + avErrorText(code));
}

void throwSystemError(const std::string &operation, int errnum) {
    throw CaptureError(operation + ": " + std::strerror(errnum));
}

} // namespace tvx::capture
