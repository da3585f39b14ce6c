/*
 * Offers a tray icon that is created on first show, drawn as a red dot, with a menu of one action.
 * Both that action and any activation of the icon other than a context click emit stopRequested().
 * The menu lives as long as the object; the icon, once made, is only shown or hidden.
 */
#include "recordingtray.h"

#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tvx::system {

namespace {

// A red dot: what a recording looks like in every tray.
QIcon recordingIcon() {
    // A 52-pixel disc inset by 6 on a 64×64 transparent pixmap; the 4-pixel white ring reaches
    // from 4 to 60, so it stays inside the pixmap.
    QPixmap dot(64, 64);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(QColor(220, 30, 30));
    painter.drawEllipse(QRectF(6, 6, 52, 52));
    return QIcon(dot);
}

} // namespace

RecordingTray::RecordingTray(QObject *parent) : QObject(parent) {
    stop_ = menu_.addAction(QStringLiteral("停止录制"));
    stop_->setObjectName(QStringLiteral("stopAction"));
    connect(stop_, &QAction::triggered, this, &RecordingTray::stopRequested);
}

RecordingTray::~RecordingTray() = default;

void RecordingTray::show() {
    // Without a tray, show() does nothing, and isShown() stays false.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>(recordingIcon());
        icon_->setToolTip(QStringLiteral("正在录屏"));
        icon_->setContextMenu(&menu_);
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // The context menu's own click only opens the menu.
                    if (reason != QSystemTrayIcon::Context)
                        emit stopRequested();
                });
    }
    icon_->show();
}

void RecordingTray::hide() {
    if (icon_)
        icon_->hide();
}

bool RecordingTray::isShown() const {
    return icon_ && icon_->isVisible();
}

} // namespace tvx::system
