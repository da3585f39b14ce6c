#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tvx::system {

// One running instance per user, by name. The lock is an flock on a file in the
// user's runtime folder: the kernel drops it when the process ends, however it
// ends, so a crash never leaves a stale lock behind.
//
// The runtime folder is XDG_RUNTIME_DIR where it is the user's own, else
// tvx-<uid> in the temporary folder, made for the user alone. A folder that
// another user could have made or can enter is refused: whoever owns it could
// hold the lock, replace the lock file by a link, or answer in our place.
//
// The holder may also answer commands from other processes of the same user
// (tvxrec --stop) on a local socket beside the lock. Only the holder listens,
// so it may remove a socket file that a killed holder left. One command is one
// line, the answer one line, then the connection closes. A connection that
// sends no command soon is closed, and only a few are served at once, so that
// idle clients cannot use up the holder's descriptors.
class SingleInstance {
public:
    enum class Result {
        Acquired,
        AlreadyRunning,
        Unavailable, // the lock cannot be taken; reason() says why
        Refused,     // the runtime folder is not safe to use; reason() says why
    };

    // The answer line for a command line; runs on the thread that listens.
    using CommandHandler = std::function<QByteArray(const QByteArray &command)>;

    // What a command sent to the holder came to.
    struct Reply {
        enum class Status { Answered, NoInstance, Failed };
        Status status = Status::Failed;
        QByteArray answer; // when Answered: at most kMaxAnswerBytes, without the newline
        QString reason;    // when not
    };

    // The longest answer send() takes; a longer one fails.
    static constexpr qsizetype kMaxAnswerBytes = 4096;

    explicit SingleInstance(const QString &name);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    Result result() const { return result_; }
    // Why the lock could not be taken when result() is Unavailable or Refused.
    QString reason() const { return reason_; }
    QString lockPath() const { return path_; }
    // Lets the lock and the command socket go before the process ends, for a
    // successor to take them.
    void release();

    // Holder only, UI thread: answers commands with handler until release().
    // Returns why it cannot, empty when it listens.
    QString listen(CommandHandler handler);
    // Sends one command line to the holder of the lock called name and waits
    // a bounded time for its answer. Opens no display.
    static Reply send(const QString &name, const QByteArray &command);

    // The runtime folder's path, made when missing, or empty with the reason
    // in refusal.
    static QString runtimeFolder(QString *refusal);

private:
    class Server;

    int fd_ = -1;
    Result result_ = Result::Unavailable;
    QString path_;
    QString socketPath_;
    QString reason_;
    std::unique_ptr<Server> server_;
};

} // namespace tvx::system
