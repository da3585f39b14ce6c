// TRVMicrophone against the test desktop's PulseAudio server: every source,
// the server's default first, then the other real inputs, then the monitors of
// outputs; zero devices without a server.
#include "rvmicrophone.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using tvx::microphone::inRecordingOrder;
using tvx::microphone::PulseSourceInfo;

using tvxtest::pactl;
using tvxtest::PulseModule;

namespace {
// The server's default source, put back when the test is done.
class DefaultSource {
public:
    // Takes the server's default source name once, at construction, so the destructor can put it
    // back after a test has changed it with set().
    DefaultSource() : saved_(pactl({QStringLiteral("get-default-source")})) {}
    ~DefaultSource() { set(saved_); }
    void set(const QString &name) { pactl({QStringLiteral("set-default-source"), name}); }

private:
    QString saved_;
};

// Parses pactl's JSON list of sources and keeps each entry's description field; output that is not
// a JSON array gives an empty list.
QStringList serverSourceDescriptions() {
    QStringList names;
    const auto doc =
        QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"),
                                       QStringLiteral("list"), QStringLiteral("sources")})
                                    .toUtf8());
    for (const auto &v : doc.array())
        names << v.toObject().value(QStringLiteral("description")).toString();
    return names;
}

// Names in index order, 0 to count minus one, exactly as the microphone reports them, so callers
// can check order as well as content.
QStringList listed(TRVMicrophone &microphone) {
    QStringList names;
    const int count = microphone.GetAudioInputDevicesCount();
    for (int i = 0; i < count; ++i)
        names << microphone.GetAudioInputDeviceName(i);
    return names;
}

// Takes the list by value, so the caller's copy keeps its order; sorting both sides lets two lists
// be compared as collections regardless of order.
QStringList sorted(QStringList names) {
    names.sort();
    return names;
}
} // namespace

class TestMicrophone : public QObject {
    Q_OBJECT

private slots:
    void recordingOrder_data();
    void recordingOrder();
    void listsEverySourceOfTheServer();
    void defaultSourceFirstThenInputsThenMonitors_data();
    void defaultSourceFirstThenInputsThenMonitors();
    void countAsksAfresh();
    void outOfRangeNameIsEmpty();
    void noServerMeansNoDevice();
};

void TestMicrophone::recordingOrder_data() {
    // Sources as "name" or "name*" for a monitor.
    QTest::addColumn<QStringList>("server");
    QTest::addColumn<QString>("defaultSource");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("monitors first in the server")
        << QStringList{"out1.monitor*", "out2.monitor*", "mic", "line"} << "mic"
        << QStringList{"mic", "line", "out1.monitor*", "out2.monitor*"};
    QTest::newRow("default is a later input")
        << QStringList{"out.monitor*", "mic", "headset"} << "headset"
        << QStringList{"headset", "mic", "out.monitor*"};
    // The default is given without the star, so it must match the name after the star has been
    // stripped: "out2.monitor" moves to the front although it is a monitor.
    QTest::newRow("default is a monitor")
        << QStringList{"out1.monitor*", "mic", "out2.monitor*"} << "out2.monitor"
        << QStringList{"out2.monitor*", "mic", "out1.monitor*"};
    QTest::newRow("no default known") << QStringList{"out.monitor*", "mic", "line"} << ""
                                      << QStringList{"mic", "line", "out.monitor*"};
    // The default names no listed source, and the monitors keep the server's order, b before a, so
    // nothing is sorted by name.
    QTest::newRow("only monitors") << QStringList{"b.monitor*", "a.monitor*"} << "gone"
                                   << QStringList{"b.monitor*", "a.monitor*"};
    QTest::newRow("nothing") << QStringList{} << "mic" << QStringList{};
}

void TestMicrophone::recordingOrder() {
    QFETCH(QStringList, server);
    QFETCH(QString, defaultSource);
    QFETCH(QStringList, expected);
    QList<PulseSourceInfo> sources;
    // The name is a copy, so stripping the star leaves the data row untouched; for example
    // "out1.monitor*" becomes name "out1.monitor", description "OUT1.MONITOR", monitor true.
    for (QString name : server) {
        const bool monitor = name.endsWith(QLatin1Char('*'));
        name.remove(QLatin1Char('*'));
        sources.append({name, name.toUpper(), monitor});
    }
    QStringList ordered;
    for (const PulseSourceInfo &source : inRecordingOrder(sources, defaultSource)) {
        // The description is the upper-cased name, so this catches an ordering that separates a
        // source's name from its other fields.
        QCOMPARE(source.description, source.name.toUpper());
        ordered << source.name + (source.monitor ? QStringLiteral("*") : QString());
    }
    QCOMPARE(ordered, expected);
}

