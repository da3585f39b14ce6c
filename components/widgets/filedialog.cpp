#include "filedialog.h"

#include <QFileIconProvider>
#include <QMimeDatabase>

namespace {

// Types and icons by the file's name; folders and drives as Qt shows them.
class NameOnlyIconProvider : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo &info) const override {
        if (info.isRoot())
            return icon(Drive);
        if (info.isDir())
            return icon(Folder);
        const QIcon themed = QIcon::fromTheme(byName(info).iconName());
        return themed.isNull() ? icon(File) : themed;
    }
    QString type(const QFileInfo &info) const override {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QMimeType mime = byName(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    static QMimeType byName(const QFileInfo &info) {
        return QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    }
};

QAbstractFileIconProvider *nameOnlyIconProvider() {
    // Shared by every dialog and kept to the end: a dialog's model refers to
    // it until the dialog is gone.
    static NameOnlyIconProvider provider;
    return &provider;
}

} // namespace

TFileDialog::TFileDialog(QWidget *parent, const QString &caption, const QString &directory,
                         const QString &filter, Options options)
    : QFileDialog(parent, caption, directory, filter) {
    setOptions(options);
    setIconProvider(nameOnlyIconProvider());
}

// The listing reads what it lists from the event loop, which runs only after
// this returns.
void TFileDialog::setVisible(bool visible) {
    QFileDialog::setVisible(visible);
    if (visible && iconProvider() != nameOnlyIconProvider())
        setIconProvider(nameOnlyIconProvider());
}
