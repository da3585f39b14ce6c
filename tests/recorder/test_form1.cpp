// The watermark maker inside the recorder's main window, on a real X server:
// the files it writes, the previews it reloads, the editor it starts, and the
// picture a recording then carries.
#include "colorbox.h"
#include "form1.h"
#include "frmconverter.h"
#include "image.h"
#include "installfolder.h"
#include "mediafixtures.h"
#include "placement.h"
#include "recorderfixture.h"
#include "testsupport.h"
#include "videograbber.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <X11/keysym.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

using tvx::recorder::dialogNameFilters;
using tvx::recorder::TForm1;
using tvx::recorder::WatermarkPosition;
using tvx::recorder::watermarkPosition;
using tvx::system::recordingsFolder;
using tvx::system::siblingProgramPath;
using tvx::system::watermarkBitmapPath;
using tvx::system::watermarkPicturePath;

using tvxtest::waitFor;

namespace {

// An unreadable or missing file gives an empty array, the same as an empty file.
QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed QVERIFY here returns only from this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A one-colour picture of the given size, PNG-encoded in memory.
QByteArray pngOf(const QSize &size, const QColor &colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// 0 when stat fails. An unchanged inode shows the file was neither replaced nor re-created.
ino_t inode(const QString &path) {
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// What a PNG file's chunks say, read from the file itself.
struct PngChunks {
    bool signature = false;
    int bitDepth = -1;
    int colourType = -1;
    QStringList types;
};

// After the 8-byte signature, each chunk is a 4-byte big-endian length, a 4-byte type, the data
// and a 4-byte CRC, so the next chunk starts 12 + length bytes on. An IHDR of length 13 at offset
// 8 puts the next chunk at 33. Bit depth and colour type are IHDR's data bytes 8 and 9. The walk
// stops when fewer than 8 bytes remain, so a truncated final chunk still has its type recorded.
PngChunks pngChunks(const QString &path) {
    const QByteArray data = contents(path);
    PngChunks png;
    png.signature = data.startsWith("\x89PNG\r\n\x1a\n");
    qsizetype at = 8;
    while (png.signature && at + 8 <= data.size()) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArray type = data.mid(at + 4, 4);
        png.types << QString::fromLatin1(type);
        if (type == "IHDR" && length >= 13) {
            png.bitDepth = quint8(data[at + 8 + 8]);
            png.colourType = quint8(data[at + 8 + 9]);
        }
        at += 12 + qsizetype(length);
    }
    return png;
}

// Averages each channel over the rectangle, with both edges inclusive, using integer division. The
// area must be non-empty and lie inside the image.
QRgb meanColour(const QImage &image, const QRect &area) {
    qint64 r = 0, g = 0, b = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const qint64 n = qint64(area.width()) * area.height();
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// The largest difference of any one channel, from 0 to 255.
int colourDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// How many bands of rows hold a pixel of the text's colour.
int textRows(const QImage &image, const std::function<bool(QRgb)> &isText) {
    // A band starts at each row holding a text pixel whose previous row held none. Rows that are
    // text, text, none, text give 2. A letter made of separate pieces, such as i, would add a
    // band.
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool text = false;
        for (int x = 0; x < image.width() && !text; ++x)
            text = isText(image.pixel(x, y));
        bands += text && !inBand;
        inBand = text;
    }
    return bands;
}

// The maker's default family, used to compute the sizes a generated picture must have.
QFont heiti(int points) {
    QFont font(QStringLiteral("黑体"));
    font.setPointSize(points);
    return font;
}

} // namespace

// Drives the watermark maker in one main window that persists across tests. The maker is created
// on first opening and then kept, so tests that change its settings set them back. Before each
// test the watermark picture is restored from the repository logo and the bitmap path is cleared.
class TestForm1 : public QObject, tvxtest::RecorderWindowFixture {
    Q_OBJECT
    tvxtest::XKeyboard kb;
    // Read from TVX_SOURCE_DIR and written back as the watermark picture before every test.
    QByteArray originalLogo;

