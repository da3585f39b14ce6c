/*
 * Checks for a newer version and installs it in place of the running program file, step by step on
 * the event loop. CheckUpdate refuses early (package-managed, turned off, folder writable by
 * others), then fetches the signed information file over HTTPS; infoArrived checks platform and
 * version, beginUpgrade opens a ReplacementFile beside the program and downloads the file it
 * names, and programData writes and hashes each chunk. programArrived checks the size and SHA-256
 * and seals the file, startNewProgram runs it with --version, and newProgramAnswered commits it
 * only after a matching answer. reply_ and newProgram_ mark a running check; failure_ carries a
 * failure from abandon or stopNewProgram to the end signal, and finish reports each outcome.
 */
#include "autoupgrader.h"

#include "crypto.h"
#include "replacementfile.h"
#include "singleinstance.h"
#include "updateinfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// An information file is a few lines; anything longer is not one.
constexpr qint64 kMaxInfoFileSize = 64 * 1024;
// Enough for a site that moves its files once or twice, and no loop.
constexpr int kMaxRedirects = 5;
// A version line, a loader's complaint about a missing library; not a flood.
constexpr qsizetype kMaxVersionAnswer = 4096;

// Shown both for a non-https address and for a transfer that Qt stops over an insecure redirect or
// an unknown protocol.
const QString kNotSafeText =
    QStringLiteral("升级地址不是安全的 HTTPS 地址，已取消升级，软件没有任何改动。");
const QString kUntrustedText =
    QStringLiteral("无法验证升级服务器的身份（证书不受信任或与网址不符），"
                   "已取消升级，软件没有任何改动。");
const QString kNotVerifiedText =
    QStringLiteral("升级文件没有通过安全校验，已取消升级，软件没有任何改动。");
