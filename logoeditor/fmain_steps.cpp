// The working panel: the three steps, the text controls and clearing.

#include "fmain.h"

#include "fontdialog.h"
#include "installfolder.h"
#include "messages.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <stdexcept>

namespace tvx::logoeditor {

namespace {
// The size step 2 gives a new text layer before auto-size fits it to its text.
constexpr int kNewTextWidth = 150;
constexpr int kNewTextHeight = 50;
} // namespace

void Tfmain::Button1Click() {
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Add picture"));
    switchAutoSizeOn();
    ImageEnView1->LayersAdd(ielkImage);
    // A cancelled or unreadable choice leaves the new layer empty; the canvas
    // tells the user why a picture could not be read.
    if (ImageEnView1->CurrentLayer().Kind == ielkImage)
        ImageEnView1->PromptForLayerPicture(ImageEnView1->LayersCurrent());
    RefreshLayerFields();
    switchAutoSizeOn();
}

void Tfmain::btnAddClick() {
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Add text"));
    switchAutoSizeOn();
    TIELayer &layer = ImageEnView1->Layers(ImageEnView1->LayersAdd(ielkText));
    layer.Width = kNewTextWidth;
    layer.Height = kNewTextHeight;
    ImageEnView1->Update();
    RefreshLayerFields();
    switchAutoSizeOn();
}

void Tfmain::btnRemoveAllClick() {
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Clear"));
    ImageEnView1->CancelTextEditing();
    ImageEnView1->LayersClear();
    RefreshLayerFields();
}

void Tfmain::btnSetTextClick() {
    const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Text"));
    TIELayer &layer = ImageEnView1->CurrentLayer();
    if (layer.Kind == ielkText && layer.Text != edtText->text())
        layer.Text = edtText->text();
    ImageEnView1->Update();
}

// Opened window-modal rather than run in a nested event loop; the font and
// colour are applied when the user confirms.
void Tfmain::btnSetFontClick() {
    const TIELayer &layer = ImageEnView1->CurrentLayer();
    if (layer.Kind != ielkText)
        return;
    const int index = ImageEnView1->LayersCurrent();
    auto *dialog = new TFontDialog(layer.Font(), layer.FontColor, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, index, dialog] {
        const TImageEnView::UserChange change(ImageEnView1, QStringLiteral("Font"));
        TIELayer &edited = ImageEnView1->Layers(index);
        edited.setFont(dialog->selectedFont());
        edited.FontColor = dialog->selectedColor();
        ImageEnView1->Update();
    });
    dialog->open();
}

void Tfmain::btnActivateTextEditorClick() {
    if (ImageEnView1->CurrentLayer().Kind == ielkText)
        ImageEnView1->StartTextEditing(ImageEnView1->LayersCurrent());
}

void Tfmain::Button3Click() {
    const QString target = tvx::system::watermarkPicturePath();
    // The canvas writes a temporary file beside the target and renames it,
    // so a reader never sees half a picture and a failure keeps the old one.
    try {
        ImageEnView1->SaveFlattened(target);
    } catch (const std::runtime_error &e) {
        tvx::system::showMessageBox(this,
                                    QStringLiteral("水印图片没有保存，原来的水印图片不变。\n%1")
                                        .arg(QString::fromStdString(e.what())),
                                    QStringLiteral("提示"), QMessageBox::Warning);
        return;
    }
    QPixmap picture;
    if (!picture.load(target))
        throw std::runtime_error(
            QStringLiteral("水印图片 %1 已保存，但无法读回。").arg(target).toStdString());
    Image1->setPixmap(picture);
    Image1->resize(picture.size());
}

} // namespace tvx::logoeditor
