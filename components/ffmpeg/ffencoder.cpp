/*
 * Runs a list of conversion tasks on worker threads and reports their progress and ends as queued
 * signals on the owning thread. Tasks are probed and planned when added and given an output,
 * except growing inputs, which are probed and planned only when their task runs. Start snapshots
 * the task list into a Run, whose workers claim task indexes from a shared atomic counter. Each
 * task's end is posted with the run's id, and the last worker to leave posts a final event with
 * index -1. The owning thread applies these events in deliverTerminate, which is also where the
 * run is marked ended.
 */
#include "ffencoder.h"

#include "ffcommon.h"
#include "ffoptions.h"
#include "ffplan.h"
#include "fftranscode.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cfenv>
#include <optional>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Nice values added to the owning thread's for each priority: "lower" yields
// to the desktop without starving the conversion; "idle" runs only when the
// processor has nothing else to do.
int niceIncrement(TThreadPriority priority) {
    switch (priority) {
    case TThreadPriority::tpIdle:
        return 19;
    case TThreadPriority::tpLowest:
        return 10;
    case TThreadPriority::tpLower:
        return 5;
    case TThreadPriority::tpNormal:
        break;
    }
    return 0;
}

// Linux keeps a nice value per thread; threads started from this one (the
// conversion's stage threads, the codecs' own threads) inherit it.
void lowerThisThread(int increment) {
    if (increment <= 0)
        return;
    // The thread's own id is used so that only this thread is lowered, not the whole process.
    const id_t tid = id_t(gettid());
    // getpriority can legitimately return -1, so errno, cleared first, is the only sign of
    // failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (errno != 0)
        return;
    // Lowering one's own priority is always allowed; a failure leaves the
    // conversion at its inherited priority, which is merely slower for the desktop.
    setpriority(PRIO_PROCESS, tid, std::min(current + increment, 19));
}

QString normalPath(const QString &fileName) {
    // An empty name stays empty, so it never equals any task's file in isFileInUse.
    if (fileName.isEmpty())
        return QString();
    // Relative names are resolved against the current directory and "." and ".." parts are
    // removed, so two spellings of one file compare equal.
    return QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
}

} // namespace

// Held by shared_ptr, so a Run's copy of the list keeps its tasks alive even after tasks_ changes
// between runs.
struct TFFEncoder::Task {
    enum State { Idle, Waiting, Running, Done };

    QString inputFileName;
    tvx::ff::ProbedInput input; // probed when added; a growing input's when it runs
    QString outputFileName;
    std::shared_ptr<const tvx::ff::OutputPlan> plan;
    // Atomic because worker threads write it while isFileInUse reads it on the owning thread.
    std::atomic<int> state{Idle};

    // A growing input is probed, and its output planned, when the task runs.
    std::shared_ptr<const tvx::ff::GrowingFile> growing;
    tvx::ff::InputOptions inputOptions;
    std::optional<tvx::ff::OutputOptions> outputOptions;
    QString numberingBase;
};

// Everything a single Start shares between its workers; the worker lambdas hold a raw pointer to
// it, so it must outlive their threads.
struct TFFEncoder::Run {
    quint64 id = 0;
    std::vector<std::shared_ptr<Task>> tasks;
    std::atomic<bool> cancel{false};
    // The next task index to hand out; fetch_add gives each index to exactly one worker.
    std::atomic<int> next{0};
    // Counts the workers still looping; the one that brings it to zero posts the final event.
    std::atomic<int> activeWorkers{0};
    std::vector<std::thread> workers;
    int niceIncrement = 0;
    int progressIntervalMs = kDefaultProgressIntervalMs;
    bool ended = false; // owning thread: final event raised, or threads joined
};

TFFEncoder::TFFEncoder(QObject *parent) : QObject(parent) {
    // The queued connections carry signals emitted on worker threads over to the thread this
    // object lives in.
    connect(
        this, &TFFEncoder::progressPosted, this,
        [this](int taskIndex, double fps, qint64 outputBytes, qint64 positionUs,
               qint64 totalDurationUs) {
            emit OnProgress(taskIndex, fps, outputBytes, positionUs, totalDurationUs);
        },
        Qt::QueuedConnection);
    connect(this, &TFFEncoder::terminatePosted, this, &TFFEncoder::deliverTerminate,
            Qt::QueuedConnection);
}

