/*
 * Tests the colour drop-down: the order and values of its named colours, the colour drawn in each
 * swatch, how system colours take the desktop palette in force when the box is built, and that
 * only a choice made from the keyboard raises OnChange. Each test builds its own TColorBox, and
 * the palette test puts back the desktop palette as soon as its box exists.
 */
#include "colorbox.h"
#include "testsupport.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

class TestColorBox : public QObject {
    Q_OBJECT
private slots:
    // Sixteen standard colours, four extended ones, then thirty system colours:
    // the first and last of each group at their places, with their values.
    void listsTheThreeGroupsInOrder_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("first standard") << 0 << "Black" << QColor(0x00, 0x00, 0x00);
        QTest::newRow("standard") << 1 << "Maroon" << QColor(0x80, 0x00, 0x00);
        QTest::newRow("standard grey") << 8 << "Silver" << QColor(0xC0, 0xC0, 0xC0);
        QTest::newRow("standard bright") << 9 << "Red" << QColor(0xFF, 0x00, 0x00);
        QTest::newRow("last standard") << 15 << "White" << QColor(0xFF, 0xFF, 0xFF);
        QTest::newRow("first extended") << 16 << "MoneyGreen" << QColor(0xC0, 0xDC, 0xC0);
        QTest::newRow("extended") << 17 << "SkyBlue" << QColor(0xA6, 0xCA, 0xF0);
        QTest::newRow("last extended") << 19 << "MedGray" << QColor(0xA4, 0xA0, 0xA0);
        QTest::newRow("first system") << 20 << "ScrollBar" << QColor(0xC8, 0xC8, 0xC8);
    }

    void listsTheThreeGroupsInOrder() {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        TColorBox box;
        // 50 entries in all, ending with MenuBar, the last system colour.
        QCOMPARE(box.count(), 16 + 4 + 30);
        QCOMPARE(box.itemText(box.count() - 1), QString("MenuBar"));
        QCOMPARE(box.itemText(index), name);
        // True when the name is found; Selected() then gives that entry's colour.
        QVERIFY(box.setSelectedName(name));
        QCOMPARE(box.currentIndex(), index);
        QCOMPARE(box.Selected(), colour);
        // The swatch shows the colour.
        const QImage swatch = box.itemIcon(index).pixmap(box.iconSize()).toImage();
        // The centre pixel is read, away from any border that the swatch may have.
        QCOMPARE(swatch.pixelColor(swatch.width() / 2, swatch.height() / 2), colour);
    }

    // System colours with a counterpart in the desktop's theme take the theme's.
    void systemColoursFollowTheTheme_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("highlight") << "Highlight" << QColor(0x12, 0x34, 0x56);
        QTest::newRow("menu highlight") << "MenuHighlight" << QColor(0x12, 0x34, 0x56);
        QTest::newRow("button face") << "BtnFace" << QColor(0x65, 0x43, 0x21);
        QTest::newRow("last system") << "MenuBar" << QColor(0x0A, 0x0B, 0x0C);
        QTest::newRow("no counterpart") << "ScrollBar" << QColor(0xC8, 0xC8, 0xC8);
    }

    void systemColoursFollowTheTheme() {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        const QPalette desktop = QApplication::palette();
        QPalette theme = desktop;
        theme.setColor(QPalette::Highlight, QColor(0x12, 0x34, 0x56));
        theme.setColor(QPalette::Button, QColor(0x65, 0x43, 0x21));
        theme.setColor(QPalette::Window, QColor(0x0A, 0x0B, 0x0C));
        // The palette matters only while the box is built, and it is put back at once so later
        // tests see the desktop's own.
        QApplication::setPalette(theme);
        TColorBox box;
        QApplication::setPalette(desktop);
        QVERIFY(box.setSelectedName(name));
        QCOMPARE(box.Selected(), colour);
    }

    void onlyTheUsersChoiceRaisesOnChange() {
        TColorBox box;
        QSignalSpy changes(&box, &TColorBox::OnChange);
        QVERIFY(box.setSelected(QColor(Qt::red)));
        QCOMPARE(box.currentText(), QString("Red"));
        // A colour that has no entry returns false and keeps the current choice.
        QVERIFY(!box.setSelected(QColor(1, 2, 3)));
        QCOMPARE(box.currentText(), QString("Red"));
        // Neither call above raises OnChange, even though the first one changed the choice.
        QCOMPARE(changes.count(), 0);

        // Key clicks reach the box only once it is shown and exposed.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // From Red, at index 9, Down moves to the next entry, Lime, and raises OnChange once.
        QTest::keyClick(&box, Qt::Key_Down);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(box.currentText(), QString("Lime"));
    }
};

TVX_TEST_MAIN(TestColorBox)
#include "test_colorbox.moc"
