/*
 * Tests loading pictures into image layers of TImageEnView, from files and through the open
 * dialog. Helpers in the anonymous namespace build test files byte by byte: PNG chunks with their
 * CRC, a PNG that declares a huge size, a JPEG with a patched frame header, and an icon whose
 * directory entry disagrees with its embedded PNG. Each case gets a fresh temporary folder from
 * init and writes its file there with write. It then loads the file with LoadLayerPicture or
 * IEReadPicture and checks the layer's size, its pixels or the text of the thrown
 * std::runtime_error. A refused file must leave the layer equal to its state before the attempt.
 */
#include "iefiles.h"
#include "imageenview.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDataStream>
#include <QImageWriter>
#include <QTemporaryDir>

#include <QtEndian>

#include <memory>

using tvx::layers::IEReadPicture;

namespace {

// Bitwise CRC-32 as PNG chunks require, with the reflected polynomial 0xedb88320, an all-ones
// start and a final inversion; 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is XORed in without a branch.
quint32 crc32(const QByteArray &data) {
    quint32 crc = 0xffffffffu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char *type, const QByteArray &payload) {
    // The CRC covers the type and payload (body) but not the length, so the two are joined first.
    QByteArray body = QByteArray(type) + payload;
    QByteArray chunk(4, 0);
    // The length field counts only the payload, not the 4-byte type.
    qToBigEndian(quint32(payload.size()), chunk.data());
    chunk += body;
    QByteArray crc(4, 0);
    qToBigEndian(crc32(body), crc.data());
    return chunk + crc;
}

// A PNG whose header declares width × height RGBA pixels and which holds
// only the first few rows of them.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray ihdr(13, 0);
    qToBigEndian(width, ihdr.data());
    qToBigEndian(height, ihdr.data() + 4);
    ihdr[8] = 8;                                                   // bits per channel
    ihdr[9] = 6;                                                   // RGBA
    const QByteArray rows = qCompress(QByteArray(4096, 0)).mid(4); // without Qt's length prefix
    // The 8-byte PNG signature followed by IHDR, IDAT and IEND, the order a PNG decoder expects.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", rows) +
           pngChunk("IEND", {});
}

QByteArray encoded(const QImage &image, const char *format) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return data;
}

// A small JPEG whose frame header claims width × height.
QByteArray jpegClaiming(quint16 width, quint16 height) {
    // Encoding a real 64 × 64 JPEG and then patching it gives a well-formed stream in which only
    // the header's size is false.
    QByteArray data = encoded(QImage(64, 64, QImage::Format_RGB32), "jpg");
    // After the SOF0 marker come 2 length bytes and 1 precision byte, so the big-endian height
    // starts at offset 5 and the width at offset 7.
    const int sof = data.indexOf(QByteArray("\xff\xc0", 2));
    qToBigEndian(height, data.data() + sof + 5);
    qToBigEndian(width, data.data() + sof + 7);
    return data;
}

