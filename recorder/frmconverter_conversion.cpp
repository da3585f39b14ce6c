// The conversion queue: one file at a time becomes an MP4 file on the
// encoder component; progress and the end show in the status box.
//
// An "Mp4" recording is converted while it is recorded, on an encoder of its
// own that follows the ASF file as it is written (the same conversion as
// after the stop, only reading a growing file). The ASF file stays the
// recording's safe copy: it is deleted only once the MP4 file is complete,
// and whenever the live conversion cannot finish, the finished ASF file goes
// through the queue as before.

#include "frmconverter.h"

#include "conversionprofile.h"
#include "ffdecoder.h"
#include "ffencoder.h"
#include "fflogger.h"
#include "filelistbox.h"
#include "installfolder.h"
#include "messages.h"
#include "videograbber.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tvx::recorder {

namespace {

const QString kProgressText =
    QStringLiteral("正在转码，转码后的MP4文件更高清，体积更小，请稍后...");
// Qt's label breaks lines at newlines; a carriage return would not show.
const QString kFinishedText =
    QStringLiteral("编码完成，双击右侧的文件即可观看了，按鼠标右键\n\n可以打开文件夹。");
const QString kBusyText =
    QStringLiteral("正在转码另一个文件，这个文件没有转码。请等转码完成后，在右侧列表中选中它，"
                   "按鼠标右键选择“ASF格式转MP4”。");

} // namespace

void TfrmConverter::setupConversion() {
    FFEncoder = new TFFEncoder(this);
    FFEncoder->setObjectName(QStringLiteral("FFEncoder"));
    FFDecoder = new TFFDecoder(this);
    FFDecoder->setObjectName(QStringLiteral("FFDecoder"));
    FFLogger = new TFFLogger(this);
    FFLogger->setObjectName(QStringLiteral("FFLogger"));
    connect(FFEncoder, &TFFEncoder::OnProgress, this, &TfrmConverter::FFEncoderProgress);
    connect(FFEncoder, &TFFEncoder::OnTerminate, this, &TfrmConverter::FFEncoderTerminate);
    FFLiveEncoder = new TFFEncoder(this);
    FFLiveEncoder->setObjectName(QStringLiteral("FFLiveEncoder"));
    connect(FFLiveEncoder, &TFFEncoder::OnProgress, this, &TfrmConverter::liveEncoderProgress);
    connect(FFLiveEncoder, &TFFEncoder::OnTerminate, this, &TfrmConverter::liveEncoderTerminate);
    // The converter panel's log is never shown; FFmpeg's warnings and errors
    // still reach whoever runs the recorder from a terminal.
    connect(FFLogger, &TFFLogger::OnLog, this, [](TLogLevel level, const QString &line) {
        if (level <= TLogLevel::llWarning)
            std::fprintf(stderr, "%s\n", qUtf8Printable(line.trimmed()));
    });
}

void TfrmConverter::shutDownConversion() {
    if (!FFEncoder)
        return;
    disconnect(FFEncoder, nullptr, this, nullptr);
    FFEncoder->Stop(true);
    // A recording still running is finished by its component; its live
    // conversion could only end after it, and is abandoned.
    disconnect(FFLiveEncoder, nullptr, this, nullptr);
    FFLiveEncoder->Stop(true);
    liveConversion_ = LiveConversion::None;
    disconnect(FFLogger, nullptr, this, nullptr);
}

void TfrmConverter::btnAddClick() {
    // While a task runs the encoder refuses; the caller's error report shows
    // the user why, and what to do instead.
    if (FFEncoder->Running() || liveConversion_ == LiveConversion::AfterStop)
        throw std::runtime_error(kBusyText.toStdString());
    FFEncoder->ClearTasks();
    // These refusals stay silent in the window; whoever runs the recorder from
    // a terminal learns why a file was not converted.
    const auto notConverted = [this](const QString &reason) {
        qWarning("tvxrec: '%s' is not converted: %s", qUtf8Printable(OpenDialog1.FileName),
                 qUtf8Printable(reason));
    };
    if (!FFEncoder->AVLibLoaded() &&
        !FFEncoder->LoadAVLib(tvx::system::installFolder() + QStringLiteral("LibAV"))) {
        notConverted(FFEncoder->LastErrMsg());
        return;
    }
    if (!FFDecoder->LoadFile(OpenDialog1.FileName)) {
        notConverted(FFDecoder->LastErrMsg());
        return;
    }
    struct CloseOnExit {
        TFFDecoder *decoder;
        ~CloseOnExit() { decoder->CloseFile(); }
    } closeOnExit{FFDecoder};

    const QString source = FFDecoder->FileName();
    const TOutputOptions output = conversionprofile::buildOutputOptions(source);
    const TInputOptions input = conversionprofile::buildInputOptions(source);
    const int index = FFEncoder->AddTask(source, input);
    if (index < 0) {
        notConverted(FFEncoder->LastErrMsg());
        return;
    }
    if (FFEncoder->SetOutputFile(index, output.FileName, output) < 0) {
        notConverted(FFEncoder->LastErrMsg());
        FFEncoder->RemoveTask(index);
    }
}

void TfrmConverter::btnStartClick() {
    FFEncoder->setThreadPriority(TThreadPriority::tpLower);
    FFEncoder->setPreviewVideo(false);
    // Refused while a task runs, and a no-op without a task. A started task
    // is a conversion under way at once, whether or not its duration, and so
    // its progress text, is ever known.
    if (FFEncoder->Start(1))
        conversionUnderWay_ = true;
}

