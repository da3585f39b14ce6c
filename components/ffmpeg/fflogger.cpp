/*
 * Sends FFmpeg's log output to every TFFLogger whose level admits each line, as a queued signal on
 * that logger's own thread. All loggers share a global registry under a mutex. The first logger
 * installs the callback, and destroying the last one restores FFmpeg's default. The callback puts
 * together the pieces of each line for each thread and posts only whole lines.
 */
#include "fflogger.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <vector>

namespace {

std::mutex registryMutex;
std::vector<TFFLogger *> registry;

// Lower FFmpeg numbers are more severe, so each threshold takes everything up to it; a value
// between two constants maps to the less severe one.
TLogLevel levelOf(int avLevel) {
    if (avLevel <= AV_LOG_PANIC)
        return TLogLevel::llPanic;
    if (avLevel <= AV_LOG_FATAL)
        return TLogLevel::llFatal;
    if (avLevel <= AV_LOG_ERROR)
        return TLogLevel::llError;
    if (avLevel <= AV_LOG_WARNING)
        return TLogLevel::llWarning;
    if (avLevel <= AV_LOG_INFO)
        return TLogLevel::llInfo;
    if (avLevel <= AV_LOG_VERBOSE)
        return TLogLevel::llVerbose;
    if (avLevel <= AV_LOG_DEBUG)
        return TLogLevel::llDebug;
    return TLogLevel::llTrace;
}

void logCallback(void *avcl, int avLevel, const char *format, va_list args) {
    const TLogLevel level = levelOf(avLevel);
    {
        std::lock_guard lock(registryMutex);
        // Returns before any formatting when no logger accepts the level.
        if (std::none_of(registry.begin(), registry.end(),
                         [level](const TFFLogger *l) { return level <= l->LogLevel(); }))
            return;
    }
    // FFmpeg sends a line in pieces; each thread collects its own until the
    // line ends.
    thread_local int printPrefix = 1;
    thread_local QString pending;
    char piece[1024];
    // A piece longer than the buffer is cut at 1023 bytes.
    av_log_format_line2(avcl, avLevel, format, args, piece, sizeof piece, &printPrefix);
    pending += QString::fromUtf8(piece);
    if (!pending.endsWith(QLatin1Char('\n')))
        return;
    // The trailing newline is removed, so the signal carries the bare text.
    pending.chop(1);
    const QString line = pending;
    pending.clear();
    // The lock is held while posting, so no logger can be removed from the registry during its
    // post.
    std::lock_guard lock(registryMutex);
    for (TFFLogger *logger : registry)
        if (level <= logger->LogLevel())
            logger->post(level, line);
}

} // namespace

TFFLogger::TFFLogger(QObject *parent) : QObject(parent) {
    connect(this, &TFFLogger::linePosted, this, &TFFLogger::OnLog, Qt::QueuedConnection);
    std::lock_guard lock(registryMutex);
    registry.push_back(this);
    // The callback is set on every construction; setting it again has no further effect.
    av_log_set_callback(logCallback);
}

TFFLogger::~TFFLogger() {
    std::lock_guard lock(registryMutex);
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
    if (registry.empty())
        av_log_set_callback(av_log_default_callback);
}

void TFFLogger::post(TLogLevel level, const QString &line) {
    emit linePosted(level, line, QPrivateSignal());
}
