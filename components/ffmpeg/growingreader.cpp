/*
 * Lets the demuxer read a file that is still being written. GrowingReader wraps a file descriptor
 * in a non-seekable AVIOContext. Its read callback waits on a GrowingFile until more bytes are
 * readable, the writing ends or cancel is raised. openInputFile uses a reader only when a
 * GrowingFile is given, and OpenedInput keeps that reader alive alongside the demuxer context that
 * reads through it.
 */
#include "growingreader.h"

#include "ffcommon.h"
#include "stoppoll.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tvx::ff {

namespace {

constexpr int kReadBufferBytes = 64 * 1024;

// ASF objects: a 16-byte GUID, then the object's size (with its own 24 bytes)
// as a little-endian 64-bit number.
constexpr std::array<unsigned char, 16> kAsfHeaderGuid = {
    0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr std::array<unsigned char, 16> kAsfDataGuid = {
    0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// The object at offset when it has the GUID: its end; otherwise -1.
int64_t asfObjectEnd(int fd, int64_t offset, const std::array<unsigned char, 16> &guid) {
    // 24 bytes: the 16-byte GUID followed by the 8-byte size.
    unsigned char head[24];
    if (::pread(fd, head, sizeof head, offset) != ssize_t(sizeof head) ||
        std::memcmp(head, guid.data(), guid.size()) != 0)
        return -1;
    uint64_t size = 0;
    // Builds the little-endian size from its top byte down: head bytes 0x1E, 0, …, 0 give 30.
    for (int i = 7; i >= 0; --i)
        size = size << 8 | head[16 + i];
    // Sizes smaller than the object's own 24 bytes, or whose end would pass INT64_MAX, are
    // rejected as -1.
    return size < sizeof head || size > uint64_t(INT64_MAX - offset) ? -1 : offset + int64_t(size);
}

} // namespace

class GrowingReader {
public:
    GrowingReader(const QString &fileName, std::shared_ptr<const GrowingFile> growing,
                  const std::atomic<bool> *cancel)
        : growing_(std::move(growing)), cancel_(cancel) {
        fd_ = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw Error(QStringLiteral("Cannot open '%1'").arg(fileName), AVERROR(errno));
        // The context gets write_flag 0 and only a read callback, with no write or seek.
        auto *buffer = static_cast<unsigned char *>(av_malloc(kReadBufferBytes));
        if (buffer)
            io_ = avio_alloc_context(buffer, kReadBufferBytes, 0, this, &GrowingReader::read,
                                     nullptr, nullptr);
        // On failure, the buffer and descriptor are released here because the destructor will not
        // run.
        if (!io_) {
            av_free(buffer);
            ::close(fd_);
            throw std::bad_alloc();
        }
        // Read straight on: the demuxer must not look for the end of a file
        // that has none yet.
        io_->seekable = 0;
    }

    ~GrowingReader() {
        // Frees the context's current buffer, which is not necessarily the one allocated in the
        // constructor, and then the context itself.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
        ::close(fd_);
    }

    GrowingReader(const GrowingReader &) = delete;
    GrowingReader &operator=(const GrowingReader &) = delete;

    AVIOContext *context() const { return io_; }

private:
    static int read(void *opaque, uint8_t *buffer, int size) {
        return static_cast<GrowingReader *>(opaque)->readSome(buffer, size);
    }

    // Each pass waits at most one stop-poll interval, so cancel is seen within that time even when
    // nothing is written. While the writing is open and readers are held, it keeps waiting even if
    // bytes are readable. Readable data is always read before Complete gives EOF or Failed gives
    // EIO.
    int readSome(uint8_t *buffer, int size) {
        for (;;) {
            if (cancel_ && cancel_->load())
                return AVERROR_EXIT;
            const GrowingFile::State state =
                growing_->waitBeyond(position_, tvx::pipeline::kStopPoll);
            if (state.end == GrowingFile::End::Open && state.readersHeld)
                continue;
            int64_t end = state.readableBytes;
            if (state.end == GrowingFile::End::Complete)
                end = completeEnd();
            if (position_ < end) {
                // pread at position_ reads without moving the descriptor's own offset, and never
                // past the end known so far.
                const ssize_t n = ::pread(
                    fd_, buffer, size_t(std::min<int64_t>(size, end - position_)), position_);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return AVERROR(errno);
                // The file holds fewer bytes than announced, which is taken as its end.
                if (n == 0)
                    return AVERROR_EOF;
                position_ += n;
                return int(n);
            }
            if (state.end == GrowingFile::End::Complete)
                return AVERROR_EOF;
            if (state.end == GrowingFile::End::Failed)
                return AVERROR(EIO);
        }
    }

    // Where a complete file ends for the demuxer: after the packets of an
    // ASF file, else at the file's end.
    int64_t completeEnd() {
        // Computed once, on the first read after completion, and cached.
        if (completeEnd_ >= 0)
            return completeEnd_;
        const int64_t headerEnd = asfObjectEnd(fd_, 0, kAsfHeaderGuid);
        // The data object is looked for right after the header object; either lookup failing makes
        // the file count as something other than ASF.
        const int64_t dataEnd = headerEnd < 0 ? -1 : asfObjectEnd(fd_, headerEnd, kAsfDataGuid);
        if (dataEnd >= 0) {
            completeEnd_ = dataEnd;
        } else {
            const off_t size = ::lseek(fd_, 0, SEEK_END);
            // If lseek fails, the end is taken as 0, so reading ends at once.
            completeEnd_ = size < 0 ? 0 : int64_t(size);
        }
        return completeEnd_;
    }

    const std::shared_ptr<const GrowingFile> growing_;
    const std::atomic<bool> *cancel_;
    int fd_ = -1;
    AVIOContext *io_ = nullptr;
    int64_t position_ = 0;
    int64_t completeEnd_ = -1;
};

OpenedInput::OpenedInput(std::unique_ptr<GrowingReader> reader, InputContextPtr context)
    : reader_(std::move(reader)), context_(std::move(context)) {}
OpenedInput::OpenedInput(OpenedInput &&) noexcept = default;
OpenedInput &OpenedInput::operator=(OpenedInput &&other) noexcept {
    // The context is replaced first, so the old demuxer context is freed while the old reader it
    // reads through still exists.
    context_ = std::move(other.context_);
    reader_ = std::move(other.reader_);
    return *this;
}
OpenedInput::~OpenedInput() {
    // The demuxer context reads through the reader's AVIOContext, so it is reset explicitly before
    // the reader is destroyed.
    context_.reset();
}

OpenedInput openInputFile(const QString &fileName, const AVInputFormat *format,
                          AVDictionary **demuxerOptions,
                          const std::shared_ptr<const GrowingFile> &growing,
                          const std::atomic<bool> *cancel) {
    if (!growing)
        return OpenedInput(nullptr, openInput(fileName, format, demuxerOptions));
    auto reader = std::make_unique<GrowingReader>(fileName, growing, cancel);
    // The demuxer reads through the reader's context instead of opening the file itself.
    InputContextPtr input = openInput(fileName, format, demuxerOptions, reader->context());
    return OpenedInput(std::move(reader), std::move(input));
}

} // namespace tvx::ff