void TfrmConverter::FFEncoderProgress(int, double, qint64, qint64 positionUs,
                                      qint64 totalDurationUs) {
    ps3->setMaximum(100);
    if (totalDurationUs <= 0)
        return;
    const qint64 percent = positionUs * 100 / totalDurationUs;
    Label3->setText(kProgressText);
    ps3->setValue(int(std::clamp<qint64>(percent, 0, 100)));
}

void TfrmConverter::FFEncoderTerminate(int taskIndex, bool finished, bool error,
                                       const QString &errorText) {
    if (taskIndex < 0)
        return;
    conversionUnderWay_ = false;
    if (finished) {
        // The file this task converted; the pending name may already name
        // another file that a refused request left there.
        conversionFinished(FFEncoder->InputFileName(taskIndex));
    } else if (error) {
        tvx::system::showMessageBox(this, errorText, QString(), QMessageBox::Warning);
    }
}

void TfrmConverter::conversionFinished(const QString &source) {
    ps3->setValue(100);
    Label3->setText(kFinishedText);
    if (!QFile::remove(source)) {
        tvx::system::showPlainMessageBox(this,
                                         QStringLiteral("Failed to delete temporary files！"));
        return;
    }
    FileListBox1->Update();
}

void TfrmConverter::startLiveConversion() {
    liveConversion_ = LiveConversion::None;
    livePositionUs_ = 0;
    const std::shared_ptr<const tvx::ff::GrowingFile> file = v1->RecordingFile();
    if (!file)
        return;
    // The last live run has reported its end (the recording could not start
    // before); its threads are done.
    FFLiveEncoder->Stop(true);
    FFLiveEncoder->ClearTasks();
    const auto notFollowed = [&file](const QString &reason) {
        qWarning("tvxrec: '%s' is converted after the recording: %s", qUtf8Printable(file->path()),
                 qUtf8Printable(reason));
    };
    if (!FFLiveEncoder->AVLibLoaded() &&
        !FFLiveEncoder->LoadAVLib(tvx::system::installFolder() + QStringLiteral("LibAV"))) {
        notFollowed(FFLiveEncoder->LastErrMsg());
        return;
    }
    const QString source = file->path();
    const TOutputOptions output = conversionprofile::buildOutputOptions(source);
    const int index =
        FFLiveEncoder->AddGrowingTask(file, conversionprofile::buildInputOptions(source));
    if (index < 0 || FFLiveEncoder->SetOutputFile(index, output.FileName, output) < 0) {
        notFollowed(FFLiveEncoder->LastErrMsg());
        FFLiveEncoder->ClearTasks();
        return;
    }
    // The recording must never wait for its conversion: that runs only on
    // what the recording leaves of the processors, and catches up at the end.
    FFLiveEncoder->setThreadPriority(TThreadPriority::tpIdle);
    FFLiveEncoder->setPreviewVideo(false);
    if (FFLiveEncoder->Start(1))
        liveConversion_ = LiveConversion::Recording;
}

bool TfrmConverter::finishLiveConversion() {
    if (liveConversion_ != LiveConversion::Recording) {
        liveConversion_ = LiveConversion::None;
        return false;
    }
    liveConversion_ = LiveConversion::AfterStop;
    conversionUnderWay_ = true;
    // Where the live conversion stands, at once: near the end when it kept up.
    const qint64 totalUs = v1->RecordedMs() * 1000;
    if (totalUs > 0)
        FFEncoderProgress(0, 0, 0, livePositionUs_, totalUs);
    return true;
}

void TfrmConverter::abandonLiveConversion() {
    liveConversion_ = LiveConversion::None;
    // The cancelled task has removed its output, and released the recording,
    // when this returns: its threads stop within a frame.
    FFLiveEncoder->Stop(true);
}

void TfrmConverter::liveEncoderProgress(int taskIndex, double fps, qint64 outputBytes,
                                        qint64 positionUs, qint64 totalDurationUs) {
    livePositionUs_ = positionUs;
    if (liveConversion_ == LiveConversion::AfterStop)
        FFEncoderProgress(taskIndex, fps, outputBytes, positionUs, totalDurationUs);
}

void TfrmConverter::liveEncoderTerminate(int taskIndex, bool finished, bool error,
                                         const QString &errorText) {
    if (taskIndex < 0)
        return;
    const LiveConversion state = std::exchange(liveConversion_, LiveConversion::None);
    const QString source = FFLiveEncoder->InputFileName(taskIndex);
    if (error && (state == LiveConversion::Recording || state == LiveConversion::AfterStop))
        qWarning("tvxrec: the conversion alongside the recording failed, the recording is "
                 "converted from its start: %s",
                 qUtf8Printable(errorText));
    switch (state) {
    case LiveConversion::Recording:
        if (error)
            liveConversion_ = LiveConversion::Failed;
        break;
    case LiveConversion::AfterStop:
        conversionUnderWay_ = false;
        if (finished)
            conversionFinished(source);
        else if (error)
            convertFile(source);
        break;
    case LiveConversion::None:
    case LiveConversion::Failed:
        break;
    }
}

bool TfrmConverter::conversionHoldsFile(const QString &path) const {
    return (FFEncoder && FFEncoder->isFileInUse(path)) ||
           (FFLiveEncoder && FFLiveEncoder->isFileInUse(path));
}

} // namespace tvx::recorder
