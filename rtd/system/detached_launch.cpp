#include "rtd/system/detached_launch.h"

#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace Orvo {
namespace RTD {
namespace {

// The programs launched last, lock-free so that a forked child can ask too.
constexpr unsigned kRemembered = 64;
std::atomic<pid_t> g_launched[kRemembered];
std::atomic<unsigned> g_nextLaunched{0};

void remember(pid_t pid) {
    g_launched[g_nextLaunched.fetch_add(1, std::memory_order_relaxed) % kRemembered].store(
        pid, std::memory_order_relaxed);
}

// Between fork() and exec() another thread of the host may hold any lock (the allocator's, a
// sanitizer's, the host's own), so the children below make only async-signal-safe calls on
// what the parent prepared.
struct Prepared {
    const char* path;
    char* const* argv;
    char* const* environment;
    int openFiles;  // descriptors to mark close-on-exec where close_range cannot
    sigset_t noSignals;
    struct sigaction defaultAction;
    struct sigaction ignore;
};

// What the intermediate child tells the host: the error number (0 for success) and the
// program's process id.
struct Report {
    int error;
    pid_t pid;
};

template <typename T>
void writeReport(int fd, const T& report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// Reads a report that poll() found (or that an ended writer left); ECHILD when the writer
// ended without one.
Report readReport(int fd) {
    Report report{0, 0};
    size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + got, sizeof report - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got == sizeof report ? report : Report{ECHILD, 0};
}

// pipe2(2) with both ends close-on-exec and above the standard streams, in a forked child.
int rawPipe(int ends[2]) {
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

// Descriptors above standard error stay with the host: the server must not keep its
// files, sockets and pipes open after the host has ended.
void closeOnExec(int openFiles) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    for (int fd = 3; fd < openFiles; ++fd) {  // a kernel without close_range flags
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// The server's standard streams are the host's; one the host had closed becomes /dev/null,
// so that the server's first file does not land there.
void openStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_SETFD, 0) == 0 || errno != EBADF) {
            continue;
        }
        const int null = ::open("/dev/null", O_RDWR);  // the lowest free number: fd itself
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// The server: signals as a freshly started program has them (SIGPIPE ignored, as Qt left it
// for the server before), whatever the host ignores or blocks.
[[noreturn]] void execServer(const Prepared& launch, int reportFd) {
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &launch.defaultAction, nullptr);  // EINVAL for libc's own: ignored
    }
    ::sigaction(SIGPIPE, &launch.ignore, nullptr);
    openStandardStreams();
    closeOnExec(launch.openFiles);
    ::sigprocmask(SIG_SETMASK, &launch.noSignals, nullptr);
    ::execve(launch.path, launch.argv, launch.environment);
    const int error = errno;
    writeReport(reportFd, error);
    ::_exit(127);
}

// The intermediate child: forks the server into a session of its own (so that it is no child
// of the host), learns from a pipe of its own whether the exec succeeded, and reports that to
// the host. Only it and the server hold that pipe, so no other fork of the host can delay it.
[[noreturn]] void startServer(const Prepared& launch, int hostReport) {
    ::setsid();
    Report report{0, 0};
    int& error = report.error;
    int exec[2];
    if (rawPipe(exec) != 0) {
        error = errno;
    } else {
        // _Fork: the host's fork handlers already ran for the first fork.
        const pid_t server = ::_Fork();
        if (server == 0) {
            execServer(launch, exec[1]);
        }
        error = server < 0 ? errno : 0;
        ::close(exec[1]);
        if (server > 0) {
            // EOF: the exec succeeded and closed the write end.
            int failed = 0;
            ssize_t n = 0;
            while ((n = ::read(exec[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
            }
            error = n == static_cast<ssize_t>(sizeof failed) ? failed : 0;
            report.pid = error == 0 ? server : 0;
        }
        ::close(exec[0]);
    }
    writeReport(hostReport, report);
    ::_exit(0);
}

bool readable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

// Waits for the intermediate child's report: exactly 4 bytes, never the pipe's end, which
// any child another host thread forks meanwhile keeps open. A child that ends without a
// report is seen through its pidfd. Then reaps the child (it ends right after its report),
// through the pidfd where there is one: a host that reaps children itself could otherwise
// leave its pid to a new child of the host's, which the reap would wait for.
Report awaitReport(pid_t child, int fd) {
    const UniqueFd process = pidfdOwn(child);
    if (!process) {
        // Already reaped (a host that ignores SIGCHLD) or no pidfds here: once it has ended,
        // its report is in the pipe or never will be.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return readable(fd) ? readReport(fd) : Report{ECHILD, 0};
    }
    Report report{ECHILD, 0};
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {process.get(), POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready[0].revents != 0) {
            report = readReport(fd);
            break;
        }
        if (ready[1].revents != 0) {
            report = readable(fd) ? readReport(fd) : Report{ECHILD, 0};
            break;
        }
    }
    siginfo_t ended{};
    int reaped = 0;
    while ((reaped = ::waitid(P_PIDFD, static_cast<id_t>(process.get()), &ended, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    if (reaped < 0 && errno == EINVAL) {  // a kernel that cannot wait on a pidfd
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return report;
}

}  // namespace

Launch launchDetached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    Prepared launch{};
    launch.path = program.c_str();
    launch.argv = argv.data();
    launch.environment = environ;
    rlimit files = {};
    launch.openFiles = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20)
                           ? static_cast<int>(files.rlim_cur)
                           : 1 << 20;
    ::sigemptyset(&launch.noSignals);
    launch.defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&launch.defaultAction.sa_mask);
    launch.ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&launch.ignore.sa_mask);

    std::optional<Pipe> report = pipeOwn();
    if (!report) {
        return {errno, 0};
    }
    // No handler of the host may run in the children: they start with every signal blocked.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report->read.get());
        startServer(launch, report->write.get());
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    report->write.reset();
    if (child < 0) {
        return {forkError, 0};
    }
    const Report outcome = awaitReport(child, report->read.get());
    if (outcome.error == 0 && outcome.pid > 0) {
        remember(outcome.pid);
    }
    return {outcome.error, outcome.pid};
}

bool launchedHere(pid_t pid) {
    for (const auto& launched : g_launched) {
        if (pid > 0 && launched.load(std::memory_order_relaxed) == pid) {
            return true;
        }
    }
    return false;
}

}  // namespace RTD
}  // namespace Orvo
