#pragma once

// Reading a file while it is written (see growingfile.h): the demuxer reads
// through an I/O context that, at the written end, waits until the writer has
// pushed more to the kernel or has said that the file ended, so that it sees
// the end of the file only at the end of the recording.
//
// An ASF file is completed by rewriting its header and appending its index;
// the header the demuxer read at the start leaves the packets' end open, so
// the reader ends a complete ASF file where its data object ends, as a
// demuxer that read the completed header would.

#include "ffown.h"
#include "growingfile.h"

#include <QString>

#include <atomic>
#include <memory>

namespace tvx::ff {

class GrowingReader;

// An open input file: read as it is, or through a GrowingReader.
class OpenedInput {
public:
    OpenedInput() = default;
    OpenedInput(std::unique_ptr<GrowingReader> reader, InputContextPtr context);
    OpenedInput(OpenedInput &&) noexcept;
    OpenedInput &operator=(OpenedInput &&) noexcept;
    // The demuxer goes before the reader it reads from.
    ~OpenedInput();

    AVFormatContext *get() const { return context_.get(); }
    AVFormatContext *operator->() const { return context_.get(); }

private:
    std::unique_ptr<GrowingReader> reader_;
    InputContextPtr context_;
};

// Opens fileName for reading and reads its stream information, as
// openInput() does. With growing, the file is read while it is written: reads
// wait at its written end (and while the writer holds its readers), and give up with AVERROR_EXIT
// once cancel is raised (checked at least every stop-poll interval), or with an error when the
// writing failed. Throws Error naming the file.
OpenedInput openInputFile(const QString &fileName, const AVInputFormat *format,
                          AVDictionary **demuxerOptions,
                          const std::shared_ptr<const GrowingFile> &growing,
                          const std::atomic<bool> *cancel);

} // namespace tvx::ff
