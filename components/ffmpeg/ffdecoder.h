#pragma once

// The probe component: opens a media file and tells what it holds. Runs on
// the thread that owns it.

#include <QObject>
#include <QString>

#include <memory>

struct AVFormatContext;

struct TFileStreamInfo {
    // Microseconds; 0 or less when the file does not tell its duration.
    qint64 Duration = 0;
    int VideoStreams = 0;
    int AudioStreams = 0;
    int SubtitleStreams = 0;
};

class TFFDecoder : public QObject {
    Q_OBJECT
public:
    explicit TFFDecoder(QObject *parent = nullptr);
    ~TFFDecoder() override;

    // Opens the file (formatName: a forced input format, empty to detect it)
    // and reads its stream information. False with LastErrMsg set when the
    // file cannot be opened or read, or the FFmpeg libraries cannot be used.
    bool LoadFile(const QString &fileName, const QString &formatName = QString());
    bool FileLoaded() const;
    // The loaded file's name; empty when none is loaded.
    QString FileName() const { return fileName_; }
    TFileStreamInfo FileStreamInfo() const { return info_; }
    void CloseFile();
    QString LastErrMsg() const { return lastError_; }

private:
    struct Closer {
        void operator()(AVFormatContext *context) const;
    };
    std::unique_ptr<AVFormatContext, Closer> input_;
    QString fileName_;
    TFileStreamInfo info_;
    QString lastError_;
};