    // Null until the maker is first opened; firstOpening relies on that, so it must run before any
    // other test opens the maker.
    TForm1 *maker() { return window->findChild<TForm1 *>(QStringLiteral("Form1")); }
    template <typename T> T *control(const char *name) {
        return tvxtest::control<T>(maker(), name);
    }
    // The main window's own preview, not either of the maker's.
    QSize mainPreviewSize() { return child<QLabel>("Image2")->pixmap().size(); }

    void openMaker() {
        QTest::mouseClick(child<QPushButton>("bsSkinSpeedButton8"), Qt::LeftButton);
        QVERIFY(maker());
        QVERIFY(QTest::qWaitForWindowExposed(maker()));
    }

    // Closing also reloads the main window's preview from the watermark picture.
    void closeMaker() {
        QVERIFY(maker()->close());
        QVERIFY(!maker()->isVisible());
    }

    // The size goes last, because editing Edit1 updates the memo's font at once, and liveFont
    // shows that this update uses the margin field too.
    void setSettings(const QString &memo, const QString &size, const QString &margin,
                     const QString &spacing) {
        control<QPlainTextEdit>("Memo1")->setPlainText(memo);
        control<QLineEdit>("Edit2")->setText(margin);
        control<QLineEdit>("Edit3")->setText(spacing);
        control<QLineEdit>("Edit1")->setText(size);
    }

    // Writes the picture and bitmap files, then reloads the maker's Image1 and the main preview.
    void generate() { QTest::mouseClick(control<QPushButton>("bsSkinButton1"), Qt::LeftButton); }

    // Opens the picture dialog and chooses a file; an empty path cancels.
    void choosePicture(const QString &path) {
        // The dialog is a child of the maker and is waited for rather than run blocking. Its
        // filter is checked on every opening.
        QTest::mouseClick(control<QPushButton>("bsSkinButton2"), Qt::LeftButton);
        auto *dialog = control<QFileDialog>("Op2");
        QVERIFY(waitFor([&] { return dialog->isVisible(); }));
        QCOMPARE(dialog->nameFilters(), QStringList{"png file(*.png)"});
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    }

private slots:
    void initTestCase() {
        // The logo must exist before the window opens, so the main preview starts from it.
        originalLogo = contents(QString::fromLocal8Bit(qgetenv("TVX_SOURCE_DIR")) +
                                "/recorder/assets/logo.png");
        QVERIFY(!originalLogo.isEmpty());
        writeFile(watermarkPicturePath(), originalLogo);
        openWindow();
    }

    void init() {
        writeFile(watermarkPicturePath(), originalLogo);
        // Closes a maker left open by a failed test, so openMaker starts from a closed maker.
        if (maker() && maker()->isVisible())
            closeMaker();
        // The bitmap path may have been left as a folder (a failuresLeaveThePictureAlone row) or
        // as a file; both are removed.
        QDir(watermarkBitmapPath()).removeRecursively();
        QFile::remove(watermarkBitmapPath());
        // Reloads the main preview and expects no error text.
        QCOMPARE(window->loadWatermarkPreview(), QString());
    }

    void cleanupTestCase() { window.reset(); }

