// The conversion queue: one file at a time becomes an MP4 file on the
// encoder component; progress and the end show in the status box.

#include "frmconverter.h"

#include "conversionprofile.h"
#include "ffdecoder.h"
#include "ffencoder.h"
#include "fflogger.h"
#include "filelistbox.h"
#include "installfolder.h"
#include "messages.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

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
    disconnect(FFLogger, nullptr, this, nullptr);
}

void TfrmConverter::btnAddClick() {
    // While a task runs the encoder refuses; the caller's error report shows
    // the user why, and what to do instead.
    if (FFEncoder->Running())
        throw std::runtime_error(kBusyText.toStdString());
    FFEncoder->ClearTasks();
    // These refusals stay silent in the window; whoever runs the recorder from
    // a terminal learns why a file was not converted.
    const auto notConverted = [this](const QString &reason) {
        qWarning("tvxrec: '%s' is not converted: %s", qUtf8Printable(OpenDialog1.FileName),
                 qUtf8Printable(reason));
    };
    if (!FFEncoder->AVLibLoaded() &&
        !FFEncoder->LoadAVLib(installFolder() + QStringLiteral("LibAV"))) {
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

void TfrmConverter::FFEncoderProgress(int, double, qint64, qint64 position, qint64 totalDuration) {
    ps3->setMaximum(100);
    if (totalDuration <= 0)
        return;
    const qint64 percent = position * 100 / totalDuration;
    Label3->setText(kProgressText);
    ps3->setValue(int(std::clamp<qint64>(percent, 0, 100)));
}

void TfrmConverter::FFEncoderTerminate(int taskIndex, bool finished, bool error,
                                       const QString &errorText) {
    if (taskIndex < 0)
        return;
    conversionUnderWay_ = false;
    if (finished) {
        ps3->setValue(100);
        Label3->setText(kFinishedText);
        // The file this task converted; the pending name may already name
        // another file that a refused request left there.
        if (!QFile::remove(FFEncoder->InputFileName(taskIndex))) {
            showPlainMessageBox(this, QStringLiteral("Failed to delete temporary files！"));
            return;
        }
        FileListBox1->Update();
    } else if (error) {
        showMessageBox(this, errorText, QString(), QMessageBox::Warning);
    }
}

bool TfrmConverter::conversionHoldsFile(const QString &path) const {
    return FFEncoder && FFEncoder->isFileInUse(path);
}
