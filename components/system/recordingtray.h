#pragma once

#include <QMenu>
#include <QObject>

#include <memory>

class QAction;
class QSystemTrayIcon;

namespace tvx::system {

// A way to stop a recording while every window is hidden and no stop key
// reaches us (a Wayland desktop): an icon in the desktop's tray whose menu
// item "停止录制", or a click on the icon, asks for the stop. Where the desktop
// shows no tray icons nothing is created. UI thread only.
class RecordingTray : public QObject {
    Q_OBJECT
public:
    explicit RecordingTray(QObject *parent = nullptr);
    ~RecordingTray() override;

    // For the time of a recording.
    void show();
    void hide();
    // True from show() to hide() where the desktop has a tray.
    bool isShown() const;
    // The menu's "停止录制".
    QAction *stopAction() const { return stop_; }

signals:
    void stopRequested();

private:
    QMenu menu_;
    QAction *stop_ = nullptr;
    // Created on the first show where a tray exists; after the menu, so that it
    // goes before the menu it refers to.
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace tvx::system
