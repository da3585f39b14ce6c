#pragma once

#include <QImage>
#include <QString>

namespace tvx::layers {

// Reads a picture file without trusting its header: a picture of more than
// maxPixels is decoded scaled down, keeping its proportions, when it is a JPEG
// (which decodes at a fraction of its size), and refused otherwise, before any
// pixel is decoded.
// Throws std::runtime_error with a message for the user.
QImage IEReadPicture(const QString &fileName, qint64 maxPixels);

// Writes a picture in the format the file name's extension selects, through a
// temporary file in the same folder that is renamed over the target. Formats
// without transparency get `matte` under the picture. Throws std::runtime_error.
void IEWritePicture(const QImage &image, const QString &fileName, const QColor &matte);

} // namespace tvx::layers
