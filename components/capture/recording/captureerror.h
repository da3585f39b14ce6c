#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tvx::capture {

// A failure of the recording chain: the operation that failed and the reason,
// in words a person can act on.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString text() const { return QString::fromUtf8(what()); }
};

// "operation: reason" from an FFmpeg error code (av_strerror).
[[noreturn]] void throwAvError(const std::string &operation, int code);
// "operation: reason" from errno (strerror).
[[noreturn]] void throwSystemError(const std::string &operation, int errnum);
std::string avErrorText(int code);

} // namespace tvx::capture
