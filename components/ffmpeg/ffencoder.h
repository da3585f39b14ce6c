#pragma once

// The transcoder component: a list of conversion tasks (one input file, one
// output file, options in the ffmpeg command-line language) run in worker
// threads, with progress and end events on the thread that owns the
// component (the UI thread).
//
// Every member function runs on the owning thread only, except
// DisableFPUExceptions, which may be called from anywhere.

#include <QObject>
#include <QString>
#include <QStringList>

#include "growingfile.h"

#include <atomic>
#include <memory>
#include <vector>

// Scheduling priority of the worker threads (their nice value on Linux).
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal };

// What add-task takes besides the input file name.
struct TInputOptions {
    QString FileName; // informational; add-task's file name is the one opened
    QString Options;  // e.g. "-ss 5 -t 10"; empty for none
};

// What set-output takes besides the output file name.
struct TOutputOptions {
    QString FileName; // informational; set-output's file name is the one written
    QString Options;  // e.g. " -b:a 64k -b:v 800k -r 25 -sn"
    // Picture and sound hooks; this component offers none, so a task asking
    // for one is refused.
    bool AudioHook = false;
    bool VideoInputHook = false;
    bool VideoOutputHook = false;
    // The output never replaces a file: when its name has been taken by the
    // time the conversion is complete, it is named NumberingBase + n + the
    // name's extension, for the smallest free n from 1. Empty: the output
    // file name without its extension.
    QString NumberingBase{};
};

class TFFEncoder : public QObject {
    Q_OBJECT
public:
    // How often OnProgress is raised while a task runs.
    static constexpr int kDefaultProgressIntervalMs = 500;

    explicit TFFEncoder(QObject *parent = nullptr);
    // Stops the tasks and waits for them.
    ~TFFEncoder() override;

    // The FFmpeg libraries are linked at build time; "loading" checks that the
    // libraries found at run time have the major versions this program was
    // built against. The folder is not searched (the dynamic linker has
    // already found the libraries); it is accepted for the callers' sake.
    bool AVLibLoaded() const;
    bool LoadAVLib(const QString &folder);

    // The reason of the last refused operation.
    QString LastErrMsg() const { return lastError_; }

    // Removes every task. Throws std::runtime_error while tasks run.
    void ClearTasks();
    // Opens and probes the input with its options; the index of the new task,
    // or -1 with LastErrMsg set.
    int AddTask(const QString &fileName, const TInputOptions &options = {});
    // Adds a task whose input is still being written: file's path, read as
    // it grows (see growingfile.h), so that the task can run alongside the
    // writing and end soon after it. The input is opened and probed, and the
    // output planned, when the task runs: a failure there ends the task with
    // an error. The index of the new task, or -1 with LastErrMsg set.
    int AddGrowingTask(std::shared_ptr<const tvx::ff::GrowingFile> file,
                       const TInputOptions &options = {});
    // Sets a task's output file and options; 0 or more on success, -1 with
    // LastErrMsg set (an unknown option, a malformed value, an option no
    // encoder or muxer uses...).
    int SetOutputFile(int taskIndex, const QString &fileName, const TOutputOptions &options);
    // Removes a task. Throws std::runtime_error while tasks run.
    void RemoveTask(int taskIndex);
    int TasksCount() const { return int(tasks_.size()); }
    // The files of a task; empty for an unknown index. Once the task has
    // finished, the output's name is the one it was given (see NumberingBase).
    QString InputFileName(int taskIndex) const;
    QString OutputFileName(int taskIndex) const;

    TThreadPriority ThreadPriority() const { return priority_; }
    void setThreadPriority(TThreadPriority priority) { priority_ = priority; }
    // This component shows no preview; the setting is kept for the callers.
    bool PreviewVideo() const { return previewVideo_; }
    void setPreviewVideo(bool on) { previewVideo_ = on; }
    int ProgressInterval() const { return progressIntervalMs_; }
    void setProgressInterval(int ms) { progressIntervalMs_ = ms; }

    // Runs the queued tasks in worker threads, at most count at once, and
    // returns at once. False (with LastErrMsg) when tasks already run, and
    // false without events when no task is queued.
    bool Start(int count = 1);
    // Cancels the running tasks; with wait, returns when their threads have
    // ended. A cancelled task removes its partial output.
    void Stop(bool wait);
    // From Start until the final OnTerminate (task index -1) is raised.
    bool Running() const;

    // True while a running or waiting task of the current run reads or writes
    // the file (its input or its output).
    bool isFileInUse(const QString &fileName) const;

    // Switches off floating-point exceptions for the process, so that FFmpeg's
    // arithmetic never traps. Call once at start-up, before threads start.
    static void DisableFPUExceptions();

    // Removes the hidden temporary outputs (of final names ending with
    // extension) that conversions killed by a crash left in folder. Call only
    // when no conversion of any process can be writing there. Returns the
    // reasons for the files that could not be removed.
    static QStringList RemoveStaleOutputs(const QString &folder, const QString &extension);

signals:
    // totalDurationUs is 0 or less when the input does not tell its duration.
    void OnProgress(int taskIndex, double fps, qint64 outputBytes, qint64 positionUs,
                    qint64 totalDurationUs);
    // For each task as it ends (finished: converted completely; error: failed,
    // with the reason; neither: cancelled), then once with task index -1.
    void OnTerminate(int taskIndex, bool finished, bool error, const QString &errorText);

    // Worker threads to owning thread.
    void progressPosted(int taskIndex, double fps, qint64 outputBytes, qint64 positionUs,
                        qint64 totalDurationUs, QPrivateSignal);
    void terminatePosted(quint64 run, int taskIndex, bool finished, bool error,
                         const QString &errorText, const QString &outputFileName, QPrivateSignal);

private:
    struct Task;
    struct Run;

    void workerLoop(Run *run);
    void runTask(Run *run, int index);
    void deliverTerminate(quint64 run, int taskIndex, bool finished, bool error,
                          const QString &errorText, const QString &outputFileName);
    void joinFinishedRun();
    bool refuseWhileRunning(const char *operation);
    int fail(const QString &text);

    std::vector<std::shared_ptr<Task>> tasks_;
    std::unique_ptr<Run> run_;
    quint64 runCount_ = 0;
    QString lastError_;
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    bool previewVideo_ = true;
    int progressIntervalMs_ = kDefaultProgressIntervalMs;
};