    void firstOpening() {
        QVERIFY(!maker());
        openMaker();
        TForm1 *form = maker();
        QCOMPARE(form->windowTitle(), QString("添加自己的水印"));
        QCOMPARE(form->size(), QSize(904, 576));
        QCOMPARE(form->parentWidget(), window.get());
        QCOMPARE(QApplication::activeModalWidget(), form);
        // A pixel near the bottom-left corner, which checks the form's background colour.
        QCOMPARE(form->grab().toImage().pixelColor(4, 570), QColor(0xe0, 0xe0, 0xe0));
        QCOMPARE(
            control<QLabel>("Label1")->text(),
            QString("提示：可以用以下三种方式的其中一种生成水印，推荐用最后一种【图片水印二】。"));
        QCOMPARE(control<QLabel>("Label1")->palette().color(QPalette::WindowText),
                 QColor(Qt::blue));
        QCOMPARE(control<QGroupBox>("GroupBox1")->title(), QString("文字水印"));
        QCOMPARE(control<QGroupBox>("GroupBox2")->title(), QString("图片水印一"));
        QCOMPARE(control<QGroupBox>("GroupBox3")->title(), QString("图片水印二"));

        auto *memo = control<QPlainTextEdit>("Memo1");
        const QStringList memoLines = memo->toPlainText().split('\n');
        QCOMPARE(memoLines.size(), 2);
        QCOMPARE(memoLines[0], QString("你的名字：张三"));
        QVERIFY(QRegularExpression("^电话：\\d{11}$").match(memoLines[1]).hasMatch());
        QCOMPARE(memo->width(), 345);
        QCOMPARE(memo->font().family(), QString("黑体"));
        QCOMPARE(memo->font().pointSize(), 22);

        auto *fonts = control<QComboBox>("ComboBox1");
        QStringList listed;
        for (int i = 0; i < fonts->count(); ++i)
            listed << fonts->itemText(i);
        // The choices are every installed family, in the font database's order.
        QCOMPARE(listed, QFontDatabase::families());
        QCOMPARE(fonts->currentText(), QString("黑体"));
        QCOMPARE(control<QLineEdit>("Edit1")->text(), QString("22"));
        QCOMPARE(control<QLineEdit>("Edit2")->text(), QString("10"));
        QCOMPARE(control<QLineEdit>("Edit3")->text(), QString("15"));
        QCOMPARE(control<TColorBox>("ColorBox1")->currentText(), QString("Black"));
        QCOMPARE(control<TColorBox>("ColorBox1")->Selected(), QColor(Qt::black));
        QCOMPARE(control<TColorBox>("ColorBox2")->currentText(), QString("ScrollBar"));
        QCOMPARE(control<QPushButton>("bsSkinButton1")->text(), QString("生成"));
        QCOMPARE(control<QPushButton>("bsSkinButton2")->text(), QString("选择图片"));
        QCOMPARE(control<QPushButton>("bsSkinButton3")->text(), QString("打开"));
        QCOMPARE(control<QLabel>("Label8")->text(),
                 QString("如果您擅长使用photoshop等做图软件，您可以自己做一个\n\n"
                         "包含图片和文字的适合您的LOGO，LOGO必须存为PNG格式，\n\n"
                         "png格式会使背景透明，会有一种镂空的感觉，非常好看。"));
        QCOMPARE(control<QLabel>("Label9")->text(),
                 QString("选择一张自己的图片，然后打上文字，生成水印，\n\n"
                         "或者只输入文字也可以生成水印。"));
        const QImage logo = QImage::fromData(originalLogo);
        QCOMPARE(control<TImage>("Image1")->Picture().size(), logo.size());
        QCOMPARE(control<TImage>("Image2")->Picture().size(), logo.size());
        // The small logo is shown at its size in both.
        QCOMPARE(control<TImage>("Image1")->pixmap().size(), logo.size());
        QCOMPARE(control<TImage>("Image2")->pixmap().size(), logo.size());
        closeMaker();
    }

    // Made once; its previews stay as they were, while closing reloads the
    // main window's preview (as after the logo editor saved a picture).
    void keptBetweenShowingsAndClosingReloadsTheMainPreview() {
        // Reopening gives the same maker object. Its previews keep the old size even though the
        // picture on disk changed, while each closing reloads the main preview (31x17 here).
        openMaker();
        TForm1 *first = maker();
        const QSize oldSize = control<TImage>("Image1")->Picture().size();
        writeFile(watermarkPicturePath(), pngOf(QSize(31, 17), Qt::green));
        closeMaker();
        QCOMPARE(mainPreviewSize(), QSize(31, 17));
        openMaker();
        QCOMPARE(maker(), first);
        QCOMPARE(window->findChildren<TForm1 *>().size(), 1);
        QCOMPARE(control<TImage>("Image1")->Picture().size(), oldSize);
        QCOMPARE(control<TImage>("Image2")->Picture().size(), oldSize);
        closeMaker();
    }

    // When the picture on disk cannot be read, closing gives one message naming the file, and the
    // main preview keeps the picture it had.
    void closingWithAnUnreadablePictureKeepsThePreview() {
        openMaker();
        writeFile(watermarkPicturePath(), "not a picture");
        tvxtest::MessageCatcher messages;
        closeMaker();
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY(messages.texts()[0].contains(watermarkPicturePath()));
        QCOMPARE(mainPreviewSize(), QImage::fromData(originalLogo).size());
    }

