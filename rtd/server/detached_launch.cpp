#include "rtd/server/detached_launch.h"

#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>

namespace Orvo {
namespace RTD {
namespace {

// Between fork() and exec() another thread of the host may hold any lock (the allocator's, a
// sanitizer's, the host's own), so the children below make only async-signal-safe calls on
// what the parent prepared.
struct Launch {
    const char* path;
    char* const* argv;
    char* const* environment;
    int openFiles;  // descriptors to mark close-on-exec where close_range cannot
    sigset_t noSignals;
    struct sigaction defaultAction;
    struct sigaction ignore;
};

void writeReport(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
}

// Reads a 4-byte report that poll() found (or that an ended writer left): the error number,
// 0 for success, or ECHILD when the writer ended without one.
int readReport(int fd) {
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got == sizeof error ? error : ECHILD;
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
[[noreturn]] void execServer(const Launch& launch, int reportFd) {
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &launch.defaultAction, nullptr);  // EINVAL for libc's own: ignored
    }
    ::sigaction(SIGPIPE, &launch.ignore, nullptr);
    openStandardStreams();
    closeOnExec(launch.openFiles);
    ::sigprocmask(SIG_SETMASK, &launch.noSignals, nullptr);
    ::execve(launch.path, launch.argv, launch.environment);
    writeReport(reportFd, errno);
    ::_exit(127);
}

// The intermediate child: forks the server into a session of its own (so that it is no child
// of the host), learns from a pipe of its own whether the exec succeeded, and reports that to
// the host. Only it and the server hold that pipe, so no other fork of the host can delay it.
[[noreturn]] void startServer(const Launch& launch, int hostReport) {
    ::setsid();
    int error = 0;
    int exec[2];
    if (pipeOwn(exec) != 0) {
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
            int report = 0;
            ssize_t n = 0;
            while ((n = ::read(exec[0], &report, sizeof report)) < 0 && errno == EINTR) {
            }
            error = n == static_cast<ssize_t>(sizeof report) ? report : 0;
        }
        ::close(exec[0]);
    }
    writeReport(hostReport, error);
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
int awaitReport(pid_t child, int fd) {
    const int process = aboveStandardStreams(::pidfd_open(child, 0));
    if (process < 0) {
        // Already reaped (a host that ignores SIGCHLD) or no pidfds here: once it has ended,
        // its report is in the pipe or never will be.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return readable(fd) ? readReport(fd) : ECHILD;
    }
    int error = ECHILD;
    for (;;) {
        pollfd ready[2] = {{fd, POLLIN, 0}, {process, POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready[0].revents != 0) {
            error = readReport(fd);
            break;
        }
        if (ready[1].revents != 0) {
            error = readable(fd) ? readReport(fd) : ECHILD;
            break;
        }
    }
    siginfo_t ended{};
    int reaped = 0;
    while ((reaped = ::waitid(P_PIDFD, static_cast<id_t>(process), &ended, WEXITED)) < 0 &&
           errno == EINTR) {
    }
    if (reaped < 0 && errno == EINVAL) {  // a kernel that cannot wait on a pidfd
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(process);
    return error;
}

}  // namespace

int launchDetached(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    Launch launch{};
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

    int report[2];
    if (pipeOwn(report) != 0) {
        return errno;
    }
    // No handler of the host may run in the children: they start with every signal blocked.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        startServer(launch, report[1]);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return forkError;
    }
    const int error = awaitReport(child, report[0]);
    ::close(report[0]);
    return error;
}

}  // namespace RTD
}  // namespace Orvo
