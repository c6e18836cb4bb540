// The module's own file descriptors. A host may have closed its standard streams; a file the
// module opened on 1 would then receive the host's output (and the module's console records).
// So every descriptor the module opens is close-on-exec, numbered 3 or above, and owned by a
// UniqueFd that closes it:
//   UniqueFd log = openOwn("OrvoRTD.log", O_WRONLY | O_APPEND | O_CREAT, 0644);  // fd >= 3
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace Orvo {
namespace RTD {

/// Owns one descriptor and closes it when destroyed; -1 owns nothing. Move-only.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor held (errno is kept) and holds `fd` instead.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

/// `fd` when it is -1 or 3 and above; otherwise a close-on-exec copy numbered 3 or above, with
/// `fd` closed (-1, errno set, when no copy can be made). Async-signal-safe: what a forked
/// child uses on its raw descriptors.
int aboveStandardStreams(int fd);

/// open(2) with O_CLOEXEC, moved above the standard streams; empty with errno set on failure.
UniqueFd openOwn(const char* path, int flags, mode_t mode = 0);

/// Both ends of a pipe2(2) with O_CLOEXEC, above the standard streams; nullopt with errno set.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
std::optional<Pipe> pipeOwn();

/// pidfd_open(2) of `pid`, above the standard streams; empty with errno set (ESRCH when there is
/// no such process).
UniqueFd pidfdOwn(pid_t pid);

/// Writes all `size` bytes to `fd`, again after a signal or a short write; 0, or the error
/// number of the write that failed (EIO for one that wrote nothing):
///   writeAll(fd, "line\n", 5) == 0
int writeAll(int fd, const char* data, std::size_t size);

}  // namespace RTD
}  // namespace Orvo
