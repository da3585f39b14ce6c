// The about window, the help links, the format box and the upgrade component.
#include "frmconverter.h"

#include "autoupgrader.h"
#include "buildsettings.h"
#include "formabout.h"
#include "installfolder.h"
#include "messages.h"
#include "programversion.h"
#include "shell.h"
#include "videograbber.h"

#include <QPushButton>

namespace tvx::recorder {

namespace {

// TVX_UPDATE_INFO_URL, read at start-up: unset or empty for the built-in
// address, "off" in any case for no online upgrade here (no address), any
// other value for the information file's address, which the component refuses
// unless https.
QUrl updateInfoUrl() {
    const QString value = qEnvironmentVariable("TVX_UPDATE_INFO_URL");
    if (value.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        return {};
    return QUrl(value.isEmpty() ? QString::fromUtf8(buildsettings::kUpdateInfoUrl) : value);
}

} // namespace

void TfrmConverter::setupHelp() {
    connect(bsSkinSpeedButton5, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton5Click);
    // Both links open the same page.
    connect(bsSkinSpeedButton4, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton4Click);
    connect(bsSkinSpeedButton7, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton4Click);
    connect(bsSkinSpeedButton6, &QPushButton::clicked, this,
            &TfrmConverter::bsSkinSpeedButton6Click);

    Auto0 = new TauAutoUpgrader(this);
    Auto0->setObjectName(QStringLiteral("Auto0"));
    Auto0->setInfoFileURL(updateInfoUrl());
    Auto0->setPlatform(QString::fromUtf8(buildsettings::kUpdatePlatform));
    Auto0->setPublicKey(QByteArray::fromHex(buildsettings::kUpdatePublicKey));
    Auto0->setVersionNumber(QString::fromLatin1(kRecorderVersion));
    Auto0->setPackageManaged(tvx::system::isSystemInstallation());
    Auto0->setUpgradeMsg(QStringLiteral("新版本更新。。。"));
    Auto0->setShowMessages(TauAutoUpgrader::mConnLost | TauAutoUpgrader::mLostFile |
                           TauAutoUpgrader::mNoInfoFile | TauAutoUpgrader::mNoUpdateAvailable);
    connect(Auto0, &TauAutoUpgrader::OnBeginUpgrade, this, &TfrmConverter::Auto0BeginUpgrade);
    connect(Auto0, &TauAutoUpgrader::OnEndUpgrade, this, &TfrmConverter::Auto0EndUpgrade);
    connect(Auto0, &TauAutoUpgrader::OnShowMessage, this, [this](QObject *, const QString &text) {
        // A check asked for in the about window answers there.
        QWidget *asked =
            FormAbout && FormAbout->isVisible() ? static_cast<QWidget *>(FormAbout) : this;
        tvx::system::showMessageBox(asked, text);
    });
    connect(Auto0, &TauAutoUpgrader::CheckFinished, this, [this](TauAutoUpgrader::Result result) {
        // An upgrade that ended without installing leaves the program running as before.
        if (result != TauAutoUpgrader::Result::Installed)
            upgradeBegun_ = false;
    });
    Auto0->setAutoCheckDelay(10000);
    Auto0->setAutoCheck(!Auto0->InfoFileURL().isEmpty());
}

void TfrmConverter::bsSkinSpeedButton5Click() {
    if (!FormAbout)
        FormAbout = new TFormAbout(Auto0, this);
    // Application-modal without a nested event loop.
    FormAbout->show();
    FormAbout->raise();
    FormAbout->activateWindow();
}

void TfrmConverter::bsSkinSpeedButton4Click() {
    // A page that cannot be opened is the desktop's to report.
    tvx::system::shellOpen(QString::fromUtf8(buildsettings::kWebSite) +
                           QString::fromUtf8(buildsettings::kFaqPath));
}

void TfrmConverter::bsSkinSpeedButton6Click() {
    tvx::system::showMessageBox(
        this, QStringLiteral("MP4格式可以在手机和电脑上播放，ASF格式只能在电脑上播放，"
                             "ASF格式可以转成MP4格式。"));
}

void TfrmConverter::Auto0BeginUpgrade(QObject *, const QString &, const QStringList &, bool &) {
    upgradeBegun_ = true;
    // Stopped by the upgrade, not the user: that file stays as recorded,
    // however the upgrade ends.
    recordingStoppedForUpgrade_ = v1->isRecording();
    v1->stop();
}

void TfrmConverter::Auto0EndUpgrade(QObject *) {
    // The new program starts once this one has ended (see main).
    if (FormAbout)
        FormAbout->close();
    close();
}

} // namespace tvx::recorder
