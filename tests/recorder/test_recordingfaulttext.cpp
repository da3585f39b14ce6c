/*
 * Checks the recorder's fault-message helpers without an application object. recordedLengthText
 * turns milliseconds into whole seconds, minutes and hours. The start-failed and fault texts join
 * a reason line, a kept-length line (for faults only) and a detail line with newlines.
 */
#include "recordingfaults.h"

#include <QSet>
#include <QTest>

using tvx::recorder::recordedLengthText;
using tvx::recorder::recordingFaultReason;
using tvx::recorder::recordingFaultText;
using tvx::recorder::recordingStartFailedText;

class TestRecordingFaultText : public QObject {
    Q_OBJECT
private slots:
    // Each row gives milliseconds and the expected text; for example 185'000 ms is 185 s, which is
    // 3 minutes and 5 seconds, with the seconds padded to two digits as 3分05秒.
    void lengthInWholeSeconds_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0秒";
        QTest::newRow("part of a second is not counted") << qint64(999) << "0秒";
        QTest::newRow("seconds") << qint64(12'400) << "12秒";
        QTest::newRow("a minute") << qint64(60'000) << "1分00秒";
        QTest::newRow("minutes") << qint64(185'000) << "3分05秒";
        QTest::newRow("hours") << qint64(3'723'000) << "1小时02分03秒";
    }
    void lengthInWholeSeconds() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(recordedLengthText(ms), text);
    }

    // A start failure gives two lines, reason then detail. A fault during a recording adds a
    // middle line with the kept length, where 75'000 ms shows as 1分15秒. Other still gets a reason
    // worded for it.
    void reasonThenLengthThenDetail() {
        QCOMPARE(
            recordingStartFailedText(TRecordingFault::DiskFull, "creating x.asf: No space"),
            QString("录制未能开始：磁盘空间已满，请清理磁盘后再录制。\ncreating x.asf: No space"));
        QCOMPARE(
            recordingFaultText(TRecordingFault::WriteFailed, 75'000, "writing x.asf: I/O error"),
            QString("录制已中断：录像文件写入失败。\n已保存1分15秒的录像，在右侧列表中。\n"
                    "writing x.asf: I/O error"));
        QCOMPARE(recordingStartFailedText(TRecordingFault::Other, "d"),
                 QString("录制未能开始：录制出错。\nd"));
    }

    // Each reason the desktop did not share the screen has words of its own.
    void eachShareFaultNamesItsCause() {
        // Each of these five must differ from Other's reason and from one another; the set size
        // matching the list size proves no two share words.
        const QList<TRecordingFault> faults = {
            TRecordingFault::ShareCancelled, TRecordingFault::ShareRefused,
            TRecordingFault::ShareNoAnswer, TRecordingFault::PortalMissing,
            TRecordingFault::MediaServerMissing};
        QSet<QString> reasons;
        for (TRecordingFault fault : faults) {
            const QString reason = recordingFaultReason(fault);
            QVERIFY(reason != recordingFaultReason(TRecordingFault::Other));
            reasons.insert(reason);
        }
        QCOMPARE(reasons.size(), faults.size());
        QCOMPARE(recordingFaultReason(TRecordingFault::ShareRefused),
                 QString("桌面没有允许录制屏幕。"));
        QVERIFY(recordingFaultReason(TRecordingFault::ShareNoAnswer).contains("没有回应"));
        QVERIFY(
            recordingFaultReason(TRecordingFault::PortalMissing).contains("xdg-desktop-portal"));
        QVERIFY(recordingFaultReason(TRecordingFault::MediaServerMissing).contains("PipeWire"));
    }
};

QTEST_APPLESS_MAIN(TestRecordingFaultText)
#include "test_recordingfaulttext.moc"
