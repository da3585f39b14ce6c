#pragma once

// The recorder as a user starts it: a process of its own on the test's X server.
#include "testsupport.h"

#include <QProcess>
#include <QTest>

#include <algorithm>

namespace tvxtest {

// No recorder of a test asks an update server.
inline QProcessEnvironment recorderEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVX_UPDATE_INFO_URL", "off");
    return env;
}

// Window ids, or with an id given the name, by xdotool.
inline QStringList xdotool(const QStringList &args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Ids of the visible windows a process has mapped.
inline QStringList visibleWindowIds(qint64 pid) {
    return xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
}

// Titles of the visible windows a process has mapped.
inline QStringList visibleWindows(qint64 pid) {
    QStringList titles;
    for (const QString &id : visibleWindowIds(pid))
        titles += xdotool({"getwindowname", id});
    return titles;
}

// A short-lived run of tvxrec with arguments, such as --stop.
struct RecorderCommand {
    int exitCode = -1;
    QString out;
    QString err;
};

inline RecorderCommand runRecorder(const QStringList &arguments, bool display = true) {
    QProcessEnvironment env = recorderEnvironment();
    if (!display)
        env.remove("DISPLAY");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath("tvxrec"), arguments);
    RecorderCommand run;
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

struct Recorder {
    QProcess process;
    QString stderrText;

    void start(const QString &program = programPath("tvxrec"),
               const QProcessEnvironment &environment = recorderEnvironment()) {
        process.setProgram(program);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
            stderrText += QString::fromUtf8(process.readAllStandardError());
        });
        process.start();
        QVERIFY(process.waitForStarted());
    }
    bool running() const { return process.state() == QProcess::Running; }
    bool showsWindow(const QString &titleStart) {
        return waitFor(
            [&] {
                const QStringList titles = visibleWindows(process.processId());
                return std::any_of(titles.begin(), titles.end(),
                                   [&](const QString &t) { return t.startsWith(titleStart); });
            },
            15000);
    }
    bool says(const QString &text) {
        return waitFor([&] { return stderrText.contains(text); }, 15000);
    }
    bool ends() {
        return waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
    }
    ~Recorder() {
        if (running()) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

} // namespace tvxtest
