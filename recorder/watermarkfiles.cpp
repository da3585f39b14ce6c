/*
 * Wraps Qt's image and file input and output for the watermark so that each failure throws
 * std::runtime_error with a user message naming the path and Qt's error text. Every write goes
 * through replaceFile, which hands the bytes to replaceFileContents and treats a non-empty
 * returned string as the reason for failure. Pictures are encoded into memory first, so the target
 * file is touched only after encoding has succeeded.
 */
#include "watermarkfiles.h"

#include "replacefile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <stdexcept>

namespace tvx::recorder {

namespace {

[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

QImage readImage(const QString &path, const QByteArray &format) {
    QImageReader reader(path, format);
    QImage image = reader.read();
    if (image.isNull())
        fail(QStringLiteral("不能读取图片“%1”：%2").arg(path, reader.errorString()));
    return image;
}

} // namespace

QPixmap readPicture(const QString &path) {
    // An empty format makes QImageReader detect the format by itself.
    return QPixmap::fromImage(readImage(path, QByteArray()));
}

void replaceFile(const QString &path, const QByteArray &contents) {
    if (const QString failure = tvx::system::replaceFileContents(path, contents);
        !failure.isEmpty())
        fail(QStringLiteral("不能写入文件“%1”：%2").arg(path, failure));
}

void copyFileOver(const QString &source, const QString &target) {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("不能读取文件“%1”：%2").arg(source, file.errorString()));
    const QByteArray contents = file.readAll();
    // readAll reports no failure on its own, so the file's error state is checked after it.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("不能读取文件“%1”：%2").arg(source, file.errorString()));
    replaceFile(target, contents);
}

void writePicture(const QImage &picture, const QString &path, const char *format) {
    QByteArray contents;
    QBuffer buffer(&contents);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(picture))
        fail(QStringLiteral("不能写入图片“%1”：%2").arg(path, writer.errorString()));
    replaceFile(path, contents);
}

void ConvertBmpToPng(const QString &bmpPath, const QString &pngPath) {
    const QImage bitmap = readImage(bmpPath, "bmp");
    // Converting to RGB888 removes any alpha, so the PNG is written as 8-bit RGB.
    writePicture(bitmap.convertToFormat(QImage::Format_RGB888), pngPath, "png");
}

} // namespace tvx::recorder