TFFEncoder::~TFFEncoder() {
    // Joins the workers before members go away, because their lambdas use this.
    Stop(true);
}

bool TFFEncoder::AVLibLoaded() const {
    return tvx::ff::librariesLoaded();
}

// The folder argument is ignored; success depends only on the libraries the program is already
// linked against.
bool TFFEncoder::LoadAVLib(const QString &) {
    QString reason;
    if (tvx::ff::loadLibraries(&reason))
        return true;
    fail(QStringLiteral("The FFmpeg libraries cannot be used: %1").arg(reason));
    return false;
}

// Returns -1 so that callers can report an index failure with a single return statement.
int TFFEncoder::fail(const QString &text) {
    lastError_ = text;
    return -1;
}

bool TFFEncoder::refuseWhileRunning(const char *operation) {
    if (!Running())
        return false;
    fail(QStringLiteral("Cannot %1 while a conversion is running").arg(QLatin1String(operation)));
    return true;
}

void TFFEncoder::ClearTasks() {
    if (Running())
        throw std::runtime_error("Cannot clear the conversion tasks while a conversion is "
                                 "running; wait for it to end or stop it first.");
    tasks_.clear();
}

int TFFEncoder::AddTask(const QString &fileName, const TInputOptions &options) {
    if (refuseWhileRunning("add a task"))
        return -1;
    if (!AVLibLoaded())
        return fail(QStringLiteral("The FFmpeg libraries are not loaded"));
    tvx::ff::InputOptions parsed;
    QString error;
    if (!tvx::ff::parseInputOptions(options.Options, &parsed, &error))
        return fail(error);
    auto task = std::make_shared<Task>();
    task->inputFileName = fileName;
    try {
        // Probing happens here, on the calling thread; if it throws, no task is added.
        task->input = tvx::ff::probeInput(fileName, parsed);
    } catch (const tvx::ff::Error &e) {
        return fail(e.text());
    }
    tasks_.push_back(task);
    // The new task is always at the end, so its index is the new size minus one.
    return int(tasks_.size()) - 1;
}

int TFFEncoder::AddGrowingTask(std::shared_ptr<const tvx::ff::GrowingFile> file,
                               const TInputOptions &options) {
    if (refuseWhileRunning("add a task"))
        return -1;
    if (!AVLibLoaded())
        return fail(QStringLiteral("The FFmpeg libraries are not loaded"));
    if (!file)
        return fail(QStringLiteral("No file was given for the conversion"));
    auto task = std::make_shared<Task>();
    // Only the options are checked now; the file itself is opened when the task runs.
    if (QString error; !tvx::ff::parseInputOptions(options.Options, &task->inputOptions, &error))
        return fail(error);
    task->inputFileName = file->path();
    task->growing = std::move(file);
    tasks_.push_back(task);
    return int(tasks_.size()) - 1;
}

int TFFEncoder::SetOutputFile(int taskIndex, const QString &fileName,
                              const TOutputOptions &options) {
    if (refuseWhileRunning("set an output file"))
        return -1;
    if (taskIndex < 0 || taskIndex >= TasksCount())
        return fail(QStringLiteral("There is no conversion task %1").arg(taskIndex));
    // Hooks are refused before the options are parsed, so an options error is not reported for
    // such a request.
    if (options.AudioHook || options.VideoInputHook || options.VideoOutputHook)
        return fail(QStringLiteral("Picture and sound hooks are not supported"));
    tvx::ff::OutputOptions parsed;
    QString error;
    if (!tvx::ff::parseOutputOptions(options.Options, &parsed, &error))
        return fail(error);
    Task &task = *tasks_[size_t(taskIndex)];
    // A growing input has not been probed yet, so only the parsed options are kept, and the plan
    // is made in runTask.
    if (task.growing) {
        task.outputOptions = parsed;
        task.numberingBase = options.NumberingBase;
        task.outputFileName = fileName;
        return taskIndex;
    }
    try {
        // Planning now means that a bad output choice is reported by this call rather than when
        // the task runs.
        tvx::ff::OutputPlan plan = tvx::ff::planOutput(task.input, fileName, parsed);
        plan.numberingBase = options.NumberingBase;
        task.plan = std::make_shared<const tvx::ff::OutputPlan>(std::move(plan));
    } catch (const tvx::ff::Error &e) {
        return fail(e.text());
    }
    // The name is stored only after planning succeeds, so a failed call leaves the previous output
    // in place.
    task.outputFileName = fileName;
    return taskIndex;
}