    // Rows where the font does not change leave it at 22. "x3" gives a message quoting the whole
    // text, while an empty size or an empty margin gives no message.
    void liveFont_data() {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("margin");
        QTest::addColumn<int>("points"); // the memo's font size afterwards
        QTest::addColumn<QString>("message");
        QTest::newRow("whole number") << "30"
                                      << "10" << 30 << "";
        QTest::newRow("not a whole number") << "x3"
                                            << "10" << 22 << "“x3”不是有效的整数。";
        QTest::newRow("empty size") << ""
                                    << "10" << 22 << "";
        QTest::newRow("empty margin") << "30"
                                      << "" << 22 << "";
    }

    void liveFont() {
        QFETCH(QString, size);
        QFETCH(QString, margin);
        QFETCH(int, points);
        QFETCH(QString, message);
        openMaker();
        setSettings("a", "22", "10", "15");
        auto *memo = control<QPlainTextEdit>("Memo1");
        QCOMPARE(memo->font().pointSize(), 22);
        // Set before the size is typed, so the live update sees the row's margin.
        control<QLineEdit>("Edit2")->setText(margin);
        tvxtest::MessageCatcher messages;
        control<QLineEdit>("Edit1")->clear();
        // Typed key by key, so the update runs on each intermediate text; only the last message is
        // compared.
        QTest::keyClicks(control<QLineEdit>("Edit1"), size);
        QCOMPARE(memo->font().pointSize(), points);
        QCOMPARE(memo->font().family(), QString("黑体"));
        QCOMPARE(messages.texts().isEmpty() ? QString() : messages.texts().last(), message);
    }

    void theTextFieldPastesNothingFromEmptyClipboards() {
        openMaker();
        setSettings("水印", "22", "10", "15");
        auto *memo = control<QPlainTextEdit>("Memo1");
        memo->setFocus();
        tvxtest::pasteFromEmptyClipboards(memo);
        QCOMPARE(memo->toPlainText(), QString("水印"));
    }

    void thePictureDialogListsProcWithoutBlocking() {
        if (!tvxtest::procHoldsAFileThatBlocks())
            QSKIP("Only root's /proc holds a file whose read blocks.");
        const tvxtest::StallWatch watch("the file dialog reads the files it lists.");
        openMaker();
        QTest::mouseClick(control<QPushButton>("bsSkinButton2"), Qt::LeftButton);
        auto *dialog = control<QFileDialog>("Op2");
        QVERIFY(waitFor([&] { return dialog->isVisible(); }));
        // Its own filter shows PNG files only; a blocking file may have any name.
        QVERIFY(tvxtest::listsProcWithoutBlocking(dialog));
        dialog->reject();
    }

    void liveFontFollowsFontNameAndColour() {
        openMaker();
        setSettings("a", "22", "10", "15");
        auto *memo = control<QPlainTextEdit>("Memo1");
        auto *colour = control<TColorBox>("ColorBox1");
        colour->setFocus();
        // Down moves from Black to the next colour, so the memo's text becomes 0x800000.
        QTest::keyClick(colour, Qt::Key_Down); // Maroon
        QCOMPARE(memo->palette().color(QPalette::Text), QColor(0x80, 0, 0));
        control<QComboBox>("ComboBox1")->setEditText("Noto Serif CJK SC");
        QCOMPARE(memo->font().family(), QString("Noto Serif CJK SC"));
        // The background colour takes no part.
        control<TColorBox>("ColorBox2")->setFocus();
        QTest::keyClick(control<TColorBox>("ColorBox2"), Qt::Key_Down);
        QCOMPARE(memo->palette().color(QPalette::Text), QColor(0x80, 0, 0));
        // Restored because the maker and its settings last for the rest of the run.
        colour->setSelectedName("Black");
        control<QComboBox>("ComboBox1")->setEditText("黑体");
        control<TColorBox>("ColorBox2")->setSelectedName("ScrollBar");
    }

