/*
 * Lists the files of one folder that match the mask. setMask and setDirectory store their value
 * and re-read the folder through Update. Full paths are rebuilt from the folder and the shown
 * name. Right-clicks are kept from selecting, and left double-clicks are reported.
 */
#include "filelistbox.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>

TFileListBox::TFileListBox(QWidget *parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TFileListBox::setMask(const QString &mask) {
    mask_ = mask;
    Update();
}

void TFileListBox::setDirectory(const QString &path) {
    directory_ = path;
    Update();
}

void TFileListBox::Update() {
    clear();
    if (directory_.isEmpty())
        return;
    QDir dir(directory_);
    // A mask made only of ";" gives no patterns, and QDir then lists every file.
    dir.setNameFilters(mask_.split(';', Qt::SkipEmptyParts));
    // No QDir::Hidden and no QDir::CaseSensitive: hidden files stay out and the
    // patterns match without regard to case.
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &info : dir.entryInfoList()) {
        if (info.isFile())
            addItem(info.fileName());
    }
}

QString TFileListBox::filePath(int row) const {
    const QListWidgetItem *line = item(row);
    // Gives "" for a row with no item or when no folder is set.
    if (!line || directory_.isEmpty())
        return QString();
    return QDir(directory_).filePath(line->text());
}

QString TFileListBox::FileName() const {
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? QString() : filePath(row(selected.first()));
}

void TFileListBox::mousePressEvent(QMouseEvent *event) {
    // A right-click only opens the menu; it selects nothing.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TFileListBox::contextMenuEvent(QContextMenuEvent *event) {
    if (!popupMenu_) {
        // With no menu, or once the QPointer sees it deleted, the default handling runs.
        QListWidget::contextMenuEvent(event);
        return;
    }
    popupMenu_->popup(event->globalPos());
    event->accept();
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent *event) {
    QListWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit FileListBoxDblClick();
}
