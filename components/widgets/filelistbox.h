#pragma once

#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QString>

// A list of the files in one folder whose names match a mask of wildcard
// patterns separated by ";" ("*.asf;*.avi;*.mp4"), matched without regard to
// case. Only regular, non-hidden files; sorted by name; one selection at most.
// The list is a view: it changes only when Update() re-reads the folder.
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFileListBox(QWidget *parent = nullptr);

    QString Mask() const { return mask_; }
    void setMask(const QString &mask);
    QString Directory() const { return directory_; }
    // Points the list at a folder and reads it; an empty path empties the list.
    void setDirectory(const QString &path);
    // Re-reads the folder; the selection is lost.
    void Update();

    // Full path of the selected file, "" when nothing is selected.
    QString FileName() const;
    // Full path of the file shown on a line.
    QString filePath(int row) const;

    // The pop-up menu that a right-click opens; the click leaves the selection
    // as it is, so the menu's actions work on the file selected before.
    QMenu *PopupMenu() const { return popupMenu_; }
    void setPopupMenu(QMenu *menu) { popupMenu_ = menu; }

signals:
    void FileListBoxDblClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QPointer<QMenu> popupMenu_;
    QString directory_;
    QString mask_ = QStringLiteral("*.*");
};