const QString kConnLostText = QStringLiteral("无法连接升级服务器，请检查网络连接后再试。");
// Where others can write, another user could swap the verified new program
// for one of their own between its check and its rename.
QString writableByOthersReason(const QString &folder) {
    // A folder that stat cannot read gives no reason here, so this check passes it on to the later
    // steps.
    struct stat info = {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QString();
    // The mode is printed as four octal digits after masking the file type: a group-writable
    // folder shows as, for example, 0775.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the folder %1 can be written by other users (mode %2)")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // The folder's owner may be the user or root; any other owner is refused even without group or
    // other write bits.
    if (info.st_uid != ::getuid() && info.st_uid != 0)
        return QStringLiteral("the folder %1 belongs to another user (%2)")
            .arg(folder)
            .arg(info.st_uid);
    return QString();
}

// An address as it may be shown or logged: without a user name or password.
QString shown(const QUrl &url) {
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

const QString kDoesNotRunText =
    QStringLiteral("下载的新版本无法在本机正常启动，已取消升级，软件没有任何改动。");

} // namespace

// programFile_ is the path of the running executable, the file an upgrade replaces; every timer is
// a single-shot child of this object.
TauAutoUpgrader::TauAutoUpgrader(QObject *parent)
    : QObject(parent), programFile_(QCoreApplication::applicationFilePath()),
      network_(new QNetworkAccessManager(this)), autoTimer_(new QTimer(this)),
      stallTimer_(new QTimer(this)), deadlineTimer_(new QTimer(this)),
      answerTimer_(new QTimer(this)) {
    // Counting from construction makes autoCheckDelay_ a delay after start-up, not after the last
    // setAutoCheck or setAutoCheckDelay call.
    sinceCreation_.start();
    autoTimer_->setSingleShot(true);
    connect(autoTimer_, &QTimer::timeout, this, [this] { CheckUpdate(true); });
    stallTimer_->setSingleShot(true);
    // Restarted on each readyRead and metaDataChanged, so it fires only after stallTimeout_ ms of
    // silence; abandon aborts reply_, which is why both arrival handlers stop this timer first.
    connect(stallTimer_, &QTimer::timeout, this, [this] {
        abandon(Result::ConnectionLost,
                QStringLiteral("nothing arrived for %1 ms").arg(stallTimeout_),
                QStringLiteral("升级服务器长时间没有响应，下载已中断，软件没有任何改动。"));
    });
    deadlineTimer_->setSingleShot(true);
    // begun_ tells the two deadlines apart: infoFileDeadline_ bounds the information file,
    // downloadDeadline_ the program file.
    connect(deadlineTimer_, &QTimer::timeout, this, [this] {
        if (begun_)
            abandon(
                Result::TimedOut,
                QStringLiteral("the download took longer than %1 ms").arg(downloadDeadline_),
                QStringLiteral("下载新版本的时间过长，已取消升级，软件没有任何改动。请稍后再试。"));
        else
            abandon(Result::TimedOut,
                    QStringLiteral("the information file took longer than %1 ms")
                        .arg(infoFileDeadline_),
                    QStringLiteral("升级服务器响应太慢，没有检查更新，请稍后再试。"));
    });
    answerTimer_->setSingleShot(true);
    // Bounds the --version run; stopNewProgram kills the process, and its finished signal reports
    // the failure.
    connect(answerTimer_, &QTimer::timeout, this, [this] {
        stopNewProgram(Result::DoesNotRun,
                       QStringLiteral("the new program did not answer --version within %1 ms")
                           .arg(versionAnswerTimeout_));
    });
}

TauAutoUpgrader::~TauAutoUpgrader() {
    if (reply_) {
        // The reply's end must not reach a half-destroyed object.
        reply_->disconnect(this);
        reply_->abort();
    }
    // Its QProcess kills it when destroyed; the end must not reach us either.
    if (newProgram_)
        newProgram_->disconnect(this);
}

void TauAutoUpgrader::setAutoCheck(bool on) {
    autoCheck_ = on;
    scheduleAutoCheck();
}

void TauAutoUpgrader::setAutoCheckDelay(int ms) {
    autoCheckDelay_ = ms;
    scheduleAutoCheck();
}

void TauAutoUpgrader::scheduleAutoCheck() {
    if (!autoCheck_) {
        autoTimer_->stop();
        return;
    }
    // With a delay of 30000 ms and 12000 ms already gone the timer runs 18000 ms; once the delay
    // has passed it runs with 0, on the next turn of the event loop.
    const qint64 left = autoCheckDelay_ - sinceCreation_.elapsed();
    autoTimer_->start(static_cast<int>(std::max<qint64>(0, left)));
}

bool TauAutoUpgrader::isChecking() const {
    // A check is in progress while a transfer is pending or the new program's --version run has
    // not ended.
    return reply_ || newProgram_;
}

void TauAutoUpgrader::CheckUpdate(bool automatic) {
    if (isChecking()) {
        // A second request starts nothing; automatic_ stays true only if both requests were
        // automatic, so a manual request made during an automatic check gets its messages shown.
        automatic_ = automatic_ && automatic;
        return;
    }
    automatic_ = automatic;
    begun_ = false;
    failure_.reset();
    info_.reset();
    // These refusals come before any connection, in this order, and each ends the check through
    // finish.
    if (packageManaged_) {
        finish(Result::PackageManaged,
               QStringLiteral("the program was installed by the package manager, which updates it"),
               QStringLiteral("本软件是通过系统的软件包管理器安装的，请用系统的软件包管理器"
                              "（软件更新）更新本软件。"));
        return;
    }
    if (infoFileUrl_.isEmpty()) {
        finish(Result::TurnedOff, QStringLiteral("online upgrades are turned off"),
               QStringLiteral("本机已关闭在线升级，没有检查更新。"));
        return;
    }
    const QString folder = QFileInfo(programFile_).absolutePath();
    if (const QString reason = writableByOthersReason(folder); !reason.isEmpty()) {
        finish(Result::SharedFolder, reason,
               QStringLiteral("软件所在的文件夹“%1”其他用户也可以写入，他人可能在升级时换掉"
                              "下载的新版本，所以不能在这里在线升级，软件没有任何改动。"
                              "请让只有你能写入这个文件夹（例如 chmod go-w），"
                              "或用系统的软件包管理器安装本软件。")
                   .arg(folder));
        return;
    }
    // get has already called finish when it returns null, so nothing is left to do here.
    if (!(reply_ = get(infoFileUrl_)))
        return;
    deadlineTimer_->start(infoFileDeadline_);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        stallTimer_->start(stallTimeout_);
        // readyRead reads nothing, so the whole file piles up in the reply; once more than 64 KiB
        // is buffered, say 70000 bytes, the transfer is abandoned as NoInfoFile.
        if (reply_->bytesAvailable() > kMaxInfoFileSize)
            abandon(Result::NoInfoFile,
                    QStringLiteral("the information file is larger than %1 bytes")
                        .arg(kMaxInfoFileSize),
                    QStringLiteral("升级服务器上的升级信息文件无法读取，请稍后再试。"));
    });
    connect(reply_, &QNetworkReply::finished, this, &TauAutoUpgrader::infoArrived);
}