    // m and s are the margin and spacing the picture actually uses: text that is not a number
    // gives 0, and a size that is not a number gives 9 points. The trailing line break is trimmed
    // before the lines are counted.
    void textWatermark_data() {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("margin");
        QTest::addColumn<QString>("spacing");
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("m");
        QTest::addColumn<int>("s");
        const QString memo = "你的名字：张三\n电话：13800138000";
        QTest::newRow("default settings") << memo << "22"
                                          << "10"
                                          << "15" << 22 << 10 << 15;
        QTest::newRow("margin and spacing not numbers") << memo << "22"
                                                        << "ten"
                                                        << "1.5" << 22 << 0 << 0;
        QTest::newRow("size not a number") << memo << "big"
                                           << "10"
                                           << "15" << 9 << 10 << 15;
        QTest::newRow("closing line break") << memo + "\n"
                                            << "22"
                                            << "10"
                                            << "15" << 22 << 10 << 15;
        QTest::newRow("equal lines") << "abc\nabc"
                                     << "22"
                                     << "10"
                                     << "15" << 22 << 10 << 15;
    }

    void textWatermark() {
        QFETCH(QString, memo);
        QFETCH(QString, size);
        QFETCH(QString, margin);
        QFETCH(QString, spacing);
        QFETCH(int, points);
        QFETCH(int, m);
        QFETCH(int, s);
        openMaker();
        tvxtest::MessageCatcher messages;
        setSettings(memo, size, margin, spacing);
        messages.clear(); // the live font's complaint about the size
        generate();
        QVERIFY2(messages.texts().isEmpty(), qPrintable(messages.texts().join('\n')));

        const QStringList lines = memo.trimmed().split('\n');
        const QFontMetrics metrics(heiti(points));
        int wider = 0;
        for (const QString &line : lines)
            wider = std::max(wider, metrics.horizontalAdvance(line));
        // Width is the widest line plus both margins. Height is two lines, each a line height plus
        // spacing, minus the spacing after the last, plus both margins. With a line height of 30,
        // s 15 and m 10, that is 2 × 45 − 15 + 20 = 95. The formula assumes two lines, which every
        // row has after trimming.
        const QSize expected(wider + 2 * m, 2 * (metrics.height() + s) - s + 2 * m);
        QCOMPARE(QImage(watermarkPicturePath()).size(), expected);
        QVERIFY(QFileInfo(watermarkBitmapPath()).isFile());
        QCOMPARE(QImage(watermarkBitmapPath()).size(), expected);
        QCOMPARE(control<TImage>("Image1")->Picture().size(), expected);
        QCOMPARE(mainPreviewSize(), expected);
        // The maker's other preview is left as it was.
        QCOMPARE(control<TImage>("Image2")->Picture().size(),
                 QImage::fromData(originalLogo).size());

        // The picture must be 8-bit truecolour without alpha and without a tRNS chunk, starting
        // with IHDR and ending with IEND.
        const PngChunks png = pngChunks(watermarkPicturePath());
        QVERIFY(png.signature);
        QCOMPARE(png.types.value(0), QString("IHDR"));
        QCOMPARE(png.colourType, 2); // truecolour RGB, no alpha
        QCOMPARE(png.bitDepth, 8);
        QVERIFY(!png.types.contains("tRNS"));
        QCOMPARE(png.types.last(), QString("IEND"));
        // Leaves a one-line memo behind, since the maker is kept.
        setSettings("x", "22", "10", "15");
    }