// A picture with a transparent right half and an opaque red left half.
QImage halfRed() {
    // Columns 0 to 31 become opaque red and 32 to 63 stay transparent; readableFormats probes (8,
    // 16) and (48, 16), one point in each half.
    QImage image(64, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// An icon whose directory says 256 × 256 and which holds a PNG picture of
// another size.
QByteArray iconHolding(const QByteArray &png) {
    QByteArray icon;
    QDataStream out(&icon, QIODevice::WriteOnly);
    // ICO header and directory fields are little-endian.
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(1);           // an icon, one picture
    out << quint8(0) << quint8(0) << quint8(0) << quint8(0); // 256 × 256, no palette
    // One plane, 32 bits, the PNG's byte count and offset 22, which is the 6-byte header plus one
    // 16-byte directory entry, so the PNG follows directly.
    out << quint16(1) << quint16(32) << quint32(png.size()) << quint32(22);
    return icon + png;
}

void write(const QString &path, const QByteArray &data) {
    QFile file(path);
    // On failure QVERIFY records it and returns from write only, so the calling test goes on with
    // no file written.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

class TestLayerPictures : public QObject {
    Q_OBJECT
private:
    // A folder of each case's own, empty at its start.
    std::unique_ptr<QTemporaryDir> dir;

    // Valid only after init has created dir for the current case.
    QString path(const QString &name) const { return dir->filePath(name); }

    // A readable picture of 64 × 32 pixels in the case's folder.
    QString picture() {
        const QString file = path(QStringLiteral("picture.png"));
        write(file, encoded(halfRed(), "png"));
        return file;
    }

    // The picture-open dialog, answered with a file by the user.
    bool prompt(TImageEnView &view, int index, const QString &file) {
        // answer stays in scope until PromptForLayerPicture has returned.
        const auto answer = tvxtest::chooseFile(file);
        return view.PromptForLayerPicture(index);
    }

private slots:
    void initTestCase() {
        // Qt's own file dialog, which the test can answer.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void init() {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes its folder, so
        // no case sees another's files.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void readableFormats_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("expected");
        const QColor red(255, 0, 0), clear(0, 0, 0, 0);
        QTest::newRow("png") << "png" << encoded(halfRed(), "png") << QSize(64, 32)
                             << QPoint(48, 16) << clear;
        // JPEG and BMP rows probe only the left half, which is opaque red in the source image.
        QTest::newRow("jpg") << "jpg" << encoded(halfRed(), "jpg") << QSize(64, 32) << QPoint(8, 16)
                             << red;
        QTest::newRow("bmp") << "bmp" << encoded(halfRed(), "bmp") << QSize(64, 32) << QPoint(8, 16)
                             << red;
        // Qt writes no GIF: one transparent pixel, by hand.
        QTest::newRow("gif") << "gif"
                             << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff"
                                           "\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01"
                                           "\x00\x01\x00\x00\x02\x02"
                                           "D\x01\x00;",
                                           43)
                             << QSize(1, 1) << QPoint(0, 0) << clear;
        // The WebP row is added only when the installed Qt plugins can write WebP.
        if (QImageWriter::supportedImageFormats().contains("webp"))
            QTest::newRow("webp") << "webp" << encoded(halfRed(), "webp") << QSize(64, 32)
                                  << QPoint(48, 16) << clear;
    }
    void readableFormats() {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, content);
        QFETCH(QSize, size);
        QFETCH(QPoint, at);
        QFETCH(QColor, expected);
        const QString file = path(QStringLiteral("picture.") + suffix);
        write(file, content);
        TImageEnView view;
        const int i = view.LayersAdd(ielkImage);
        view.LoadLayerPicture(i, file);
        const TIELayer &l = view.Layers(i);
        QCOMPARE(QSize(l.Width, l.Height), size);
        // The pixel is unpremultiplied before its channels are compared, so a partly transparent
        // value is not read as darker.
        const QColor got = QColor::fromRgba(qUnpremultiply(l.Picture.pixel(at)));
        QCOMPARE(got.alpha(), expected.alpha());
        // Colours are checked only where the pixel should be opaque, and with a tolerance for
        // JPEG's lossy encoding.
        if (expected.alpha() > 0)
            QVERIFY2(got.red() > 230 && got.green() < 30, qPrintable(got.name()));
    }

    void badFilesAreRefusedAndLeaveTheLayer_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // Each row's message is a fragment that the error text must contain, next to the file's
        // name.
        QTest::newRow("0 bytes") << QByteArray() << "是空文件";
        QTest::newRow("not a picture") << QByteArray(4000, 'x') << "无法作为图片打开";
        QTest::newRow("cut short") << encoded(halfRed(), "png").left(60) << "无法读取图片";
        // The header declares 20000 × 20000 = 400,000,000 pixels, which must be refused before any
        // decoding.
        QTest::newRow("huge declared png") << pngHeaderOnly(20000, 20000) << "太大";
        QImage inside(5000, 5000, QImage::Format_RGB32);
        inside.fill(Qt::darkBlue);
        // The directory says 256 × 256 but the PNG inside is 5000 × 5000, and the error must cite
        // the real size.
        QTest::newRow("icon holding a larger picture than it says")
            << iconHolding(encoded(inside, "png")) << "5000 × 5000";
    }
    void badFilesAreRefusedAndLeaveTheLayer() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        const QString file = path(QStringLiteral("bad.png"));
        write(file, content);
        TImageEnView view;
        const int i = view.LayersAdd(ielkImage);
        // A good picture is loaded first, so the failed load has a non-default layer state that it
        // could disturb.
        view.LoadLayerPicture(i, picture());
        // A copy, so later changes to the layer don't also change the value kept for comparison.
        const TIELayer before = view.Layers(i);
        try {
            view.LoadLayerPicture(i, file);
            QFAIL("loaded");
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromStdString(e.what());
            QVERIFY2(text.contains(message) && text.contains(QStringLiteral("bad.png")), e.what());
        }
        // Relies on TIELayer's operator== to show that nothing in the layer changed.
        QVERIFY(view.Layers(i) == before);
    }

    // JPEG decodes at a fraction of its size, so a huge one is scaled down
    // while it is read instead of being refused.
    void aHugeJpegIsScaledWhileDecoding() {
        const QString file = path(QStringLiteral("huge.jpg"));
        write(file, jpegClaiming(20000, 20000));
        TImageEnView view;
        const int i = view.LayersAdd(ielkImage);
        view.LoadLayerPicture(i, file);
        const TIELayer &l = view.Layers(i);
        // qint64 keeps the product of the two sides from overflowing int.
        QVERIFY(qint64(l.Width) * l.Height <= TImageEnView::MaxPicturePixels);
        // The claimed size is square, so a proportional scale-down must also give a square.
        QCOMPARE(l.Width, l.Height);
    }

    void scalingKeepsProportions() {
        const QString file = path(QStringLiteral("wide.jpg"));
        write(file, encoded(QImage(400, 100, QImage::Format_RGB32), "jpg"));
        // A 400 × 100 picture is 40,000 pixels; the test expects at most 10000, for example 200 ×
        // 50, with the 4 : 1 ratio kept.
        const QImage image = IEReadPicture(file, 10000);
        QVERIFY2(qint64(image.width()) * image.height() <= 10000,
                 qPrintable(QDebug::toString(image.size())));
        QCOMPARE(image.width(), image.height() * 4);
    }

    void onlyPictureLayersTakePictures() {
        TImageEnView view;
        const int i = view.LayersAdd(ielkText);
        // A text layer must reject a picture with std::invalid_argument instead of loading it.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, view.LoadLayerPicture(i, picture()));
    }

    void theOpenDialogLoadsAPictureOrExplains() {
        const QString good = picture();
        const QString bad = path(QStringLiteral("broken.png"));
        write(bad, QByteArray(100, 'x'));
        TImageEnView view;
        const int i = view.LayersAdd(ielkImage);
        QVERIFY(prompt(view, i, good));
        QCOMPARE(view.Layers(i).Width, 64);

        // The catcher collects the texts of the message boxes shown from here on.
        tvxtest::MessageCatcher messages;
        QVERIFY(!prompt(view, i, bad));
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY2(messages.texts().first().contains(QStringLiteral("broken.png")),
                 qPrintable(messages.texts().first()));
        // The refused file must leave the width of the picture loaded before it.
        QCOMPARE(view.Layers(i).Width, 64);

        QVERIFY(!prompt(view, i, QString())); // cancelled
        // Cancelling shows no message, so the count stays at the one from the bad file.
        QCOMPARE(messages.texts().size(), 1);
    }
};

TVX_TEST_MAIN(TestLayerPictures)
#include "test_layerpictures.moc"
