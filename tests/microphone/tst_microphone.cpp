// TRVMicrophone against the test desktop's PulseAudio server: every source in
// the server's order under its description, and zero devices without a server.
#include "rvmicrophone.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {
QByteArray pactl(const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput().trimmed();
}

QStringList serverSourceDescriptions() {
    QStringList names;
    const auto doc =
        QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"),
                                       QStringLiteral("list"), QStringLiteral("sources")}));
    for (const auto &v : doc.array())
        names << v.toObject().value(QStringLiteral("description")).toString();
    return names;
}

QStringList listed(TRVMicrophone &microphone) {
    QStringList names;
    const int count = microphone.GetAudioInputDevicesCount();
    for (int i = 0; i < count; ++i)
        names << microphone.GetAudioInputDeviceName(i);
    return names;
}
} // namespace

class TestMicrophone : public QObject {
    Q_OBJECT

private slots:
    void listsEverySourceInServerOrder();
    void countAsksAfresh();
    void outOfRangeNameIsEmpty();
    void noServerMeansNoDevice();
};

void TestMicrophone::listsEverySourceInServerOrder() {
    TRVMicrophone microphone;
    const QStringList names = listed(microphone);
    QVERIFY(names.contains(QStringLiteral("Monitor of Null-Output"))); // monitors count as inputs
    QCOMPARE(names, serverSourceDescriptions());
}

void TestMicrophone::countAsksAfresh() {
    TRVMicrophone microphone;
    const int before = microphone.GetAudioInputDevicesCount();
    const QString module =
        QString::fromUtf8(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                 QStringLiteral("sink_name=tvx_plugged"),
                                 QStringLiteral("sink_properties=device.description=Plugged")}));
    QVERIFY(!module.isEmpty());
    const QStringList after = listed(microphone);
    pactl({QStringLiteral("unload-module"), module});
    QCOMPARE(after.size(), before + 1);
    QVERIFY(after.contains(QStringLiteral("Monitor of Plugged")));
    QCOMPARE(microphone.GetAudioInputDevicesCount(), before);
}

void TestMicrophone::outOfRangeNameIsEmpty() {
    TRVMicrophone microphone;
    const int count = microphone.GetAudioInputDevicesCount();
    QCOMPARE(microphone.GetAudioInputDeviceName(count), QString());
    QCOMPARE(microphone.GetAudioInputDeviceName(-1), QString());
}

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