void TFFEncoder::RemoveTask(int taskIndex) {
    if (Running())
        throw std::runtime_error("Cannot remove a conversion task while a conversion is running.");
    // An index that is out of range is ignored; the tasks after a removed one move down by one
    // index.
    if (taskIndex >= 0 && taskIndex < TasksCount())
        tasks_.erase(tasks_.begin() + taskIndex);
}

QString TFFEncoder::InputFileName(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= TasksCount())
        return QString();
    return tasks_[size_t(taskIndex)]->inputFileName;
}

QString TFFEncoder::OutputFileName(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= TasksCount())
        return QString();
    return tasks_[size_t(taskIndex)]->outputFileName;
}

bool TFFEncoder::Running() const {
    // ended is set by the final event or by joining the threads, whichever comes first.
    return run_ && !run_->ended;
}

bool TFFEncoder::Start(int count) {
    if (refuseWhileRunning("start"))
        return false;
    // A previous run's threads must be joined before run_ is replaced, because destroying a
    // joinable std::thread ends the program.
    joinFinishedRun();
    if (tasks_.empty())
        return false;
    auto run = std::make_unique<Run>();
    run->id = ++runCount_;
    // Copying the list means that later edits to tasks_ (allowed once the run ends) do not affect
    // the workers.
    run->tasks = tasks_;
    run->niceIncrement = niceIncrement(priority_);
    // The interval is kept at 1 ms or more, so a setting of 0 or below cannot be passed on.
    run->progressIntervalMs = std::max(progressIntervalMs_, 1);
    for (auto &task : run->tasks)
        task->state = Task::Waiting;
    // For example, a count of 4 with 2 tasks gives 2 workers, and a count of 0 gives 1.
    const int workers = std::clamp(count, 1, int(run->tasks.size()));
    // Set before any thread starts, so that a worker which finishes early cannot be counted as the
    // last one.
    run->activeWorkers = workers;
    run_ = std::move(run);
    for (int i = 0; i < workers; ++i)
        run_->workers.emplace_back([this, r = run_.get()] { workerLoop(r); });
    return true;
}

void TFFEncoder::Stop(bool wait) {
    if (!run_)
        return;
    // Without wait this only raises the flag: the tasks end on their own and their events arrive
    // later.
    run_->cancel = true;
    if (wait) {
        // After this returns, Running is already false, but events that the threads have posted
        // are still delivered.
        joinFinishedRun();
    }
}

void TFFEncoder::joinFinishedRun() {
    if (!run_)
        return;
    for (std::thread &t : run_->workers)
        if (t.joinable())
            t.join();
    // Marks the run ended even if its final event has not been delivered yet.
    run_->ended = true;
}

bool TFFEncoder::isFileInUse(const QString &fileName) const {
    if (!Running())
        return false;
    const QString path = normalPath(fileName);
    if (path.isEmpty())
        return false;
    for (const auto &task : run_->tasks) {
        // Only tasks that are waiting or running hold their files; finished tasks are skipped.
        const int state = task->state.load();
        if (state != Task::Waiting && state != Task::Running)
            continue;
        if (normalPath(task->inputFileName) == path || normalPath(task->outputFileName) == path)
            return true;
    }
    return false;
}

void TFFEncoder::DisableFPUExceptions() {
    // fedisableexcept is a glibc extension and affects the floating-point environment of the
    // calling thread.
    fedisableexcept(FE_ALL_EXCEPT);
}