QNetworkReply *TauAutoUpgrader::get(const QUrl &url) {
    // Checked before any connection: a plain-HTTP address is never tried.
    if (url.scheme() != QLatin1String("https")) {
        // get reports its refusal itself, so its callers just return on null.
        finish(Result::Refused, QStringLiteral("%1 is no https address").arg(shown(url)),
               kNotSafeText);
        return nullptr;
    }
    QNetworkRequest request(url);
    // An https address that redirects to plain HTTP fails the transfer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // When given, caCertificates_ takes the place of the default CA list for this request.
    if (!caCertificates_.isEmpty())
        tls.setCaCertificates(caCertificates_);
    request.setSslConfiguration(tls);
    QNetworkReply *reply = network_->get(request);
    // Header and redirect metadata count as activity too, so a slow server that is still sending
    // headers is not taken as stalled.
    stallTimer_->start(stallTimeout_);
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this] { stallTimer_->start(stallTimeout_); });
    return reply;
}

// Needs reply_ set. The abort's own error would read as a plain cancellation; failure_ makes
// finishFailedTransfer report this cause instead.
void TauAutoUpgrader::abandon(Result result, const QString &detail, const QString &message) {
    failure_ = std::make_unique<Failure>(Failure{result, detail, message});
    // The reply's finished signal follows and reports the failure.
    reply_->abort();
}

void TauAutoUpgrader::finishFailedTransfer(QNetworkReply *reply, Result missing,
                                           const QString &what) {
    // A failure recorded by abandon wins over whatever error the aborted reply carries.
    if (failure_) {
        const Failure failure = *failure_;
        finish(failure.result, failure.detail, failure.message);
        return;
    }
    const QString detail = QStringLiteral("%1: %2").arg(what, reply->errorString());
    // Only insecure redirects, unknown protocols and TLS handshake failures become Refused; 404
    // and 410 become the missing result passed in; anything else counts as a lost connection.
    switch (reply->error()) {
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProtocolUnknownError:
        finish(Result::Refused, detail, kNotSafeText);
        break;
    case QNetworkReply::SslHandshakeFailedError:
        finish(Result::Refused, detail, kUntrustedText);
        break;
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentGoneError:
        // missing picks the text: NoInfoFile for the information file, LostFile for the program
        // file.
        finish(missing, detail,
               missing == Result::NoInfoFile
                   ? QStringLiteral("升级服务器上没有找到升级信息文件，请稍后再试。")
                   : QStringLiteral("升级服务器上没有找到新版本的程序文件，请稍后再试。"));
        break;
    default:
        finish(Result::ConnectionLost, detail, kConnLostText);
    }
}

void TauAutoUpgrader::infoArrived() {
    // Clearing reply_ first ends isChecking(), so a finish that leads to a new CheckUpdate can
    // start one; the reply is deleted later because its own signal is running.
    QNetworkReply *reply = std::exchange(reply_, nullptr);
    reply->deleteLater();
    stallTimer_->stop();
    deadlineTimer_->stop();
    if (reply->error() != QNetworkReply::NoError || failure_) {
        finishFailedTransfer(reply, Result::NoInfoFile, QStringLiteral("information file"));
        return;
    }
    tvx::upgrade::UpdateInfo info;
    try {
        // The reply's url is the final one after any redirects; any UpdateInfoError ends the check
        // as Refused.
        info = tvx::upgrade::parseUpdateInfo(reply->readAll(), publicKey_, reply->url());
    } catch (const tvx::upgrade::UpdateInfoError &e) {
        finish(Result::Refused, QString::fromStdString(e.what()), kNotVerifiedText);
        return;
    }
    if (info.platform != platform_) {
        finish(
            Result::Refused,
            QStringLiteral("the program file is for %1, this is %2").arg(info.platform, platform_),
            QStringLiteral("升级服务器上的新版本不适用于本机的系统（%1），已取消升级，"
                           "软件没有任何改动。")
                .arg(platform_));
        return;
    }
    // The signed number: an older signed file replayed by someone is no upgrade.
    if (tvx::upgrade::compareVersions(info.version, versionNumber_) <= 0) {
        finish(Result::NoUpdate,
               QStringLiteral("the newest version is %1, this is %2")
                   .arg(info.version, versionNumber_),
               QStringLiteral("当前已是最新版本，没有可用的更新。"));
        return;
    }
    beginUpgrade(info);
}

