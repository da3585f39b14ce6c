#pragma once

// The log component: receives FFmpeg's log lines from every thread and raises
// them as OnLog on the thread that owns it. While at least one logger exists
// FFmpeg's lines go only to the loggers, not to stderr.

#include <QObject>
#include <QString>

#include <atomic>

enum class TLogLevel {
    llQuiet,
    llPanic,
    llFatal,
    llError,
    llWarning,
    llInfo,
    llVerbose,
    llDebug,
    llTrace
};

class TFFLogger : public QObject {
    Q_OBJECT
public:
    explicit TFFLogger(QObject *parent = nullptr);
    ~TFFLogger() override;

    // Lines up to this level are raised; "Info" by default.
    TLogLevel LogLevel() const { return level_.load(); }
    void setLogLevel(TLogLevel level) { level_.store(level); }

    // Called by the FFmpeg log callback on any thread.
    void post(TLogLevel level, const QString &line);

signals:
    void OnLog(TLogLevel level, const QString &line);
    void linePosted(TLogLevel level, const QString &line, QPrivateSignal);

private:
    std::atomic<TLogLevel> level_{TLogLevel::llInfo};
};
