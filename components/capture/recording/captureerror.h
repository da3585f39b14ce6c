#pragma once

#include "capturefault.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace tvx::capture {

// A failure of the recording chain: the operation that failed and the reason,
// in words a person can act on, and its kind.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string &what, CaptureFault fault = CaptureFault::Other)
        : std::runtime_error(what), fault_(fault) {}
    QString text() const { return QString::fromUtf8(what()); }
    CaptureFault fault() const { return fault_; }

private:
    CaptureFault fault_;
};

// "operation: reason" from an FFmpeg error code (av_strerror).
[[noreturn]] void throwAvError(const std::string &operation, int code,
                               CaptureFault fault = CaptureFault::Other);
// "operation: reason" from errno (strerror).
[[noreturn]] void throwSystemError(const std::string &operation, int errnum);
// A failed create or write of the recording file (FFmpeg error code), its kind
// taken from the reason: a full disk, a missing folder, or another failure.
[[noreturn]] void throwFileError(const std::string &operation, int code);

} // namespace tvx::capture
