#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;
class QTimer;
namespace tvx::system {
class SingleInstance;
} // namespace tvx::system
namespace tvx::upgrade {
class ReplacementFile;
class Sha256;
struct UpdateInfo;
} // namespace tvx::upgrade

// The update check, download and replacement of the program file.
//
// A check reads the signed information file (README.md) over HTTPS, and when
// it names this platform and a higher version, downloads the program file
// beside the running one, checks its size and SHA-256 digest, starts it once
// with --version and renames it over the running program's file. Nothing is
// accepted that did not arrive over a verified TLS connection and match the
// signature, and nothing that does not run here; a refusal leaves the program
// file as it was. The component knows no window: it signals what the user should read
// (OnShowMessage), the begin of an upgrade and its end. After the end the
// program should close; restartInstalled() then starts the new program file.
//
// Every member function runs on the UI thread; the network work is
// asynchronous and never waits.
class TauAutoUpgrader : public QObject {
    Q_OBJECT
public:
    // Which outcomes a check tells the user about (ShowMessages).
    enum TMessage {
        mConnLost = 0x1,          // the server cannot be reached
        mLostFile = 0x2,          // the program file is missing on the server
        mNoInfoFile = 0x4,        // the information file is missing or unreadable
        mNoUpdateAvailable = 0x8, // the version named is not higher than ours
    };
    Q_DECLARE_FLAGS(TMessages, TMessage)

    // How a check ended.
    enum class Result {
        NoUpdate,
        Installed,
        ConnectionLost,
        NoInfoFile,
        LostFile,
        Refused,           // not https, TLS failure, signature, platform, size or digest
        FolderNotWritable, // the program's folder cannot be written
        SharedFolder,      // other users can write the program's folder: nothing is fetched
        PackageManaged,    // the package manager updates this program: nothing is fetched
        TurnedOff,         // no information file address: nothing is fetched
        TimedOut,          // the information file or the download outlasted its deadline
        DoesNotRun,        // the new program did not answer --version with its version
        InstallFailed,
        Cancelled, // OnBeginUpgrade said no
    };
    Q_ENUM(Result)

    explicit TauAutoUpgrader(QObject *parent = nullptr);
    ~TauAutoUpgrader() override;

    // ---- settings
    // A check runs by itself AutoCheckDelay ms after this object's creation.
    bool AutoCheck() const { return autoCheck_; }
    void setAutoCheck(bool on);
    int AutoCheckDelay() const { return autoCheckDelay_; }
    void setAutoCheckDelay(int ms);
    // The information file's address; an empty one turns online upgrades off.
    QUrl InfoFileURL() const { return infoFileUrl_; }
    void setInfoFileURL(const QUrl &url) { infoFileUrl_ = url; }
    // The build this program is, as the information file's platform must name it.
    QString Platform() const { return platform_; }
    void setPlatform(const QString &platform) { platform_ = platform; }
    // The running version; an upgrade needs a higher one (by number).
    QString VersionNumber() const { return versionNumber_; }
    void setVersionNumber(const QString &version) { versionNumber_ = version; }
    // The program file that an upgrade replaces; the running program's by default.
    QString ProgramFile() const { return programFile_; }
    void setProgramFile(const QString &path) { programFile_ = path; }
    // A program installed by the system's package manager is upgraded by it:
    // replacing the file behind its back (root can write there) would leave
    // the package database describing a file that is no longer there. Its
    // checks fetch nothing.
    bool PackageManaged() const { return packageManaged_; }
    void setPackageManaged(bool managed) { packageManaged_ = managed; }
    QString UpgradeMsg() const { return upgradeMsg_; }
    void setUpgradeMsg(const QString &text) { upgradeMsg_ = text; }
    TMessages ShowMessages() const { return showMessages_; }
    void setShowMessages(TMessages messages) { showMessages_ = messages; }
    // The raw 32-byte Ed25519 key that signs the information file.
    QByteArray PublicKey() const { return publicKey_; }
    void setPublicKey(const QByteArray &key) { publicKey_ = key; }
    // Certificate authorities trusted for the server; the system's when empty.
    QList<QSslCertificate> CaCertificates() const { return caCertificates_; }
    void setCaCertificates(const QList<QSslCertificate> &certificates) {
        caCertificates_ = certificates;
    }
    // A transfer that receives nothing for this long is abandoned.
    int StallTimeout() const { return stallTimeout_; }
    void setStallTimeout(int ms) { stallTimeout_ = ms; }
    // A download of the program file that takes longer is abandoned.
    int DownloadDeadline() const { return downloadDeadline_; }
    void setDownloadDeadline(int ms) { downloadDeadline_ = ms; }
    // The information file's transfer that takes longer is abandoned.
    int InfoFileDeadline() const { return infoFileDeadline_; }
    void setInfoFileDeadline(int ms) { infoFileDeadline_ = ms; }
    // How long the new program may take to answer --version.
    int VersionAnswerTimeout() const { return versionAnswerTimeout_; }
    void setVersionAnswerTimeout(int ms) { versionAnswerTimeout_ = ms; }

