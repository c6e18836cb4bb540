#include "rtd/system/standard_output.h"

#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>
#include <ext/stdio_sync_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <typeinfo>

namespace Orvo {
namespace RTD {
namespace {

// One module thread at a time writes where a write could stall, and only after poll said
// there is room: so none of them ever waits in a write, and none for another.
std::mutex g_stallable;

void resetInChild() {
    new (&g_stallable) std::mutex;
}

void lockStallable(std::unique_lock<std::mutex>& lock, bool orNotAtAll = false) {
    static const bool registered = ::pthread_atfork(nullptr, nullptr, resetInChild) == 0;
    (void)registered;
    lock = orNotAtAll ? std::unique_lock<std::mutex>(g_stallable, std::try_to_lock)
                      : std::unique_lock<std::mutex>(g_stallable);
}

// What a write to a descriptor may do besides succeed. Asked of every line: the host may put a
// pipe on its standard output at any moment (dup2), and a write to it made as to /dev/null
// could stall or raise SIGPIPE.
struct Target {
    bool canStall;       // a pipe, a socket, a terminal (stopped with Ctrl-S)
    bool raisesSigpipe;  // a pipe or a socket
};

std::optional<Target> describe(int fd) {
    struct stat info {};
#ifdef SYS_fstat
    // The plain call: glibc's fstat is fstatat with an empty path, which the kernel copies in.
    const int failed = fd < 0 ? -1 : static_cast<int>(::syscall(SYS_fstat, fd, &info));
#else
    const int failed = fd < 0 ? -1 : ::fstat(fd, &info);
#endif
    if (failed != 0) {
        return std::nullopt;  // closed: nothing to write to
    }
    const bool pipeOrSocket = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
    // Files and the memory devices (/dev/null is 1:3) take a write at once.
    const bool atOnce = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ||
                        (S_ISCHR(info.st_mode) && major(info.st_rdev) == 1);
    return Target{!atOnce, pipeOrSocket};
}

// Room for a write now (a pipe: a page, PIPE_BUF bytes), and a reader to take it.
bool roomNow(int fd) {
    pollfd poll{fd, POLLOUT, 0};
    return ::poll(&poll, 1, 0) == 1 && (poll.revents & POLLOUT) != 0 &&
           (poll.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Whether SIGPIPE is pending for this thread itself, rather than for the process: the
// "SigPnd" line of /proc/thread-self/status ("ShdPnd" is the process's). True when that
// cannot be read.
bool sigpipePendingForThisThread() {
    const UniqueFd status = openOwn("/proc/thread-self/status", O_RDONLY);
    char text[4096];
    std::size_t size = 0;
    while (status && size < sizeof text - 1) {
        const ssize_t n = ::read(status.get(), text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    text[size] = '\0';
    const char* line = std::strstr(text, "\nSigPnd:");
    if (line == nullptr) {
        return true;
    }
    const unsigned long long pending = std::strtoull(line + 8, nullptr, 16);
    return (pending >> (SIGPIPE - 1) & 1) != 0;
}

// Holds SIGPIPE back in this thread while it lives. After a write that failed with EPIPE it
// takes away the one that write raised (sent to this thread), unless one was pending for this
// thread before: standard signals do not queue, so the write added nothing then. One pending
// for the whole process stays, whatever the host's mask.
class SigpipeHeld {
public:
    SigpipeHeld() noexcept {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        sigset_t before;
        if (::pthread_sigmask(SIG_BLOCK, &sigpipe_, &before) != 0) {
            return;
        }
        held_ = true;
        hostHeld_ = sigismember(&before, SIGPIPE) == 1;
        // Where the host let SIGPIPE through, one pending for this thread would have been
        // delivered already.
        if (hostHeld_) {
            sigset_t pending;
            sigemptyset(&pending);
            threadHadOne_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
                            sigpipePendingForThisThread();
        }
    }
    ~SigpipeHeld() {
        if (held_ && !hostHeld_) {
            ::pthread_sigmask(SIG_UNBLOCK, &sigpipe_, nullptr);
        }
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

    void writeFailed(int error) noexcept {
        if (!held_ || error != EPIPE || threadHadOne_) {
            return;
        }
        // This thread's own pending signals are taken before the process's.
        const timespec now{0, 0};
        while (::sigtimedwait(&sigpipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    sigset_t sigpipe_;
    bool held_ = false;
    bool hostHeld_ = false;
    bool threadHadOne_ = false;
};

// std::cout as hosts leave it, synchronised with stdio: straight to `file`, whose error flag
// is kept. Where a write could stall, the host's own unfinished stdio writes come first, then
// the text a pipe's page at a time, each after poll said there is room; the rest of a line
// that finds none is dropped.
void writeToFile(FILE* file, std::string_view text) {
    const std::optional<Target> target = describe(::fileno(file));
    if (!target) {
        return;
    }
    std::unique_lock<std::mutex> oneAtATime;
    if (!target->canStall) {
        ::flockfile(file);
    } else {
        lockStallable(oneAtATime);
        if (::ftrylockfile(file) != 0) {
            return;  // a host thread is writing, perhaps waiting for room itself
        }
    }
    const bool errorBefore = ::ferror_unlocked(file) != 0;
    // Held from the first write on: a reader found gone by poll costs no signal calls.
    std::optional<SigpipeHeld> sigpipe;
    const int fd = ::fileno(file);
    int error = 0;  // of a write that failed
    const auto written = [&](const char* data, std::size_t size) {
        if (target->raisesSigpipe && !sigpipe) {
            sigpipe.emplace();
        }
        if ((size > 0 && ::fwrite_unlocked(data, 1, size, file) != size) ||
            ::fflush_unlocked(file) != 0) {
            error = errno;
            return false;
        }
        return true;
    };
    bool going = true;
    if (target->canStall && ::__fpending(file) > 0) {
        // The host's own buffered text goes first; more of it than a pipe takes at once (a host
        // that enlarged the buffer) could block the flush, so it is left for the host to write.
        going = ::__fpending(file) <= PIPE_BUF && roomNow(fd) && written(nullptr, 0);
    }
    for (std::size_t at = 0; going && at < text.size();) {
        const std::size_t piece =
            target->canStall ? std::min<std::size_t>(PIPE_BUF, text.size() - at) : text.size() - at;
        going = (!target->canStall || roomNow(fd)) && written(text.data() + at, piece);
        at += piece;
    }
    if (error != 0 && sigpipe) {
        sigpipe->writeFailed(error);
    }
    if (!errorBefore) {
        ::clearerr_unlocked(file);
    }
    ::funlockfile(file);
}

// std::cout with a buffer of its own: the host's stream buffer, or a file buffer after
// sync_with_stdio(false). Written as a whole (the buffer may hold the host's text), under the
// module's lock, since a stream buffer is not safe for threads.
void writeToStream(std::streambuf* buffer, std::string_view text) {
    std::optional<Target> target = Target{false, true};  // wherever the host's buffer writes
    int fd = -1;
    if (auto* file = dynamic_cast<__gnu_cxx::stdio_filebuf<char>*>(buffer)) {
        fd = file->fd();
        target = describe(fd);
    }
    if (!target) {
        return;
    }
    // A stream buffer may write slowly whatever it writes to: its holder is never waited for.
    std::unique_lock<std::mutex> oneAtATime;
    lockStallable(oneAtATime, true);
    if (!oneAtATime.owns_lock()) {
        return;  // another thread is writing: never waited for
    }
    std::optional<SigpipeHeld> sigpipe;
    if (target->raisesSigpipe) {
        sigpipe.emplace();
    }
    const std::ios_base::iostate before = std::cout.rdstate();
    errno = 0;  // the write's own error, if any, below
    try {
        // Where the buffer writes to a descriptor that can stall, a piece at a time, each only
        // when there is room for it; elsewhere (a buffer of the host's own) as a whole.
        for (std::size_t at = 0; at < text.size() && std::cout.good();) {
            const std::size_t piece = target->canStall
                                          ? std::min<std::size_t>(PIPE_BUF, text.size() - at)
                                          : text.size() - at;
            if (target->canStall && !roomNow(fd)) {
                break;
            }
            std::cout.write(text.data() + at, static_cast<std::streamsize>(piece));
            std::cout.flush();
            at += piece;
        }
    } catch (...) {  // a host that made std::cout throw; the line is dropped
    }
    if (!std::cout.good() && sigpipe) {
        sigpipe->writeFailed(errno);
    }
    // The failure was the module's line, not the host's stream.
    try {
        std::cout.clear(before);
    } catch (...) {
    }
}

}  // namespace

void writeStandardOutput(std::string_view text) noexcept {
    // A stream the host let fail writes nothing, its own lines neither.
    if (!std::cout.good() || text.empty()) {
        return;
    }
    const int savedErrno = errno;
    std::streambuf* buffer = std::cout.rdbuf();
    // libstdc++'s own buffer, the same type exactly (typeid is cheaper than dynamic_cast).
    using Synchronised = __gnu_cxx::stdio_sync_filebuf<char>;
    FILE* file = buffer != nullptr && typeid(*buffer) == typeid(Synchronised)
                     ? static_cast<Synchronised*>(buffer)->file()
                     : nullptr;
    if (file != nullptr) {
        writeToFile(file, text);
    } else if (buffer != nullptr) {
        writeToStream(buffer, text);
    }
    errno = savedErrno;
}

bool colourOnStandardOutput() noexcept {
    const char* noColour = std::getenv("NO_COLOR");
    return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

}  // namespace RTD
}  // namespace Orvo