void TestMicrophone::listsEverySourceOfTheServer() {
    TRVMicrophone microphone;
    const QStringList names = listed(microphone);
    // indexOf gives -1 when the desktop's null-sink monitor is missing, which fails the next check
    // before the index is used.
    const int monitor = int(names.indexOf(QStringLiteral("Monitor of Null-Output")));
    QVERIFY(monitor >= 0); // monitors count as inputs
    QVERIFY(microphone.IsOutputMonitor(monitor));
    QCOMPARE(sorted(names), sorted(serverSourceDescriptions()));
}

void TestMicrophone::defaultSourceFirstThenInputsThenMonitors_data() {
    QTest::addColumn<QString>("defaultSource");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a real input") << "tvx_tone"
                                  << QStringList{"Tone", "Quiet", "Monitor of Null-Output"};
    QTest::newRow("the monitor") << "tvx_null.monitor"
                                 << QStringList{"Monitor of Null-Output", "Quiet", "Tone"};
}

// With Tone as default the order is Tone, Quiet, then the monitor; with the monitor as default it
// is the monitor, then Quiet and Tone in the order they were loaded.
void TestMicrophone::defaultSourceFirstThenInputsThenMonitors() {
    QFETCH(QString, defaultSource);
    QFETCH(QStringList, expected);
    // The desktop's null sink came first, so its monitor leads the server's order.
    const PulseModule quiet({QStringLiteral("module-null-source"),
                             QStringLiteral("source_name=tvx_quiet"),
                             QStringLiteral("description=Quiet")});
    const PulseModule tone({QStringLiteral("module-sine-source"),
                            QStringLiteral("source_name=tvx_tone"),
                            QStringLiteral("source_properties=device.description=Tone")});
    QVERIFY(quiet.loaded() && tone.loaded());
    // Declared after both modules, so it is destroyed first and restores the old default while
    // tvx_quiet and tvx_tone still exist.
    DefaultSource server;
    server.set(defaultSource);

    TRVMicrophone microphone;
    QCOMPARE(listed(microphone), expected);
    // Each position counts as a monitor exactly when its description starts with "Monitor of".
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(microphone.IsOutputMonitor(i), expected.at(i).startsWith("Monitor of"));
}

void TestMicrophone::countAsksAfresh() {
    TRVMicrophone microphone;
    const int before = microphone.GetAudioInputDevicesCount();
    // The plugged module lives only inside this lambda, so the list is taken while it is loaded
    // and the final count after it is gone; both agreeing with the server shows the count is asked
    // afresh each time.
    const QStringList after = [&] {
        const PulseModule plugged({QStringLiteral("module-null-sink"),
                                   QStringLiteral("sink_name=tvx_plugged"),
                                   QStringLiteral("sink_properties=device.description=Plugged")});
        // Loading a null sink adds one source, its monitor, hence before plus one; a failed load
        // gives an empty list, so the size check fails.
        return plugged.loaded() ? listed(microphone) : QStringList();
    }();
    QCOMPARE(after.size(), before + 1);
    QVERIFY(after.contains(QStringLiteral("Monitor of Plugged")));
    QCOMPARE(microphone.GetAudioInputDevicesCount(), before);
}

// count is one past the last valid index and -1 is one below the first; both fall outside the
// list.
void TestMicrophone::outOfRangeNameIsEmpty() {
    TRVMicrophone microphone;
    const int count = microphone.GetAudioInputDevicesCount();
    QCOMPARE(microphone.GetAudioInputDeviceName(count), QString());
    QCOMPARE(microphone.GetAudioInputDeviceName(-1), QString());
    QVERIFY(!microphone.IsOutputMonitor(count));
}

// The count and name are read before the old value is restored, and compared only afterwards, so a
// failing comparison cannot leave the variable pointing at a missing socket.
void TestMicrophone::noServerMeansNoDevice() {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/tvx-no-server");
    TRVMicrophone microphone;
    const int count = microphone.GetAudioInputDevicesCount();
    const QString name = microphone.GetAudioInputDeviceName(0);
    qputenv("PULSE_SERVER", saved);
    QCOMPARE(count, 0);
    QCOMPARE(name, QString());
}

QTEST_GUILESS_MAIN(TestMicrophone)
#include "tst_microphone.moc"