    // ---- operations
    // Starts a check and returns at once. A user's check (automatic false)
    // reports every outcome; an automatic one stays silent until an upgrade
    // has begun, since a message box could land in the middle of a hidden
    // recording. A check asked for while one runs makes that one report.
    void CheckUpdate(bool automatic = false);
    bool isChecking() const;
    // True once a new program file has replaced the old one.
    bool Installed() const { return installed_; }
    // Called by the program after its event loop has ended: when a new
    // program file was installed, lets the single-instance lock go and starts
    // the new program, which then finds the lock free. When it cannot be
    // started, the replaced program file is put back and false returned, with
    // *error.
    bool restartInstalled(tvx::system::SingleInstance &instance, QString *error);
    // Removes the hidden files that an upgrade of programFile left beside it
    // when its process was killed: a half download, a replaced program file.
    // Call only when no other process can be upgrading it. Returns the
    // reasons for the files that could not be removed.
    static QStringList RemoveLeftovers(const QString &programFile);

signals:
    // An upgrade is about to download and install; a handler may set
    // CanUpgrade to false to stop it. Direct connections only.
    void OnBeginUpgrade(QObject *Sender, const QString &UpgradeMsg, const QStringList &Files,
                        bool &CanUpgrade);
    // The new program file is in place: the program should end now.
    void OnEndUpgrade(QObject *Sender);
    // A text for the user, already filtered by ShowMessages and the kind of check.
    void OnShowMessage(QObject *Sender, const QString &Text);
    // Every check ends with this; detail says why in English, for logs and
    // tests, and names addresses without their user name and password.
    void CheckFinished(TauAutoUpgrader::Result result, const QString &detail);

private:
    QNetworkReply *get(const QUrl &url);
    void infoArrived();
    void programArrived();
    void programData();
    void beginUpgrade(const tvx::upgrade::UpdateInfo &info);
    // Starts the verified new program file with --version.
    void startNewProgram();
    void newProgramAnswered();
    // Ends the new program's run with this outcome.
    void stopNewProgram(Result result, const QString &detail);
    // Ends the running check: removes a new file that was not installed, tells
    // the user when this check reports such an outcome, then signals the end.
    void finish(Result result, const QString &detail, const QString &message = QString());
    // Maps a failed transfer to its outcome.
    void finishFailedTransfer(QNetworkReply *reply, Result missing, const QString &what);
    // Abandons the running transfer with this outcome.
    void abandon(Result result, const QString &detail, const QString &message);
    void scheduleAutoCheck();

    bool autoCheck_ = false;
    int autoCheckDelay_ = 10000;
    QUrl infoFileUrl_;
    QString platform_;
    QString versionNumber_;
    QString programFile_;
    bool packageManaged_ = false;
    QString upgradeMsg_;
    TMessages showMessages_;
    QByteArray publicKey_;
    QList<QSslCertificate> caCertificates_;
    int stallTimeout_ = 30000;
    int downloadDeadline_ = 10 * 60 * 1000;
    int infoFileDeadline_ = 60 * 1000;
    int versionAnswerTimeout_ = 10000;

    QNetworkAccessManager *network_ = nullptr;
    QTimer *autoTimer_ = nullptr;
    QTimer *stallTimer_ = nullptr;
    QTimer *deadlineTimer_ = nullptr;
    QTimer *answerTimer_ = nullptr;
    QElapsedTimer sinceCreation_;

    // ---- the running check
    QNetworkReply *reply_ = nullptr;
    QProcess *newProgram_ = nullptr; // answering --version
    QByteArray answer_;              // what it said
    bool automatic_ = false;
    bool begun_ = false;
    // Set before a transfer or the new program is stopped on purpose: the
    // outcome its end reports.
    struct Failure {
        Result result;
        QString detail;
        QString message;
    };
    std::unique_ptr<Failure> failure_;
    std::unique_ptr<tvx::upgrade::UpdateInfo> info_;
    std::unique_ptr<tvx::upgrade::ReplacementFile> replacement_;
    std::unique_ptr<tvx::upgrade::Sha256> digest_;
    qint64 received_ = 0;
    bool installed_ = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TauAutoUpgrader::TMessages)
