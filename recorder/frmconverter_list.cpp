// The recordings list: playing, opening the folder, renaming, deleting and
// converting the files of the recordings folder.
#include "frmconverter.h"

#include "fileactions.h"
#include "filelistbox.h"
#include "formmax.h"
#include "installfolder.h"
#include "messages.h"
#include "popupmenu.h"
#include "shell.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>

namespace tvx::recorder {

namespace {

// A file that a running conversion reads or writes is neither renamed nor
// deleted, and no file is renamed onto the name a conversion will write.
tvx::player::FileInUse heldByConversion(const TfrmConverter &window) {
    return [&window](const QString &file) { return window.conversionHoldsFile(file); };
}

} // namespace

void TfrmConverter::setupRecordingsList() {
    FileListBox1->setToolTip(
        QStringLiteral("双击播放，按鼠标右键打开视频所在的文件夹或者对录制的视频文件操作。"));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    tvx::player::fillPopupMenu(*PopupMenu2,
                               {{"N4", QStringLiteral("播放"), [this] { N4Click(); }},
                                {"N10", QStringLiteral("打开文件夹"), [this] { N10Click(); }},
                                {"N13", QStringLiteral("重命名"), [this] { N13Click(); }},
                                {"N6", QStringLiteral("删除"), [this] { N6Click(); }},
                                {"N8", QStringLiteral("全部删除"), [this] { N8Click(); }},
                                {"MP41", QStringLiteral("ASF格式转MP4"), [this] { MP41Click(); }},
                                {"N2", QStringLiteral("刷新"), [this] { N2Click(); }}});
    FileListBox1->setPopupMenu(PopupMenu2);
    connect(FileListBox1, &TFileListBox::FileListBoxDblClick, this,
            &TfrmConverter::FileListBox1DblClick);
}

void TfrmConverter::FileListBox1DblClick() {
    tvx::player::TFormMAX::play(this, tvx::player::TFormMAX::Program::Recorder,
                                FileListBox1->FileName(), true);
}

void TfrmConverter::N4Click() {
    tvx::player::TFormMAX::play(this, tvx::player::TFormMAX::Program::Recorder,
                                FileListBox1->FileName(), false);
}

void TfrmConverter::closePlayerWindow() {
    // Hidden, a player would go on playing into the recording's sound; brought
    // back, it would cover the main window, where the new recording shows.
    if (tvx::player::FormMAX)
        tvx::player::FormMAX->Button9Click();
}

void TfrmConverter::N10Click() {
    tvx::system::shellOpen(tvx::system::recordingsFolder());
}

void TfrmConverter::N13Click() {
    const QString path = FileListBox1->FileName();
    const QString proposed = tvx::player::proposedName(path);
    bool ok = false;
    const QString answer =
        QInputDialog::getText(this, QStringLiteral("文件重命名"), QStringLiteral("新文件名:"),
                              QLineEdit::Normal, proposed, &ok);
    // The proposal drops what follows the first dot, so renaming to it on
    // Cancel would change a name with several dots.
    if (!ok)
        return;
    if (tvx::player::newNameTooLong(path, answer)) {
        tvx::system::showPlainMessageBox(this, tvx::player::kNameTooLongText);
        return;
    }
    if (!tvx::player::renameKeepingExtension(path, answer, heldByConversion(*this)))
        tvx::system::showPlainMessageBox(this, tvx::player::kRenameFailedText);
    FileListBox1->Update();
}

void TfrmConverter::N6Click() {
    tvx::player::deleteSelectedFile(*FileListBox1, heldByConversion(*this));
}

void TfrmConverter::N8Click() {
    tvx::player::deleteAllFiles(*FileListBox1, heldByConversion(*this));
}

void TfrmConverter::MP41Click() {
    const QString path = FileListBox1->FileName();
    if (!path.contains(QLatin1String(".asf"))) {
        tvx::system::showPlainMessageBox(this, QStringLiteral("请选择asf文件!"));
        return;
    }
    // An existing backup stays as it is; the conversion goes on either way.
    tvx::player::copyWithoutReplacing(path,
                                      tvx::system::recordingsFolder() + QLatin1Char('/') +
                                          tvx::player::backupName(QFileInfo(path).fileName()));
    convertFile(path);
}

void TfrmConverter::N2Click() {
    FileListBox1->Update();
}

} // namespace tvx::recorder
