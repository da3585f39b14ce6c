#include "colorbox.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

class TestColorBox : public QObject {
    Q_OBJECT
private slots:
    void offersStandardExtendedAndSystemColours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("standard first") << "Black" << QColor(0, 0, 0);
        QTest::newRow("standard last") << "White" << QColor(255, 255, 255);
        QTest::newRow("standard") << "Maroon" << QColor(0x80, 0, 0);
        QTest::newRow("extended") << "MoneyGreen" << QColor(0xC0, 0xDC, 0xC0);
        QTest::newRow("system without a palette role") << "ScrollBar" << QColor(0xC8, 0xC8, 0xC8);
        QTest::newRow("system from the palette")
            << "Highlight" << QPalette().color(QPalette::Active, QPalette::Highlight);
    }

    void offersStandardExtendedAndSystemColours() {
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        TColorBox box;
        QVERIFY(box.setSelectedName(name));
        QCOMPARE(box.currentText(), name);
        QCOMPARE(box.Selected(), colour);
        QVERIFY(!box.itemIcon(box.currentIndex()).isNull());
    }

    void listsStandardThenExtendedThenSystem() {
        TColorBox box;
        QCOMPARE(box.itemText(0), QString("Black"));
        QCOMPARE(box.itemText(15), QString("White"));
        QCOMPARE(box.itemText(16), QString("MoneyGreen"));
        QCOMPARE(box.itemText(20), QString("ScrollBar"));
        QCOMPARE(box.count(), 50);
    }

    void onlyTheUsersChoiceRaisesOnChange() {
        TColorBox box;
        QSignalSpy changes(&box, &TColorBox::OnChange);
        QVERIFY(box.setSelected(QColor(Qt::red)));
        QCOMPARE(box.currentText(), QString("Red"));
        QVERIFY(!box.setSelected(QColor(1, 2, 3)));
        QCOMPARE(box.currentText(), QString("Red"));
        QCOMPARE(changes.count(), 0);

        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::keyClick(&box, Qt::Key_Down);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(box.currentText(), QString("Lime"));
    }
};

TVX_TEST_MAIN(TestColorBox)
#include "test_colorbox.moc"