void TauAutoUpgrader::beginUpgrade(const tvx::upgrade::UpdateInfo &info) {
    // Before anything stops for the upgrade: a folder we cannot write ends it here.
    try {
        // Opening the replacement file first ends an upgrade into an unwritable folder before
        // OnBeginUpgrade is emitted or anything else stops.
        replacement_ = std::make_unique<tvx::upgrade::ReplacementFile>(programFile_);
    } catch (const tvx::upgrade::ReplacementError &e) {
        finish(Result::FolderNotWritable, QString::fromStdString(e.what()),
               QStringLiteral("软件所在的文件夹“%1”没有写入权限，不能在线升级，软件没有任何改动。"
                              "请用有权限的账户或系统的软件包管理器更新本软件。")
                   .arg(QFileInfo(programFile_).absolutePath()));
        return;
    }
    bool canUpgrade = true;
    // canUpgrade goes to receivers by reference, so a receiver can decline the upgrade by setting
    // it false; with no receiver clearing it the upgrade goes on.
    emit OnBeginUpgrade(this, upgradeMsg_, {shown(info.url)}, canUpgrade);
    if (!canUpgrade) {
        // No message: a declined upgrade is not shown, and finish prints "update check: the
        // upgrade was declined" to stderr instead.
        finish(Result::Cancelled, QStringLiteral("the upgrade was declined"));
        return;
    }
    // From here on even an automatic check reports its messages, and the deadline timer reports a
    // slow download rather than a slow information file.
    begun_ = true;
    info_ = std::make_unique<tvx::upgrade::UpdateInfo>(info);
    digest_ = std::make_unique<tvx::upgrade::Sha256>();
    received_ = 0;
    if (!(reply_ = get(info.url)))
        return;
    deadlineTimer_->start(downloadDeadline_);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        // A Content-Length above the signed size is refused at once; a smaller or missing one is
        // left to the exact byte count in programArrived.
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > info_->size)
            abandon(Result::Refused,
                    QStringLiteral("the server announces %1 bytes, the information file %2")
                        .arg(length.toLongLong())
                        .arg(info_->size),
                    kNotVerifiedText);
    });
    connect(reply_, &QNetworkReply::readyRead, this, &TauAutoUpgrader::programData);
    connect(reply_, &QNetworkReply::finished, this, &TauAutoUpgrader::programArrived);
}

// Chunks are counted, written and hashed in arrival order. With a signed size of 1000, chunks of
// 600 and 500 bytes bring received_ to 1100, and the second chunk is abandoned before it is
// written.
void TauAutoUpgrader::programData() {
    stallTimer_->start(stallTimeout_);
    const QByteArray data = reply_->readAll();
    received_ += data.size();
    if (received_ > info_->size) {
        abandon(Result::Refused,
                QStringLiteral("more than the %1 bytes of the information file arrived")
                    .arg(info_->size),
                kNotVerifiedText);
        return;
    }
    try {
        // A write failure is recorded through abandon, so the reply's finished signal reports
        // InstallFailed.
        replacement_->write(data.constData(), data.size());
    } catch (const tvx::upgrade::ReplacementError &e) {
        abandon(Result::InstallFailed, QString::fromStdString(e.what()),
                QStringLiteral("新版本无法写入软件所在的文件夹，软件没有任何改动：%1")
                    .arg(QString::fromStdString(e.what())));
        return;
    }
    digest_->add(data.constData(), data.size());
}

