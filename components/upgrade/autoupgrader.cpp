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
#include <utility>

namespace {

// An information file is a few lines; anything longer is not one.
constexpr qint64 kMaxInfoFileSize = 64 * 1024;
// Enough for a site that moves its files once or twice, and no loop.
constexpr int kMaxRedirects = 5;

const QString kNotSafeText =
    QStringLiteral("升级地址不是安全的 HTTPS 地址，已取消升级，软件没有任何改动。");
const QString kUntrustedText =
    QStringLiteral("无法验证升级服务器的身份（证书不受信任或与网址不符），"
                   "已取消升级，软件没有任何改动。");
const QString kNotVerifiedText =
    QStringLiteral("升级文件没有通过安全校验，已取消升级，软件没有任何改动。");
const QString kConnLostText = QStringLiteral("无法连接升级服务器，请检查网络连接后再试。");

} // namespace

TauAutoUpgrader::TauAutoUpgrader(QObject *parent)
    : QObject(parent), programFile_(QCoreApplication::applicationFilePath()),
      network_(new QNetworkAccessManager(this)), autoTimer_(new QTimer(this)),
      stallTimer_(new QTimer(this)) {
    sinceCreation_.start();
    autoTimer_->setSingleShot(true);
    connect(autoTimer_, &QTimer::timeout, this, [this] { CheckUpdate(true); });
    stallTimer_->setSingleShot(true);
    connect(stallTimer_, &QTimer::timeout, this, [this] {
        abandon(Result::ConnectionLost,
                QStringLiteral("nothing arrived for %1 ms").arg(stallTimeout_),
                QStringLiteral("升级服务器长时间没有响应，下载已中断，软件没有任何改动。"));
    });
}

TauAutoUpgrader::~TauAutoUpgrader() {
    if (reply_) {
        // The reply's end must not reach a half-destroyed object.
        reply_->disconnect(this);
        reply_->abort();
    }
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
    const qint64 left = autoCheckDelay_ - sinceCreation_.elapsed();
    autoTimer_->start(static_cast<int>(std::max<qint64>(0, left)));
}

bool TauAutoUpgrader::isChecking() const {
    return reply_ != nullptr;
}

void TauAutoUpgrader::CheckUpdate(bool automatic) {
    if (isChecking()) {
        automatic_ = automatic_ && automatic;
        return;
    }
    automatic_ = automatic;
    begun_ = false;
    failure_.reset();
    info_.reset();
    if (!(reply_ = get(infoFileUrl_)))
        return;
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        stallTimer_->start(stallTimeout_);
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
        finish(Result::Refused, QStringLiteral("%1 is no https address").arg(url.toString()),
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
    if (!caCertificates_.isEmpty())
        tls.setCaCertificates(caCertificates_);
    request.setSslConfiguration(tls);
    QNetworkReply *reply = network_->get(request);
    stallTimer_->start(stallTimeout_);
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this] { stallTimer_->start(stallTimeout_); });
    return reply;
}

void TauAutoUpgrader::abandon(Result result, const QString &detail, const QString &message) {
    failure_ = std::make_unique<Failure>(Failure{result, detail, message});
    // The reply's finished signal follows and reports the failure.
    reply_->abort();
}

void TauAutoUpgrader::finishFailedTransfer(QNetworkReply *reply, Result missing,
                                           const QString &what) {
    if (failure_) {
        const Failure failure = *failure_;
        finish(failure.result, failure.detail, failure.message);
        return;
    }
    const QString detail = QStringLiteral("%1: %2").arg(what, reply->errorString());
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
    QNetworkReply *reply = std::exchange(reply_, nullptr);
    reply->deleteLater();
    stallTimer_->stop();
    if (reply->error() != QNetworkReply::NoError || failure_) {
        finishFailedTransfer(reply, Result::NoInfoFile, QStringLiteral("information file"));
        return;
    }
    UpdateInfo info;
    try {
        info = parseUpdateInfo(reply->readAll(), publicKey_, reply->url());
    } catch (const UpdateInfoError &e) {
        finish(Result::Refused, QString::fromStdString(e.what()), kNotVerifiedText);
        return;
    }
    // The signed number: an older signed file replayed by someone is no upgrade.
    if (compareVersions(info.version, versionNumber_) <= 0) {
        finish(Result::NoUpdate,
               QStringLiteral("the newest version is %1, this is %2")
                   .arg(info.version, versionNumber_),
               QStringLiteral("当前已是最新版本，没有可用的更新。"));
        return;
    }
    beginUpgrade(info);
}

void TauAutoUpgrader::beginUpgrade(const UpdateInfo &info) {
    // Before anything stops for the upgrade: a folder we cannot write ends it here.
    const QString notReplaceable =
        QStringLiteral("软件所在的文件夹“%1”没有写入权限，不能在线升级，软件没有任何改动。"
                       "请用有权限的账户或系统的软件包管理器更新本软件。")
            .arg(QFileInfo(programFile_).absolutePath());
    if (packageManaged_) {
        finish(Result::FolderNotWritable,
               QStringLiteral("the program was installed by the package manager"), notReplaceable);
        return;
    }
    try {
        replacement_ = std::make_unique<ReplacementFile>(programFile_);
    } catch (const ReplacementError &e) {
        finish(Result::FolderNotWritable, QString::fromStdString(e.what()), notReplaceable);
        return;
    }
    bool canUpgrade = true;
    emit OnBeginUpgrade(this, upgradeMsg_, {info.url.toString()}, canUpgrade);
    if (!canUpgrade) {
        replacement_.reset();
        finish(Result::Cancelled, QStringLiteral("the upgrade was declined"));
        return;
    }
    begun_ = true;
    info_ = std::make_unique<UpdateInfo>(info);
    digest_ = std::make_unique<Sha256>();
    received_ = 0;
    if (!(reply_ = get(info.url))) {
        replacement_.reset();
        return;
    }
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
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
        replacement_->write(data.constData(), data.size());
    } catch (const ReplacementError &e) {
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
    // Whatever happens below, a file that is not committed is removed.
    const std::unique_ptr<ReplacementFile> replacement = std::move(replacement_);
    if (reply->error() != QNetworkReply::NoError || failure_) {
        finishFailedTransfer(reply, Result::LostFile, QStringLiteral("program file"));
        return;
    }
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
        replacement->commit(info_->size, info_->sha256);
    } catch (const ReplacementError &e) {
        finish(Result::InstallFailed, QString::fromStdString(e.what()),
               QStringLiteral("新版本安装失败，软件没有任何改动：%1")
                   .arg(QString::fromStdString(e.what())));
        return;
    }
    installed_ = true;
    finish(Result::Installed, QStringLiteral("version %1 installed").arg(info_->version));
    emit OnEndUpgrade(this);
}

void TauAutoUpgrader::finish(Result result, const QString &detail, const QString &message) {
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
    const bool reported = (!automatic_ || begun_) && !message.isEmpty() &&
                          (kind == TMessages() || (showMessages_ & kind));
    emit CheckFinished(result, detail);
    if (reported) {
        emit OnShowMessage(this, message);
    } else if (result != Result::NoUpdate && result != Result::Installed) {
        std::fprintf(stderr, "update check: %s\n", qUtf8Printable(detail));
        std::fflush(stderr);
    }
}

bool TauAutoUpgrader::restartInstalled(SingleInstance &instance, QString *error) const {
    if (!installed_)
        return true;
    instance.release();
    if (QProcess::startDetached(programFile_, {}))
        return true;
    *error = QStringLiteral("cannot start %1").arg(programFile_);
    return false;
}
