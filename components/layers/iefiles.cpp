#include "iefiles.h"
#include "imageenview.h"
#include "messages.h"
#include "replacefile.h"

#include <QBuffer>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <cmath>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error(text.toStdString());
}

QString shownName(const QString &fileName) {
    return QFileInfo(fileName).fileName();
}

} // namespace

QImage IEReadPicture(const QString &fileName, qint64 maxPixels) {
    if (QFileInfo(fileName).size() == 0 && QFileInfo::exists(fileName))
        fail(QStringLiteral("The picture '%1' is empty (0 bytes).").arg(shownName(fileName)));
    QImageReader reader(fileName);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        fail(QStringLiteral("'%1' cannot be opened as a picture: %2")
                 .arg(shownName(fileName), reader.errorString()));
    const QSize size = reader.size();
    const qint64 pixels = qint64(size.width()) * size.height();
    if (size.isValid() && pixels > maxPixels) {
        // Only JPEG decoders really decode at a fraction of the size; others
        // would decode the whole picture first and scale it afterwards.
        if (reader.format() != "jpeg")
            fail(QStringLiteral("The picture '%1' is too large: %2 × %3 pixels; at most %4 "
                                "million pixels can be loaded.")
                     .arg(shownName(fileName))
                     .arg(size.width())
                     .arg(size.height())
                     .arg(maxPixels / 1000000));
        const double scale = std::sqrt(double(maxPixels) / double(pixels));
        reader.setScaledSize(
            QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))));
    }
    QImage image = reader.read();
    if (image.isNull())
        fail(QStringLiteral("The picture '%1' cannot be read: %2")
                 .arg(shownName(fileName), reader.errorString()));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void IEWritePicture(const QImage &image, const QString &fileName, const QColor &matte) {
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        fail(QStringLiteral("Pictures cannot be written as '.%1'; choose a name ending in .png, "
                            ".jpg or .bmp.")
                 .arg(QString::fromLatin1(format)));
    QImage out = image;
    if (format == "jpg" || format == "jpeg" || format == "bmp") {
        out = QImage(image.size(), QImage::Format_RGB32);
        out.fill(matte);
        QPainter painter(&out);
        painter.drawImage(0, 0, image);
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(out))
        fail(QStringLiteral("Cannot write '%1': %2").arg(fileName, writer.errorString()));
    if (const QString failure = replaceFileContents(fileName, encoded); !failure.isEmpty())
        fail(QStringLiteral("Cannot write '%1': %2").arg(fileName, failure));
}

void TImageEnView::LoadLayerPicture(int index, const QString &fileName) {
    if (Layers(index).Kind != ielkImage)
        throw std::invalid_argument(
            QStringLiteral("Layer %1 is not a picture layer.").arg(index).toStdString());
    const QImage picture = IEReadPicture(fileName, MaxPicturePixels);
    TIELayer &layer = layers_[index];
    layer.Picture = picture;
    QSize box = picture.size();
    if (box.width() > MaxCanvasSide || box.height() > MaxCanvasSide)
        box = box.scaled(MaxCanvasSide, MaxCanvasSide, Qt::KeepAspectRatio).expandedTo({1, 1});
    layer.Width = box.width();
    layer.Height = box.height();
    fitToCanvas(layer);
    refresh();
}

bool TImageEnView::PromptForLayerPicture(int index) {
    QStringList patterns;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    const QString fileName = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open picture"), QString(),
        QStringLiteral("Pictures (%1);;All files (*)").arg(patterns.join(QLatin1Char(' '))));
    if (fileName.isEmpty())
        return false;
    try {
        LoadLayerPicture(index, fileName);
    } catch (const std::runtime_error &e) {
        showMessageDialog(QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

void TImageEnView::SaveFlattened(const QString &fileName) {
    IEWritePicture(FlattenedImage(), fileName, background_);
}