    // The rows the memo shows, counted in its own picture on the screen, are
    // the picture's text rows.
    void aTypedLongLineBecomesSeveralLines() {
        openMaker();
        setSettings("", "22", "10", "15");
        auto *memo = control<QPlainTextEdit>("Memo1");
        memo->setFocus();
        // Letters of one piece each (no i or j): a row of text is one band.
        QTest::keyClicks(memo, "the brown fox runs over the dog");
        control<QLineEdit>("Edit1")->setFocus();          // no cursor in the memo's picture
        QVERIFY(!memo->verticalScrollBar()->isVisible()); // every row is in view
        // Dark pixels, with all three channels under 96, count as text.
        const auto black = [](QRgb p) { return std::max({qRed(p), qGreen(p), qBlue(p)}) < 96; };
        const int shown = textRows(memo->viewport()->grab().toImage(), black);
        QVERIFY2(shown >= 2, qPrintable(QString::number(shown)));
        generate();
        const QImage picture(watermarkPicturePath());
        QCOMPARE(textRows(picture, black), shown);
        const int h = QFontMetrics(heiti(22)).height();
        // Each wrapped row becomes a line of the picture: shown rows times (line height + 15
        // spacing), minus the last spacing, plus 20 for two margins of 10.
        QCOMPARE(picture.height(), shown * (h + 15) - 15 + 20);
        QVERIFY(picture.width() <= memo->viewport()->width() + 20);
    }

    // A reader that opened the old picture keeps reading it whole: the new
    // one replaces it under its name instead of being written into it.
    void thePictureIsReplacedNotOverwritten() {
        openMaker();
        setSettings("abc", "22", "10", "15");
        QFile old(watermarkPicturePath());
        QVERIFY(old.open(QIODevice::ReadOnly));
        generate();
        // The handle opened before generating still reads the old bytes, while a fresh open reads
        // the new ones.
        QCOMPARE(old.readAll(), originalLogo);
        QVERIFY(contents(watermarkPicturePath()) != originalLogo);
    }

    void failuresLeaveThePictureAlone_data() {
        QTest::addColumn<QString>("memo");
        QTest::addColumn<bool>("bitmapBlocked");
        QTest::addColumn<QString>("message");
        // Empty text, or only line breaks, gives one message and writes nothing.
        QTest::newRow("no text") << "" << false << "水印没有面积";
        QTest::newRow("only empty lines") << "\n\n" << false << "水印没有面积";
        QTest::newRow("bitmap cannot be written") << "abc" << true << watermarkBitmapPath();
    }

    void failuresLeaveThePictureAlone() {
        QFETCH(QString, memo);
        QFETCH(bool, bitmapBlocked);
        QFETCH(QString, message);
        // A folder at the bitmap's path makes its write fail, and the message names that path.
        if (bitmapBlocked) // a folder in the file's place
            QVERIFY(QDir().mkpath(watermarkBitmapPath()));
        openMaker();
        setSettings(memo, "22", "10", "15");
        // Emptied first, so the reload after the failure can be seen: Image1 holds the original
        // logo again.
        control<TImage>("Image1")->setPicture(QPixmap());
        tvxtest::MessageCatcher messages;
        generate();
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY2(messages.texts()[0].contains(message), qPrintable(messages.texts()[0]));
        QCOMPARE(contents(watermarkPicturePath()), originalLogo);
        // Reloaded all the same: the previous picture.
        QCOMPARE(control<TImage>("Image1")->Picture().size(),
                 QImage::fromData(originalLogo).size());
        QCOMPARE(mainPreviewSize(), QImage::fromData(originalLogo).size());
    }

    void pictureWatermark_data() {
        QTest::addColumn<QByteArray>("chosen"); // empty: cancel
        QTest::addColumn<bool>("readable");
        QTest::newRow("another PNG") << pngOf(QSize(40, 30), Qt::red) << true;
        QTest::newRow("not a picture") << QByteArray("hello, not a png") << false;
        QTest::newRow("cancel") << QByteArray() << true;
    }

    // The chosen bytes are copied to the watermark path even when they are not a picture. An
    // unreadable file leaves both previews as they were, and its message arrives later, so it is
    // waited for.
    void pictureWatermark() {
        QFETCH(QByteArray, chosen);
        QFETCH(bool, readable);
        openMaker();
        QTemporaryDir dir;
        const QString path = dir.filePath("chosen.png");
        writeFile(path, chosen);
        const QSize before = QImage::fromData(originalLogo).size();
        tvxtest::MessageCatcher messages;
        if (chosen.isEmpty()) {
            // Nothing reloads: the emptied preview stays empty.
            control<TImage>("Image2")->setPicture(QPixmap());
            choosePicture(QString());
            QCOMPARE(contents(watermarkPicturePath()), originalLogo);
            QVERIFY(control<TImage>("Image2")->Picture().isNull());
            QVERIFY(messages.texts().isEmpty());
            return;
        }
        const QSize shown = control<TImage>("Image2")->Picture().size();
        choosePicture(path);
        QCOMPARE(contents(watermarkPicturePath()), chosen);
        // An unreadable file leaves both previews as they were.
        const QSize now = QImage::fromData(chosen).size();
        QCOMPARE(control<TImage>("Image2")->Picture().size(), readable ? now : shown);
        QCOMPARE(mainPreviewSize(), readable ? now : before);
        if (readable)
            QVERIFY(messages.texts().isEmpty());
        else
            QVERIFY(waitFor([&] { return messages.texts().size() == 1; }));
    }

