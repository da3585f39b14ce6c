#pragma once

#include <QString>

// One running instance per user, by name. The lock is an flock on a file in the
// user's runtime folder: the kernel drops it when the process ends, however it
// ends, so a crash never leaves a stale lock behind.
class SingleInstance {
public:
    enum class Result { Acquired, AlreadyRunning, Unavailable };

    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    Result result() const { return result_; }
    // Why the lock could not be taken when result() is Unavailable.
    QString reason() const { return reason_; }
    QString lockPath() const { return path_; }
    // Lets the lock go before the process ends, for a successor to take it.
    void release();

private:
    int fd_ = -1;
    Result result_ = Result::Unavailable;
    QString path_;
    QString reason_;
};
