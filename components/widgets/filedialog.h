#pragma once

#include <QFileDialog>

// Qt's file dialog whose listing never reads the files it lists. Qt's own
// model guesses each file's type from its first bytes, on the UI thread, and
// a file whose read waits for data (as /proc/kmsg does for root) would block
// the program for good. Here the type and the icon come from the name alone.
class TFileDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TFileDialog(QWidget *parent = nullptr, const QString &caption = QString(),
                         const QString &directory = QString(), const QString &filter = QString(),
                         Options options = {});
    // Qt makes the dialog's own widgets, and its listing, when the desktop's
    // dialog is switched off or cannot be shown: the listing is told here.
    void setVisible(bool visible) override;
};
