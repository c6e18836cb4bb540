#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Orvo {
namespace RTD {

int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

int openOwn(const char* path, int flags, mode_t mode) {
    return aboveStandardStreams(::open(path, flags | O_CLOEXEC, mode));
}

int pipeOwn(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    ends[0] = aboveStandardStreams(ends[0]);
    ends[1] = aboveStandardStreams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        const int error = errno;
        for (int i = 0; i < 2; ++i) {
            if (ends[i] >= 0) {
                ::close(ends[i]);
            }
        }
        errno = error;
        return -1;
    }
    return 0;
}

int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace RTD
}  // namespace Orvo
