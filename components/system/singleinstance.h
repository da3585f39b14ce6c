#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// One running instance per user, by name. The lock is an flock on a file in the
// user's runtime folder: the kernel drops it when the process ends, however it
// ends, so a crash never leaves a stale lock behind.
//
// The holder may also answer commands from other processes of the same user
// (tvxrec --stop) on a local socket beside the lock. Only the holder listens,
// so it may remove a socket file that a killed holder left. One command is one
// line, the answer one line, then the connection closes.
class SingleInstance {
public:
    enum class Result { Acquired, AlreadyRunning, Unavailable };

    // The answer line for a command line; runs on the thread that listens.
    using CommandHandler = std::function<QByteArray(const QByteArray &command)>;

    // What a command sent to the holder came to.
    struct Reply {
        enum class Status { Answered, NoInstance, Failed };
        Status status = Status::Failed;
        QByteArray answer; // when Answered
        QString reason;    // when not
    };

    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    Result result() const { return result_; }
    // Why the lock could not be taken when result() is Unavailable.
    QString reason() const { return reason_; }
    QString lockPath() const { return path_; }
    // Lets the lock and the command socket go before the process ends, for a
    // successor to take them.
    void release();

    // Holder only, UI thread: answers commands with handler until release().
    // Returns why it cannot, empty when it listens.
    QString listen(CommandHandler handler);
    // Sends one command line to the holder of the lock called name and waits
    // for its answer. Needs a QCoreApplication; opens no display.
    static Reply send(const QString &name, const QByteArray &command);

private:
    int fd_ = -1;
    Result result_ = Result::Unavailable;
    QString path_;
    QString socketPath_;
    QString reason_;
    std::unique_ptr<QLocalServer> server_;
};
