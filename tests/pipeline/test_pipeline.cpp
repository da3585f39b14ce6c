// The building blocks the recording and the conversion pipelines share.
#include "boundedqueue.h"
#include "samplering.h"
#include "stagerunner.h"

#include <QtTest>

#include <memory>
#include <stdexcept>
#include <thread>

using namespace tvx::pipeline;

namespace {
// Turns a caught exception into the text StageRunner keeps as its fault: a std::exception gives
// its what() message, and anything else thrown, such as the int of the second row, gives
// "unexpected".
QString describe(std::exception_ptr escaped) {
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unexpected");
    }
}
} // namespace

class TestPipeline : public QObject {
    Q_OBJECT

private slots:
    void firstFaultWins_data();
    void firstFaultWins();
    void sampleRingKeepsOrderAndCountsWhatItLost();
    void boundedQueueWaitsEndWhenStopped();
};

void TestPipeline::firstFaultWins_data() {
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("expected");
    QTest::newRow("standard exception") << true << QStringLiteral("disk full");
    QTest::newRow("anything else thrown") << false << QStringLiteral("unexpected");
}

void TestPipeline::firstFaultWins() {
    QFETCH(bool, standard);
    QFETCH(QString, expected);
    int told = 0;
    // describe converts the escaped exception, and the lambda counts how often the runner calls
    // it; the test expects one call after two failing stages.
    StageRunner<QString> stages(describe, [&told] { ++told; });
    QVERIFY(stages.run([] {}));
    QVERIFY(!stages.stopRequested());
    // The first stage to throw sets the fault kept and raises the stop request, whichever kind of
    // exception it threw.
    QVERIFY(!stages.run([standard] {
        if (standard)
            throw std::runtime_error("disk full");
        throw 42;
    }));
    // A stage that fails after the stop still returns false, but the checks below show that its
    // message does not replace the first fault and the counter is not called again.
    QVERIFY(!stages.run([] { throw std::runtime_error("a consequence"); }));
    QVERIFY(stages.stopRequested());
    // value_or(QString()) turns an absent fault into an empty string, so the comparison fails
    // instead of dereferencing an empty optional.
    QCOMPARE(stages.fault().value_or(QString()), expected);
    QCOMPARE(told, 1);
}

void TestPipeline::sampleRingKeepsOrderAndCountsWhatItLost() {
    // Stereo frames numbered 1..7 into a ring of 4: the first three are lost.
    SampleRing<float> ring(4, 2);
    const std::vector<float> in{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7};
    // Counts are in frames of two floats: this writes frames 1 and 2, and the next call, starting
    // four floats in, writes frames 3 to 7.
    ring.write(in.data(), 2);
    ring.write(in.data() + 4, 5);
    // All seven frames count as pending although the ring holds four; dropOverwritten then reports
    // the three lost ones, and the reads below start at frame 4 and add up to the remaining four.
    QCOMPARE(ring.pending(), int64_t(7));
    QCOMPARE(ring.dropOverwritten(), int64_t(3));
    std::vector<float> out(6);
    // Three frames fill the six floats of out.
    QCOMPARE(ring.read(out.data(), 3), int64_t(3));
    QCOMPARE(out, (std::vector<float>{4, -4, 5, -5, 6, -6}));
    // Only frame 7 is left, so asking for three returns one; out past the first frame keeps the
    // earlier values.
    QCOMPARE(ring.read(out.data(), 3), int64_t(1));
    QCOMPARE(out[0], 7.0f);
    QCOMPARE(ring.pending(), int64_t(0));
}

void TestPipeline::boundedQueueWaitsEndWhenStopped() {
    std::atomic<bool> stop{false};
    // Capacity of two items, and a stop flag that the queue watches while it waits.
    BoundedQueue<std::unique_ptr<int>> queue(2, stop);
    QVERIFY(queue.push(std::make_unique<int>(1)));
    QVERIFY(queue.push(std::make_unique<int>(2)));
    // Full: the third push waits until the flag goes up.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(true);
    });
    // The queue is full, so this push blocks until the stopper raises the flag about 50 ms later
    // and then returns false without adding item 3, which leaves the high-water mark at 2.
    QVERIFY(!queue.push(std::make_unique<int>(3)));
    stopper.join();
    QCOMPARE(queue.highWaterMark(), size_t(2));
    // With the flag lowered, pop hands out the queued items first in, first out.
    stop.store(false);
    std::unique_ptr<int> item;
    QVERIFY(queue.pop(item));
    QCOMPARE(*item, 1);
    QVERIFY(queue.pop(item));
    QCOMPARE(*item, 2);
    stop.store(true);
    // With the flag raised and the queue empty, pop returns false instead of waiting for an item.
    QVERIFY(!queue.pop(item));
}

QTEST_APPLESS_MAIN(TestPipeline)
#include "test_pipeline.moc"
