/*
 * TFFDecoder opens a media file, keeps its FFmpeg format context and counts its video, audio and
 * subtitle streams. The context is held by a unique_ptr whose Closer calls avformat_close_input.
 */
#include "ffdecoder.h"

#include "ffcommon.h"

void TFFDecoder::Closer::operator()(AVFormatContext *context) const {
    // avformat_close_input nulls only this local copy; the unique_ptr is discarding the pointer
    // anyway.
    avformat_close_input(&context);
}

TFFDecoder::TFFDecoder(QObject *parent) : QObject(parent) {}

TFFDecoder::~TFFDecoder() = default;

bool TFFDecoder::LoadFile(const QString &fileName, const QString &formatName) {
    // The previous file is closed first, so a failed load leaves nothing loaded and the info
    // reset.
    CloseFile();
    QString reason;
    if (!tvx::ff::loadLibraries(&reason)) {
        lastError_ = QStringLiteral("The FFmpeg libraries cannot be used: %1").arg(reason);
        return false;
    }
    const AVInputFormat *format = nullptr;
    if (!formatName.isEmpty()) {
        // An unknown format name fails the load instead of falling back to detection.
        format = av_find_input_format(formatName.toUtf8().constData());
        if (!format) {
            lastError_ = QStringLiteral("Unknown input format '%1'").arg(formatName);
            return false;
        }
    }
    try {
        tvx::ff::InputContextPtr opened = tvx::ff::openInput(fileName, format, nullptr);
        // Ownership moves from InputContextPtr to the Closer-based pointer without reopening the
        // file.
        input_.reset(opened.release());
    } catch (const tvx::ff::Error &e) {
        lastError_ = e.text();
        return false;
    }
    fileName_ = fileName;
    // An unknown duration (AV_NOPTS_VALUE) is stored as 0.
    info_.Duration = input_->duration == AV_NOPTS_VALUE ? 0 : input_->duration;
    // Streams of any other type, such as data or attachments, are counted nowhere.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        switch (input_->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++info_.VideoStreams;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++info_.AudioStreams;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++info_.SubtitleStreams;
            break;
        default:
            break;
        }
    }
    return true;
}

bool TFFDecoder::FileLoaded() const {
    return input_ != nullptr;
}

void TFFDecoder::CloseFile() {
    input_.reset();
    fileName_.clear();
    info_ = TFileStreamInfo();
}
