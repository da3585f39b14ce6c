/*
 * Reads and writes picture files for picture layers and the flattened canvas. IEReadPicture checks
 * the pixel count both before and after decoding and returns premultiplied ARGB; IEWritePicture
 * encodes into memory and only then replaces the target file's contents. Both report every failure
 * as a std::runtime_error whose text is meant for the user. LoadLayerPicture puts a read picture
 * into a layer and sizes the layer's box, PromptForLayerPicture asks for a file and shows any read
 * error, and SaveFlattened writes the flattened image with the view's background as matte.
 */
#include "iefiles.h"
#include "filedialog.h"
#include "imageenview.h"
#include "messages.h"
#include "replacefile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <stdexcept>

namespace tvx::layers {

namespace {

// Every failure goes through here, so callers catch a single exception type; the text is stored as
// std::string and PromptForLayerPicture turns it back with fromStdString.
[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

// Messages show only the file's name, without its folders.
QString shownName(const QString &fileName) {
    return QFileInfo(fileName).fileName();
}

} // namespace

QImage IEReadPicture(const QString &fileName, qint64 maxPixels) {
    // A missing file also has size 0, so the existence test keeps that case out of here; canRead
    // then reports it instead.
    if (QFileInfo(fileName).size() == 0 && QFileInfo::exists(fileName))
        fail(QStringLiteral("图片“%1”是空文件（0 字节）。").arg(shownName(fileName)));
    QImageReader reader(fileName);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        fail(QStringLiteral("“%1”无法作为图片打开：%2")
                 .arg(shownName(fileName), reader.errorString()));
    // The product is taken in qint64 so that two large int sides cannot overflow. The limit is
    // shown in units of ten thousand pixels: a maxPixels of 50,000,000 shows as 5000.
    const auto refuseLarger = [&](const QSize &size) {
        if (qint64(size.width()) * size.height() > maxPixels)
            fail(QStringLiteral("图片“%1”太大：%2 × %3 像素；最多只能载入 %4 万像素的图片。")
                     .arg(shownName(fileName))
                     .arg(size.width())
                     .arg(size.height())
                     .arg(maxPixels / 10000));
    };
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    // An invalid size means the header gave none; such a picture is only checked after it is read.
    if (size.isValid() && pixels > maxPixels) {
        // Only JPEG decoders really decode at a fraction of the size; others
        // would decode the whole picture first and scale it afterwards.
        if (reader.format() != "jpeg")
            refuseLarger(size);
        // The area shrinks by the square of the scale: a 8000 × 6000 JPEG (48,000,000 pixels) with
        // a limit of 12,000,000 gets scale 0.5 and decodes at 4000 × 3000. Truncation keeps the
        // result at or under the limit, and max(1, …) keeps each side from reaching zero.
        const double scale = std::sqrt(double(maxPixels) / double(pixels));
        reader.setScaledSize(
            QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))));
    }
    QImage image = reader.read();
    if (image.isNull())
        fail(QStringLiteral("无法读取图片“%1”：%2").arg(shownName(fileName), reader.errorString()));
    // A container (an icon, a TIFF) may hold a larger picture than its
    // header says.
    refuseLarger(image.size());
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void IEWritePicture(const QImage &image, const QString &fileName, const QColor &matte) {
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        fail(QStringLiteral("图片不能保存为“.%1”格式，请用以 .png、.jpg 或 .bmp 结尾的文件名。")
                 .arg(QString::fromLatin1(format)));
    QImage out = image;
    // These formats store no alpha, so the picture is drawn over an opaque fill of `matte` in
    // RGB32 and its transparent parts take that colour.
    if (format == "jpg" || format == "jpeg" || format == "bmp") {
        out = QImage(image.size(), QImage::Format_RGB32);
        out.fill(matte);
        QPainter painter(&out);
        painter.drawImage(0, 0, image);
    }
    // The picture is encoded fully in memory first, so an encoder failure leaves the existing file
    // untouched; replaceFileContents reports failure as non-empty text.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(out))
        fail(QStringLiteral("无法写入“%1”：%2").arg(fileName, writer.errorString()));
    if (const QString failure = tvx::system::replaceFileContents(fileName, encoded);
        !failure.isEmpty())
        fail(QStringLiteral("无法写入“%1”：%2").arg(fileName, failure));
}

} // namespace tvx::layers

void TImageEnView::LoadLayerPicture(int index, const QString &fileName) {
    // std::invalid_argument is not a std::runtime_error, so PromptForLayerPicture does not catch
    // it and it reaches the caller.
    if (Layers(index).Kind != ielkImage)
        throw std::invalid_argument(
            QStringLiteral("Layer %1 is not a picture layer.").arg(index).toStdString());
    // The picture is read before the layer is touched, so a failed read leaves the layer as it
    // was.
    const QImage picture = tvx::layers::IEReadPicture(fileName, MaxPicturePixels);
    TIELayer &layer = layers_[index];
    layer.Picture = picture;
    QSize box = picture.size();
    // A side over the limit shrinks the box in proportion: with a limit L, a 2L × L/2 picture gets
    // an L × L/4 box; expandedTo keeps both sides at least 1. The picture itself keeps its full
    // size.
    if (box.width() > kMaxCanvasSide || box.height() > kMaxCanvasSide)
        box = box.scaled(kMaxCanvasSide, kMaxCanvasSide, Qt::KeepAspectRatio).expandedTo({1, 1});
    layer.Width = box.width();
    layer.Height = box.height();
    fitToCanvas(layer);
    refresh();
}

// The filter offers every format QImageReader can read. Returns false when the dialog is cancelled
// or the picture cannot be read, after showing the read error to the user.
bool TImageEnView::PromptForLayerPicture(int index) {
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    TFileDialog dialog(
        this, QStringLiteral("打开图片"), QString(),
        QStringLiteral("图片 (%1);;所有文件 (*)").arg(patterns.join(QLatin1Char(' '))));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString fileName = dialog.selectedFiles().constFirst();
    try {
        LoadLayerPicture(index, fileName);
    } catch (const std::runtime_error &e) {
        tvx::system::showMessageDialog(this, QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

void TImageEnView::SaveFlattened(const QString &fileName) {
    tvx::layers::IEWritePicture(FlattenedImage(), fileName, background_);
}