void TauAutoUpgrader::programArrived() {
    QNetworkReply *reply = std::exchange(reply_, nullptr);
    reply->deleteLater();
    stallTimer_->stop();
    deadlineTimer_->stop();
    if (reply->error() != QNetworkReply::NoError || failure_) {
        finishFailedTransfer(reply, Result::LostFile, QStringLiteral("program file"));
        return;
    }
    // Catches a transfer that ended early: 900 of 1000 bytes fails here even without a network
    // error.
    if (received_ != info_->size) {
        finish(Result::Refused,
               QStringLiteral("%1 of the %2 bytes arrived").arg(received_).arg(info_->size),
               kNotVerifiedText);
        return;
    }
    if (digest_->result() != info_->sha256) {
        finish(Result::Refused,
               QStringLiteral("the program file's SHA-256 digest differs from the signed one"),
               kNotVerifiedText);
        return;
    }
    try {
        // Sealing follows the digest check, and startNewProgram runs only a sealed file.
        replacement_->seal(info_->size, info_->sha256);
    } catch (const tvx::upgrade::ReplacementError &e) {
        finish(Result::InstallFailed, QString::fromStdString(e.what()),
               QStringLiteral("新版本安装失败，软件没有任何改动：%1")
                   .arg(QString::fromStdString(e.what())));
        return;
    }
    startNewProgram();
}

void TauAutoUpgrader::startNewProgram() {
    // A build for another system, a missing library or a broken file shows
    // here, while the running program is still in place.
    answer_.clear();
    // The new file is run with no input, so a program that waits on stdin meets its end instead of
    // the answer timer.
    newProgram_ = new QProcess(this);
    newProgram_->setProgram(replacement_->path());
    newProgram_->setArguments({QStringLiteral("--version")});
    newProgram_->setStandardInputFile(QProcess::nullDevice());
    // The loader's complaints show in the detail.
    newProgram_->setProcessChannelMode(QProcess::MergedChannels);
    connect(newProgram_, &QProcess::readyReadStandardOutput, this, [this] {
        answer_ += newProgram_->readAllStandardOutput();
        // The !failure_ guard makes a flood of output call stopNewProgram once, not once per
        // chunk.
        if (answer_.size() > kMaxVersionAnswer && !failure_)
            stopNewProgram(Result::DoesNotRun,
                           QStringLiteral("the new program said more than %1 bytes to --version")
                               .arg(kMaxVersionAnswer));
    });
    connect(newProgram_, &QProcess::finished, this, &TauAutoUpgrader::newProgramAnswered);
    connect(newProgram_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A program that started ends with finished(); one that did not, here.
        if (error != QProcess::FailedToStart)
            return;
        failure_ = std::make_unique<Failure>(Failure{
            Result::DoesNotRun,
            QStringLiteral("cannot start the new program: %1").arg(newProgram_->errorString()),
            kDoesNotRunText});
        newProgramAnswered();
    });
    // Started before start() so the bound covers the launch as well as the answer.
    answerTimer_->start(versionAnswerTimeout_);
    newProgram_->start();
}

void TauAutoUpgrader::stopNewProgram(Result result, const QString &detail) {
    answerTimer_->stop();
    // Needs newProgram_ set; the answer timer is stopped so it cannot record a second failure over
    // this one.
    failure_ = std::make_unique<Failure>(Failure{result, detail, kDoesNotRunText});
    // Its finished signal follows and reports the failure.
    newProgram_->kill();
}

