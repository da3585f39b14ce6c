#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TauAutoUpgrader;

namespace tvx::recorder {

// The about window: product name, version, web site, contact lines and the
// online upgrade button. The main window creates it once and keeps it.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    // The upgrade button starts a check on upgrader, the main window's Auto0.
    TFormAbout(TauAutoUpgrader *upgrader, QWidget *owner);

public slots:
    // 网站 : opens the product's web site.
    void Label3Click();
    // 在线升级: a check at once; its outcome arrives later.
    void bsSkinButton1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TauAutoUpgrader *upgrader_;
    QLabel *Label1 = nullptr;             // Quorilo
    QLabel *Label2 = nullptr;             // ver 1.1
    QPushButton *Label3 = nullptr;        // 网站 : and the address, underlined
    QLabel *Label4 = nullptr;             // contact lines
    QPushButton *bsSkinButton1 = nullptr; // 在线升级
};

} // namespace tvx::recorder
