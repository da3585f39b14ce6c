/*
 * Tests the shared plain-text field and file dialog. initTestCase turns off native dialogs so
 * TFileDialog is a Qt widget the test can drive. The paste test fills both the clipboard and the
 * selection with each row's content. It then pastes once by Ctrl+V and once by middle click, and
 * checks that only plain text arrives. The /proc test runs only where a blocking file exists
 * there.
 */
#include "filedialog.h"
#include "plaintextedit.h"
#include "testsupport.h"

#include <QClipboard>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>

#include <functional>

// The shared text field and file dialog of the three programs.
class TestTextFields : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // What each clipboard content pastes, by each way of pasting.
    void pastesOnlyPlainText_data() {
        // The content is a factory, not a QMimeData, because setMimeData takes ownership. Each
        // mode therefore needs its own object, and the factory is called once per mode.
        QTest::addColumn<std::function<QMimeData *()>>("content");
        QTest::addColumn<QString>("pasted");
        QTest::newRow("nothing") << std::function<QMimeData *()>([] { return nullptr; })
                                 << QString();
        QTest::newRow("a picture only") << std::function<QMimeData *()>([] {
            auto *data = new QMimeData;
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            data->setImageData(picture);
            return data;
        }) << QString();
        QTest::newRow("rich text") << std::function<QMimeData *()>([] {
            auto *data = new QMimeData;
            data->setHtml(QStringLiteral("<b>粗体</b>"));
            data->setText(QStringLiteral("粗体"));
            return data;
        }) << QString("粗体");
        QTest::newRow("an empty text") << std::function<QMimeData *()>([] {
            auto *data = new QMimeData;
            data->setText(QString());
            return data;
        }) << QString();
    }

    void pastesOnlyPlainText() {
        QFETCH(std::function<QMimeData *()>, content);
        QFETCH(QString, pasted);
        TPlainTextEdit field(QStringLiteral("文字"), nullptr);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        field.setFocus();
        // The text is unchanged afterwards, so pasting from empty clipboards adds nothing.
        tvxtest::pasteFromEmptyClipboards(&field);
        QCOMPARE(field.toPlainText(), QString("文字"));
        for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
            // For the "nothing" row the factory gives null, and neither clipboard is set.
            if (QMimeData *data = content())
                QGuiApplication::clipboard()->setMimeData(data, mode);
        }
        field.moveCursor(QTextCursor::End);
        // Ctrl+V pastes from the Clipboard mode.
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field.toPlainText(), QStringLiteral("文字") + pasted);
        // A middle click pastes from the Selection mode.
        QTest::mouseClick(field.viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(4, 4));
        // The original two characters plus the pasted text twice; for "粗体" this is 2 + 2×2 = 6.
        QCOMPARE(field.toPlainText().size(), 2 + 2 * pasted.size());
    }

    void theFileDialogListsProcWithoutReadingIt() {
        if (!tvxtest::procHoldsAFileThatBlocks())
            QSKIP("Only root's /proc holds a file whose read blocks.");
        const tvxtest::StallWatch watch("the file dialog reads the files it lists.");
        TFileDialog dialog(nullptr, QStringLiteral("打开"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The StallWatch object stays alive through this check, so it covers the whole listing.
        QVERIFY(tvxtest::listsProcWithoutBlocking(&dialog));
    }
};

TVX_TEST_MAIN(TestTextFields)
#include "test_textfields.moc"
