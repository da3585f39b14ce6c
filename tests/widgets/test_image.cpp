/*
 * Tests how TImage sizes and places a picture. The table cases feed shownPictureSize. A picture
 * larger than the area is scaled down by the smaller of the two ratios, and a smaller one is never
 * enlarged. With scaling off, the size is kept as it is.
 */
#include "image.h"
#include "testsupport.h"

#include <QPainter>
#include <QTest>

using tvx::widgets::shownPictureSize;

class TestImage : public QObject {
    Q_OBJECT
private slots:
    void shownSize_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<bool>("proportional");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("smaller, proportional: never enlarged")
            << QSize(50, 20) << QSize(400, 200) << true << QSize(50, 20);
        // 400/800 is 0.5 and 200/100 is 2, so the smaller factor 0.5 gives 400×50.
        QTest::newRow("wider: scaled down keeping proportions")
            << QSize(800, 100) << QSize(400, 200) << true << QSize(400, 50);
        // 400/100 is 4 and 200/400 is 0.5, so 0.5 gives 50×200.
        QTest::newRow("taller") << QSize(100, 400) << QSize(400, 200) << true << QSize(50, 200);
        QTest::newRow("exactly the area")
            << QSize(400, 200) << QSize(400, 200) << true << QSize(400, 200);
        QTest::newRow("larger, not scaled")
            << QSize(800, 400) << QSize(400, 200) << false << QSize(800, 400);
    }

    void shownSize() {
        QFETCH(QSize, picture);
        QFETCH(QSize, area);
        QFETCH(bool, proportional);
        QFETCH(QSize, shown);
        QCOMPARE(shownPictureSize(picture, area, proportional), shown);
    }

    // A picture larger than an unscaled control shows its centre.
    void unscaledLargerPictureIsCentred() {
        QPixmap picture(300, 100);
        picture.fill(Qt::red);
        // The blue square spans 140–160 by 40–60, so its centre is the picture's centre (150, 50).
        QPainter(&picture).fillRect(140, 40, 20, 20, Qt::blue);
        TImage image(false);
        image.setGeometry(0, 0, 100, 50);
        image.setPicture(picture);
        image.show();
        QVERIFY(QTest::qWaitForWindowExposed(&image));
        const QImage shown = image.grab().toImage();
        // Centring 300×100 in 100×50 offsets by (100, 25), so widget pixel (50, 25) shows picture
        // pixel (150, 50), which is blue. Pixel (2, 2) shows (102, 27), which is red.
        QCOMPARE(QColor(shown.pixel(50, 25)), QColor(Qt::blue));
        QCOMPARE(QColor(shown.pixel(2, 2)), QColor(Qt::red));
        // Picture still returns the full-size pixmap, not the visible part.
        QCOMPARE(image.Picture().size(), QSize(300, 100));
    }
};

TVX_TEST_MAIN(TestImage)
#include "test_image.moc"
