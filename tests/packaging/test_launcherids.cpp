// Each program's windows carry the id of its launcher, by which the desktop
// shows them under the launcher's name and icon: the Wayland app id, and the
// instance part of the X11 WM_CLASS. A program without a launcher keeps its
// own name.
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using tvxtest::waitFor;

namespace {

// Long enough for a program to start and show its window on a loaded machine.
constexpr int kWindowWaitMs = 60000;

QString output(const QString &program, const QStringList &arguments) {
    QProcess helper;
    helper.start(program, arguments);
    helper.waitForFinished(30000);
    return QString::fromUtf8(helper.readAllStandardOutput());
}

void collectAppIds(const QJsonObject &node, qint64 pid, QStringList &ids) {
    if (node.value("pid").toInteger() == pid && node.contains("app_id"))
        ids << node.value("app_id").toString();
    for (const char *children : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(children).toArray())
            collectAppIds(child.toObject(), pid, ids);
}

// What the desktop reads from the process's windows: sway's app ids on
// Wayland, the WM_CLASS instance names on X11.
QStringList windowIds(qint64 pid) {
    QStringList ids;
    if (QGuiApplication::platformName() == "wayland") {
        collectAppIds(
            QJsonDocument::fromJson(output("swaymsg", {"-r", "-t", "get_tree"}).toUtf8()).object(),
            pid, ids);
        return ids;
    }
    for (uint32_t window : tvxtest::managedWindows(pid)) {
        // WM_CLASS(STRING) = "instance", "class"
        const QString line = output("xprop", {"-id", QString::number(window), "WM_CLASS"});
        ids << line.section('"', 1, 1);
    }
    return ids;
}

} // namespace

class TestLauncherIds : public QObject {
    Q_OBJECT
private slots:
    void windowsNameTheirLauncher_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("launcher");
        QTest::newRow("recorder") << "tvxrec"
                                  << "com.quorilo.Recorder";
        QTest::newRow("player") << "tvxplay"
                                << "com.quorilo.Player";
        QTest::newRow("logo editor, no launcher") << "tvxlogo"
                                                  << "";
    }
    void windowsNameTheirLauncher() {
        QFETCH(QString, program);
        QFETCH(QString, launcher);
        if (!launcher.isEmpty())
            QVERIFY(QFile::exists(qEnvironmentVariable("TVX_SOURCE_DIR") + "/packaging/" +
                                  launcher + ".desktop"));
        const QString expected = launcher.isEmpty() ? program : launcher;

        QProcess running;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TVX_UPDATE_INFO_URL", "off");
        running.setProcessEnvironment(env);
        running.setProcessChannelMode(QProcess::ForwardedChannels);
        running.start(tvxtest::programPath(program), {});
        QVERIFY2(running.waitForStarted(), qPrintable(running.errorString()));
        QStringList ids;
        QVERIFY2(waitFor([&] { return !(ids = windowIds(running.processId())).isEmpty(); },
                         kWindowWaitMs),
                 "the program shows no window");
        running.kill();
        running.waitForFinished(kWindowWaitMs);
        QCOMPARE(ids, QStringList{expected});
    }
};

TVX_TEST_MAIN(TestLauncherIds)
#include "test_launcherids.moc"