    // Filters come in description|patterns pairs. A description that already holds its patterns in
    // parentheses is kept as it is; otherwise " (patterns)" is appended, with ';' turned into a
    // space. "Pictures|*.png;*.jpg" gives "Pictures (*.png *.jpg)".
    void dialogFilters_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::newRow("patterns in the description")
            << "png file(*.png)|*.png" << QStringList{"png file(*.png)"};
        QTest::newRow("patterns not shown")
            << "Pictures|*.png;*.jpg" << QStringList{"Pictures (*.png *.jpg)"};
        QTest::newRow("two filters")
            << "png file(*.png)|*.png|All|*" << QStringList{"png file(*.png)", "All (*)"};
    }

    void dialogFilters() {
        QFETCH(QString, filter);
        QFETCH(QStringList, nameFilters);
        QCOMPARE(dialogNameFilters(filter), nameFilters);
    }

    void choosingTheWatermarkPictureItselfCopiesNothing() {
        openMaker();
        const QByteArray green = pngOf(QSize(12, 34), Qt::green);
        writeFile(watermarkPicturePath(), green);
        const ino_t before = inode(watermarkPicturePath());
        choosePicture(watermarkPicturePath());
        // The same inode and bytes show that the file was neither copied over nor replaced, yet
        // both previews reload to 12x34.
        QCOMPARE(inode(watermarkPicturePath()), before);
        QCOMPARE(contents(watermarkPicturePath()), green);
        QCOMPARE(control<TImage>("Image2")->Picture().size(), QSize(12, 34));
        QCOMPARE(mainPreviewSize(), QSize(12, 34));
    }

    // The editor is found beside the recorder, whatever the working folder,
    // and runs on its own while the maker stays open.
    void logoEditorStartsBesideTheRecorder() {
        // Written at the path the recorder computes for tvxlogo. The script records $0, its
        // working folder and its pid, then waits up to 600 × 0.1 s for the release file. It writes
        // to .part and renames, so the test never reads a half-written file.
        const QString editor = siblingProgramPath("tvxlogo");
        const QString started = QCoreApplication::applicationDirPath() + "/editor-started";
        const QString release = QCoreApplication::applicationDirPath() + "/editor-release";
        QFile::remove(started);
        QFile::remove(release);
        // A stand-in that says where it was started from and waits to be let go.
        writeFile(editor, QStringLiteral("#!/bin/sh\n"
                                         "{ echo \"$0\"; pwd; echo $$; } > '%1.part'\n"
                                         "mv '%1.part' '%1'\n"
                                         "i=0\n"
                                         "while [ ! -e '%2' ] && [ $i -lt 600 ]; do\n"
                                         "  sleep 0.1; i=$((i+1))\n"
                                         "done\n")
                              .arg(started, release)
                              .toUtf8());
        QVERIFY(
            QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QTemporaryDir elsewhere;
        const QString home = QDir::currentPath();
        // Working from a temporary folder makes the recorder locate the editor by its own folder;
        // the folder is restored right after the click.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        openMaker();
        tvxtest::MessageCatcher messages;
        QTest::mouseClick(control<QPushButton>("bsSkinButton3"), Qt::LeftButton);
        QVERIFY(QDir::setCurrent(home));
        QVERIFY(maker()->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), maker());
        QVERIFY(waitFor([&] { return QFileInfo::exists(started); }, 10000));
        const QStringList said = QString::fromUtf8(contents(started)).split('\n');
        // Started by its full path, in the working folder the test had when it clicked.
        QCOMPARE(said.value(0), editor);
        QCOMPARE(said.value(1), QFileInfo(elsewhere.path()).canonicalFilePath());
        const QString pid = said.value(2);
        // Still running: the maker did not wait for it.
        QVERIFY(QFileInfo::exists("/proc/" + pid));
        // Lets the script end, so its process is gone before the next step.
        writeFile(release, "");
        QVERIFY(waitFor([&] { return !QFileInfo::exists("/proc/" + pid); }, 10000));
        QVERIFY(messages.texts().isEmpty());
        QFile::remove(started);
        QFile::remove(release);

        // Without the editor the failure is told.
        QFile::remove(editor);
        // Once the file is gone, one message names the editor's path and the maker stays open.
        QTest::mouseClick(control<QPushButton>("bsSkinButton3"), Qt::LeftButton);
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY(messages.texts()[0].contains(editor));
        QVERIFY(maker()->isVisible());
    }

