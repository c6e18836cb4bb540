#include "rtd/server/detached_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace Orvo {
namespace RTD {
namespace {

// Between fork() and exec() another thread of the host may hold any lock (the allocator's, a
// sanitizer's, the host's own), so the children below make only async-signal-safe calls on
// what the parent prepared.

void reportError(int fd, int error) {
    while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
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

// The exec's error number, or 0 when the pipe closed without one (the exec succeeded).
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
    return got == sizeof error ? error : 0;
}

}  // namespace

int launchDetached(const std::string& program, const std::vector<std::string>& arguments) {
    const char* path = program.c_str();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char** const environment = environ;
    sigset_t noSignals;
    ::sigemptyset(&noSignals);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    rlimit files = {};
    const int openFiles = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20)
                              ? static_cast<int>(files.rlim_cur)
                              : 1 << 20;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (child == 0) {
        ::setsid();
        // _Fork: the host's fork handlers already ran for the first fork.
        const pid_t server = ::_Fork();
        if (server != 0) {
            if (server < 0) {
                reportError(report[1], errno);
            }
            ::_exit(0);  // the server becomes no child of the host
        }
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::sigaction(SIGPIPE, &ignore, nullptr);
        closeOnExec(openFiles);
        ::execve(path, argv.data(), environment);
        reportError(report[1], errno);
        ::_exit(127);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int error = readReport(report[0]);
    ::close(report[0]);
    return error;
}

}  // namespace RTD
}  // namespace Orvo
