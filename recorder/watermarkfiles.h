#pragma once

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace tvx::recorder {

// Reading and writing the watermark's files. The watermark picture is read by
// the recorder's previews and by the logo editor, each of which may read it
// while the other program writes it, so every write goes to a temporary file
// in the same folder that is flushed and then renamed over the old file: a
// reader sees the old file or the new one, whole.
// All functions throw std::runtime_error with a message for the user.

// Reads a picture for a preview.
QPixmap readPicture(const QString &path);

// Replaces a file's contents as described above.
void replaceFile(const QString &path, const QByteArray &contents);

// Copies a file byte for byte over another one; nothing is checked or converted.
void copyFileOver(const QString &source, const QString &target);

// Writes a picture in a format ("bmp", "png") over a file.
void writePicture(const QImage &picture, const QString &path, const char *format);

// Loads a BMP file and writes it as a truecolour RGB PNG with 8 bits per
// sample, without alpha and without a transparent colour.
void ConvertBmpToPng(const QString &bmpPath, const QString &pngPath);

} // namespace tvx::recorder