    void recordingCarriesTheNewPicture() {
        openMaker();
        // A margin of 40 and a red background make the margin areas compared below.
        setSettings("WATERMARK", "22", "40", "15");
        control<TColorBox>("ColorBox2")->setSelectedName("Red");
        generate();
        // Restored after generating, since the maker is kept.
        control<TColorBox>("ColorBox2")->setSelectedName("ScrollBar");
        closeMaker();
        const QImage picture = QImage(watermarkPicturePath()).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!picture.isNull());

        child<QRadioButton>("RadioButton1")->setChecked(true); // ASF: no conversion
        // Argument 1 is the recorded file and argument 2 whether recording succeeded.
        QSignalSpy completed(v1(), &TVideoGrabber::OnRecordingCompleted);
        QVERIFY(tvxtest::startsRecording(*window, 15000));
        // Well past the frame at one second that is looked at below.
        QVERIFY(waitFor([&] { return v1()->RecordedMs() >= 2000; }, 30000));
        // Escape goes through the X server, as a user's key would, and ends the recording.
        kb.tap(XK_Escape);
        QVERIFY(waitFor([&] { return completed.count() == 1; }, 20000));
        QVERIFY(completed.at(0).at(2).toBool());
        const QString file = completed.at(0).at(1).toString();

        const QImage frame = tvxtest::decodedFrame(file, 1.0);
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(frame.size(), screen);
        // The top-left corner where a picture of this size is placed on a screen of this size.
        const WatermarkPosition at =
            watermarkPosition(screen.width(), screen.height(), picture.width(), picture.height());
        // The hatched margin, red lines on white, and the text's row.
        for (const QRect &area : {QRect(4, 4, 32, 32), QRect(40, 40, picture.width() - 80, 20)}) {
            const QRgb expected = meanColour(picture, area);
            // Each area is shifted by the picture's position. A mean within 30 per channel allows
            // for loss in the video encoding.
            const QRgb seen = meanColour(frame, area.translated(at.left, at.top));
            QVERIFY2(colourDistance(seen, expected) < 30,
                     qPrintable(QString("%1 %2").arg(seen, 0, 16).arg(expected, 0, 16)));
        }
        // Removed so the recording does not stay in the recordings folder for later runs.
        QDir(recordingsFolder()).removeRecursively();
    }

    // Made with a picture that cannot be read: told, and opened with empty previews.
    void madeWhileThePictureIsUnreadable() {
        // Resetting the window also discards the kept maker, so opening it below creates it anew
        // from the unreadable picture, with one message and both previews empty.
        window.reset();
        writeFile(watermarkPicturePath(), "not a picture");
        openWindow();
        tvxtest::MessageCatcher messages;
        openMaker();
        QCOMPARE(messages.texts().size(), 1);
        QVERIFY(messages.texts()[0].contains(watermarkPicturePath()));
        QVERIFY(control<TImage>("Image1")->Picture().isNull());
        QVERIFY(control<TImage>("Image2")->Picture().isNull());
        closeMaker();
    }
};

TVX_TEST_MAIN(TestForm1)
#include "test_form1.moc"