QStringList TFFEncoder::RemoveStaleOutputs(const QString &folder, const QString &extension) {
    return tvx::ff::removeStaleOutputs(folder, extension);
}

void TFFEncoder::workerLoop(Run *run) {
    pthread_setname_np(pthread_self(), "tvx-convert");
    lowerThisThread(run->niceIncrement);
    for (;;) {
        // Once the counter passes the last index, every later claim also fails, so each worker
        // leaves the loop.
        const int index = run->next.fetch_add(1);
        if (index >= int(run->tasks.size()))
            break;
        runTask(run, index);
    }
    // Each worker posts its tasks' events before it decrements the counter, so the -1 event is
    // queued after every task event of the run.
    if (run->activeWorkers.fetch_sub(1) == 1)
        emit terminatePosted(run->id, -1, false, false, QString(), QString(), QPrivateSignal());
}

void TFFEncoder::runTask(Run *run, int index) {
    Task &task = *run->tasks[size_t(index)];
    task.state = Task::Running;
    bool finished = false;
    QString error;
    QString outputFileName;
    // A task that is cancelled before it starts reports neither finished nor error, just like a
    // task cancelled partway.
    if (run->cancel.load()) {
        // Cancelled before it began: ends like a cancelled task.
    } else if (!task.plan && !task.outputOptions) {
        error = QStringLiteral("No output file was set for the conversion of '%1'")
                    .arg(task.inputFileName);
    } else {
        try {
            std::optional<tvx::ff::ProbedInput> growingInput;
            std::optional<tvx::ff::OutputPlan> growingPlan;
            if (task.growing) {
                // The probe can wait for the writer to add data; the cancel flag lets Stop
                // interrupt that wait.
                growingInput = tvx::ff::probeInput(task.inputFileName, task.inputOptions,
                                                   task.growing, &run->cancel);
                growingPlan =
                    tvx::ff::planOutput(*growingInput, task.outputFileName, *task.outputOptions);
                // The plan is made for each run, because the probed input is only known at this
                // point.
                growingPlan->numberingBase = task.numberingBase;
            }
            tvx::ff::Transcoder transcoder(growingInput ? *growingInput : task.input,
                                           growingPlan ? *growingPlan : *task.plan);
            // The callback runs on this worker thread, so it only emits the queued signal.
            finished = transcoder.run(
                run->cancel, run->progressIntervalMs, [this, index](const tvx::ff::Progress &p) {
                    // The progress value kNoTime is turned into 0, which matches the header's rule
                    // of "0 or less" for an unknown duration.
                    emit progressPosted(index, p.framesPerSecond, p.outputBytes, p.positionUs,
                                        p.totalUs == tvx::ff::kNoTime ? 0 : p.totalUs,
                                        QPrivateSignal());
                });
            // This may differ from the requested name when the output had to be numbered.
            outputFileName = transcoder.outputFileName();
        } catch (const tvx::ff::Error &e) {
            // A growing input's probe waits for the writer: a cancel ends it.
            if (!task.growing || !run->cancel.load())
                error = e.text();
        } catch (const std::exception &e) {
            // Other exceptions are wrapped with the input's name, so the error text says which
            // task failed.
            error = QStringLiteral("The conversion of '%1' failed: %2")
                        .arg(task.inputFileName, QString::fromUtf8(e.what()));
        }
    }
    // The files are released before the owning thread hears of the end.
    task.state = Task::Done;
    emit terminatePosted(run->id, index, finished, !error.isEmpty(), error, outputFileName,
                         QPrivateSignal());
}

void TFFEncoder::deliverTerminate(quint64 run, int taskIndex, bool finished, bool error,
                                  const QString &errorText, const QString &outputFileName) {
    // Events from an earlier run (for example, after Stop(true) and a new Start) are still raised,
    // but they do not change the current run.
    const bool current = run_ && run_->id == run;
    if (taskIndex < 0 && current)
        run_->ended = true;
    // Only the owning thread reads the task's output name.
    if (finished && current)
        run_->tasks[size_t(taskIndex)]->outputFileName = outputFileName;
    emit OnTerminate(taskIndex, finished, error, errorText);
}
