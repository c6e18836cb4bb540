// The module's own file descriptors. A host may have closed its standard streams; a file the
// module opened on 1 would then receive the host's output (and the module's console records).
// So every descriptor the module opens is close-on-exec and numbered 3 or above:
//   int fd = openOwn("OrvoRTD.log", O_WRONLY | O_APPEND | O_CREAT, 0644);  // fd >= 3 or -1
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace Orvo {
namespace RTD {

/// `fd` when it is -1 or 3 and above; otherwise a close-on-exec copy numbered 3 or above, with
/// `fd` closed (-1, errno set, when no copy can be made). Async-signal-safe.
int aboveStandardStreams(int fd);

/// open(2) with O_CLOEXEC, moved above the standard streams.
int openOwn(const char* path, int flags, mode_t mode = 0);

/// pipe2(2) with O_CLOEXEC, both ends moved above the standard streams. Async-signal-safe.
int pipeOwn(int ends[2]);

/// Writes all `size` bytes to `fd`, again after a signal or a short write; 0, or the error
/// number of the write that failed (EIO for one that wrote nothing):
///   writeAll(fd, "line\n", 5) == 0
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace RTD
}  // namespace Orvo
