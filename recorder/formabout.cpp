/*
 * Builds the fixed-size about dialog from absolutely placed children: two centred bold title
 * lines, a flat underlined button that shows the web address, the contact lines and the upgrade
 * button. The web button hands the site to the desktop's opener, and the upgrade button calls
 * CheckUpdate on the upgrader given at construction. The dialog keeps that pointer without owning
 * it. Every show moves the dialog to the centre of a screen.
 */
#include "formabout.h"

#include "autoupgrader.h"
#include "buildsettings.h"
#include "shell.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace tvx::recorder {

namespace {

constexpr int kClientWidth = 605;
constexpr int kClientHeight = 461;

// Spans the whole client width, 30 pixels tall, so centred text sits in the middle of the dialog.
QLabel *titleLabel(const QString &text, const char *name, int top, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // The application's style sheet sets fonts; only a style sheet overrides it.
    label->setStyleSheet(
        QStringLiteral("font-family: Tahoma; font-weight: bold; font-size: 16px;"));
    label->setGeometry(0, top, kClientWidth, 30);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

TFormAbout::TFormAbout(TauAutoUpgrader *upgrader, QWidget *owner)
    : QDialog(owner), upgrader_(upgrader) {
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("about"));
    setFixedSize(kClientWidth, kClientHeight);
    setWindowModality(Qt::ApplicationModal);

    Label1 = titleLabel(QStringLiteral("Quorilo"), "Label1", 60, this);
    Label2 = titleLabel(QStringLiteral("ver 1.1"), "Label2", 100, this);

    Label3 = new QPushButton(
        QStringLiteral("网站 : %1").arg(QString::fromUtf8(buildsettings::kWebAddress)), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setFlat(true);
    Label3->setProperty("flat", true);
    // The hand cursor and underline make the flat button read as a link.
    Label3->setCursor(Qt::PointingHandCursor);
    QFont underlined = Label3->font();
    underlined.setUnderline(true);
    Label3->setFont(underlined);
    Label3->setGeometry(0, 170, kClientWidth, 28);
    connect(Label3, &QPushButton::clicked, this, &TFormAbout::Label3Click);

    Label4 = new QLabel(QString::fromUtf8(buildsettings::kContactLines), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label4->setGeometry(0, 220, kClientWidth, 140);

    bsSkinButton1 = new QPushButton(QStringLiteral("在线升级"), this);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    // (605 - 120) / 2 = 242 centres the 120-pixel button.
    bsSkinButton1->setGeometry((kClientWidth - 120) / 2, 380, 120, 32);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TFormAbout::bsSkinButton1Click);
}

// Runs on every show, so a dialog moved away is centred again when it is next shown.
void TFormAbout::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Centred on the screen, not over the owner.
    if (const QScreen *screen =
            parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TFormAbout::Label3Click() {
    // A page that cannot be opened is the desktop's to report.
    tvx::system::shellOpen(QString::fromUtf8(buildsettings::kWebSite));
}

// Only starts the check; any reply comes through the upgrader.
void TFormAbout::bsSkinButton1Click() {
    upgrader_->CheckUpdate();
}

} // namespace tvx::recorder
