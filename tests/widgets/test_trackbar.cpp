/*
 * Tests TDSTrackBar, a slider that follows playback and reports user seeks. setPlaybackDuration
 * sets the range, and setPlaybackPosition moves the handle without emitting OnChange. A click or
 * drag on the groove moves the handle and emits OnChange. While the handle is held, playback
 * positions are ignored. Each test gets a fresh 600×30 bar, so a test leaves no duration or
 * position behind.
 */
#include "testsupport.h"
#include "trackbar.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

class TestTrackBar : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TDSTrackBar> bar;

    // The centre of the groove at a fraction of its length, as a user aims.
    QPoint grooveAt(double fraction) {
        QStyleOptionSlider option;
        option.initFrom(bar.get());
        // initFrom fills only the generic option fields, so the slider fields needed for the
        // groove rectangle are set here.
        option.orientation = Qt::Horizontal;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        const QRect groove = bar->style()->subControlRect(QStyle::CC_Slider, &option,
                                                          QStyle::SC_SliderGroove, bar.get());
        return QPoint(groove.x() + qRound(groove.width() * fraction), groove.center().y());
    }

private slots:
    void init() {
        bar = std::make_unique<TDSTrackBar>();
        bar->resize(600, 30);
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar.get()));
    }
    void cleanup() { bar.reset(); }

    void followsPlaybackWithoutReportingAChange() {
        QSignalSpy changes(bar.get(), &TDSTrackBar::OnChange);
        bar->setPlaybackDuration(10000);
        QCOMPARE(bar->maximum(), 10000);
        bar->setPlaybackPosition(2500);
        QCOMPARE(bar->position(), 2500);
        // A position past the duration is clamped to the maximum.
        bar->setPlaybackPosition(20000); // past the end: held at the end
        QCOMPARE(bar->position(), 10000);
        // Setting the duration to 0 also brings the position back to 0.
        bar->setPlaybackDuration(0); // file closed
        QCOMPARE(bar->position(), 0);
        QCOMPARE(changes.count(), 0);
    }

    void aClickOnTheGrooveJumpsThereAndReportsIt() {
        bar->setPlaybackDuration(10000);
        bar->setPlaybackPosition(0);
        QSignalSpy changes(bar.get(), &TDSTrackBar::OnChange);
        QTest::mouseClick(bar.get(), Qt::LeftButton, {}, grooveAt(0.75));
        QCOMPARE(changes.count(), 1);
        // The spy's second argument is the reported position.
        const qint64 reported = changes.first().at(1).toLongLong();
        QCOMPARE(reported, bar->position());
        // The range around 7500 allows for the handle width and style margins, which shift the
        // value a click lands on.
        QVERIFY2(reported > 6500 && reported < 8500, qPrintable(QString::number(reported)));
    }

    void draggingReportsEachMoveAndHoldsOffPlayback() {
        bar->setPlaybackDuration(10000);
        bar->setPlaybackPosition(5000);
        QSignalSpy changes(bar.get(), &TDSTrackBar::OnChange);
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, grooveAt(0.5));
        // The press must grab the handle for the drag and hold-off checks that follow.
        QVERIFY(bar->isSliderDown());
        QTest::mouseMove(bar.get(), grooveAt(0.2));
        QVERIFY(!changes.isEmpty());
        const qint64 dragged = bar->position();
        QVERIFY2(dragged < 3500, qPrintable(QString::number(dragged)));
        // Playback reports while the handle is held do not pull it back.
        bar->setPlaybackPosition(9000);
        QCOMPARE(bar->position(), dragged);
        QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, grooveAt(0.2));
        // Once the handle is released, playback positions move it again.
        bar->setPlaybackPosition(9000);
        QCOMPARE(bar->position(), 9000);
    }

    void nothingToSeekInWithoutAFile() {
        QSignalSpy changes(bar.get(), &TDSTrackBar::OnChange);
        // With no duration set, a click on the groove neither moves the handle nor emits OnChange.
        QTest::mouseClick(bar.get(), Qt::LeftButton, {}, grooveAt(0.5));
        QCOMPARE(bar->position(), 0);
        QCOMPARE(changes.count(), 0);
    }
};

TVX_TEST_MAIN(TestTrackBar)
#include "test_trackbar.moc"
