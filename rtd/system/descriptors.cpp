/*
 * Implements the descriptor helpers: every opener passes its raw result through
 * aboveStandardStreams, which turns a number from 0 to 2 into a close-on-exec copy at 3 or above,
 * and wraps the result in a UniqueFd.
 */
#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

// This glibc's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>

namespace Orvo {
namespace RTD {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        // Saved around close so that a failed open's errno, read by the caller after reset,
        // survives.
        const int error = errno;
        ::close(fd_);
        errno = error;
    }
    fd_ = fd;
}

int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    // With 3 as the floor, fcntl gives the lowest free number from 3 up; the original is closed
    // whether or not the copy succeeded.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

UniqueFd openOwn(const char* path, int flags, mode_t mode) {
    return UniqueFd(aboveStandardStreams(::open(path, flags | O_CLOEXEC, mode)));
}

std::optional<Pipe> pipeOwn() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    Pipe pipe{UniqueFd(aboveStandardStreams(ends[0])), UniqueFd(aboveStandardStreams(ends[1]))};
    if (!pipe.read || !pipe.write) {
        return std::nullopt;  // the end that was moved closes itself; errno is kept
    }
    return pipe;
}

UniqueFd pidfdOwn(pid_t pid) {
    return UniqueFd(aboveStandardStreams(::pidfd_open(pid, 0)));
}

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // Interrupted before writing anything: the same bytes are tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes would loop forever, so it ends with EIO.
            return n < 0 ? errno : EIO;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace RTD
}  // namespace Orvo
