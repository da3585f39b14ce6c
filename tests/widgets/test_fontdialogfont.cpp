/*
 * Checks that setFontDialogFont makes a QFontDialog show a font's weight, slant and size. Each
 * data row names a family and a bold/italic combination. A row is skipped when its family resolves
 * to one with fewer than two installed styles, since such a font cannot show these styles.
 */
#include "fontdialogfont.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QFontDialog>

using tvx::widgets::setFontDialogFont;

// On the suite's application object, which loads Qt's Chinese translations:
// the dialog then names weights in Chinese.
class TestFontDialogFont : public QObject {
    Q_OBJECT
private slots:
    void theDialogShowsTheWeightAndSlant_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("italic");
        QTest::newRow("regular") << "Noto Sans CJK SC" << false << false;
        QTest::newRow("bold") << "Noto Sans CJK SC" << true << false;
        QTest::newRow("bold, by a substituted name") << "宋体" << true << false;
        QTest::newRow("italic") << "DejaVu Serif" << false << true;
        QTest::newRow("bold oblique") << "DejaVu Sans" << true << true;
    }
    void theDialogShowsTheWeightAndSlant() {
        QFETCH(QString, family);
        QFETCH(bool, bold);
        QFETCH(bool, italic);
        QFont font(family);
        // QFontInfo gives the family actually matched, which may be a fallback and not the one
        // requested.
        if (QFontDatabase::styles(QFontInfo(font).family()).size() < 2)
            QSKIP("the font is not installed with its styles");
        font.setPointSize(28);
        font.setBold(bold);
        font.setItalic(italic);
        QFontDialog dialog;
        // Qt's own widget dialog is used so that currentFont reflects what setFontDialogFont set,
        // not a platform dialog.
        dialog.setOption(QFontDialog::DontUseNativeDialog);
        setFontDialogFont(dialog, font);
        const QFont shown = dialog.currentFont();
        QCOMPARE(shown.bold(), bold);
        // Any non-normal style counts as slanted, so an oblique face passes the italic check.
        QCOMPARE(shown.style() != QFont::StyleNormal, italic);
        QCOMPARE(shown.pointSize(), 28);
        QCOMPARE(QFontInfo(shown).family(), QFontInfo(font).family());
    }
};

TVX_TEST_MAIN(TestFontDialogFont)
#include "test_fontdialogfont.moc"