void TauAutoUpgrader::newProgramAnswered() {
    // Clearing newProgram_ ends isChecking(); the process is deleted later because its signal is
    // running.
    QProcess *program = std::exchange(newProgram_, nullptr);
    program->deleteLater();
    answerTimer_->stop();
    if (failure_) {
        const Failure failure = *failure_;
        finish(failure.result, failure.detail, failure.message);
        return;
    }
    // Output not yet read by readyReadStandardOutput is collected after the process has ended.
    answer_ += program->readAllStandardOutput();
    // "tvxrec 1.3": the signed version is the first line's last word.
    const QString firstLine = QString::fromUtf8(answer_).section(QLatin1Char('\n'), 0, 0).trimmed();
    // For the answer "tvxrec 1.4" the last word is "1.4", which must equal the signed version; a
    // crash, a nonzero exit code or another version all end as DoesNotRun.
    if (program->exitStatus() != QProcess::NormalExit || program->exitCode() != 0 ||
        firstLine.section(QLatin1Char(' '), -1) != info_->version) {
        finish(Result::DoesNotRun,
               QStringLiteral("the new program answered \"%1\" to --version and %2, not version %3")
                   .arg(firstLine,
                        program->exitStatus() == QProcess::NormalExit
                            ? QStringLiteral("exit code %1").arg(program->exitCode())
                            : QStringLiteral("crashed"),
                        info_->version),
               kDoesNotRunText);
        return;
    }
    try {
        // The running program's file is replaced only here, after the new file ran and named the
        // signed version.
        replacement_->commit();
    } catch (const tvx::upgrade::ReplacementError &e) {
        finish(Result::InstallFailed, QString::fromStdString(e.what()),
               QStringLiteral("新版本安装失败，软件没有任何改动：%1")
                   .arg(QString::fromStdString(e.what())));
        return;
    }
    // installed_ lets restartInstalled act; CheckFinished is emitted by finish before
    // OnEndUpgrade.
    installed_ = true;
    finish(Result::Installed, QStringLiteral("version %1 installed").arg(info_->version));
    emit OnEndUpgrade(this);
}

void TauAutoUpgrader::finish(Result result, const QString &given, const QString &message) {
    // Qt's transfer errors name the address as it was given, password included.
    QString detail = given;
    for (const QUrl &url : {infoFileUrl_, info_ ? info_->url : QUrl()}) {
        if (url.userInfo().isEmpty())
            continue;
        for (const QString &form :
             {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
            detail.replace(form, shown(url));
    }
    // Only an installed upgrade keeps its replacement, for restartInstalled to use; every other
    // result releases it.
    if (result != Result::Installed)
        replacement_.reset();
    TMessages kind;
    switch (result) {
    case Result::NoUpdate:
        kind = mNoUpdateAvailable;
        break;
    case Result::ConnectionLost:
        kind = mConnLost;
        break;
    case Result::NoInfoFile:
        kind = mNoInfoFile;
        break;
    case Result::LostFile:
        kind = mLostFile;
        break;
    default:
        break;
    }
    // A message is shown for manual checks, and for automatic ones once the download has begun; a
    // result with a message class also needs that class in showMessages_. An automatic NoUpdate is
    // neither shown nor printed.
    const bool reported = (!automatic_ || begun_) && !message.isEmpty() &&
                          (kind == TMessages() || (showMessages_ & kind));
    // Emitted for every result, before any message is shown.
    emit CheckFinished(result, detail);
    if (reported) {
        emit OnShowMessage(this, message);
    } else if (result != Result::NoUpdate && result != Result::Installed &&
               result != Result::PackageManaged && result != Result::TurnedOff) {
        // An automatic check that loses its connection lands here, with its detail already free of
        // passwords.
        std::fprintf(stderr, "update check: %s\n", qUtf8Printable(detail));
        std::fflush(stderr);
    }
}

bool TauAutoUpgrader::restartInstalled(tvx::system::SingleInstance &instance, QString *error) {
    // Nothing installed is no failure: the caller goes on with the running program.
    if (!installed_)
        return true;
    // Destroyed at the end: the replaced file goes once the new program runs.
    const std::unique_ptr<tvx::upgrade::ReplacementFile> replacement = std::move(replacement_);
    // Released before the start so the new program can take the lock and the command socket.
    instance.release();
    if (QProcess::startDetached(programFile_, {}))
        return true;
    // Cleared so a second call does not start or restore again; error must be non-null on this
    // path.
    installed_ = false;
    try {
        replacement->restore();
        *error = QStringLiteral("cannot start the new version %1; the previous version is back "
                                "in its place")
                     .arg(programFile_);
    } catch (const tvx::upgrade::ReplacementError &e) {
        *error = QStringLiteral("cannot start the new version %1, and the previous version "
                                "cannot be put back: %2")
                     .arg(programFile_, QString::fromStdString(e.what()));
    }
    return false;
}

// Static, so it needs no upgrader object; the work is ReplacementFile's.
QStringList TauAutoUpgrader::RemoveLeftovers(const QString &programFile) {
    return tvx::upgrade::ReplacementFile::removeLeftovers(programFile);
}
