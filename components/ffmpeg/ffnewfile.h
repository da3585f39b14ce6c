#pragma once

// FFmpeg outputs on files this program has just made. A folder that another
// user can write may hold a link planted at the name a recording or a
// conversion will write, or get one in place of the file between its creation
// and FFmpeg's opening it by name: the file is made exclusively, never through
// a link, and FFmpeg writes to it through its descriptor. Header-only.

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tvx::ff {

// Opens pb for writing on the file that fd has open, whatever its name in the
// folder has become: by the descriptor's own link in /proc. 0 or an AVERROR.
inline int openOutputOnDescriptor(AVIOContext **pb, int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return avio_open(pb, path, AVIO_FLAG_WRITE);
}

// Makes the new file path, with the permissions that the user's umask gives
// (mode 0666), and opens pb for writing on it; an existing file or link at
// path is an error (EEXIST). On an error no file is left. 0 or an AVERROR.
inline int openNewOutput(AVIOContext **pb, const char *path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return AVERROR(errno);
    const int err = openOutputOnDescriptor(pb, fd);
    ::close(fd);
    if (err < 0)
        ::unlink(path);
    return err;
}

} // namespace tvx::ff
