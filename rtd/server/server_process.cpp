#include "rtd/server/server_process.h"

#include "rtd/server/server_program.h"

#include <boost/filesystem/operations.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

namespace Orvo {
namespace RTD {
namespace {

// Closes the descriptor when the stop is done with it.
class PidFd {
public:
    explicit PidFd(pid_t pid) : fd_(::pidfd_open(pid, 0)) {}
    ~PidFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string systemMessage(int error) {
    return std::system_category().message(error);
}

// Reaps the server where it is our own child that has already ended.
void reap(pid_t pid) {
    int ignored = 0;
    ::waitpid(pid, &ignored, WNOHANG);
}

// The executable a process runs; "" with `error` set when it cannot be read.
std::string executableOf(pid_t pid, int& error) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) {
        error = errno == ENOENT ? ESRCH : EPERM;
        return {};
    }
    target.resize(static_cast<size_t>(n));
    // A server whose file was replaced after it started still counts as the server.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

bool isServerProgram(const std::string& executable) {
    boost::system::error_code ignored;
    const auto program = boost::filesystem::weakly_canonical(serverProgramPath(), ignored);
    return !executable.empty() && boost::filesystem::path(executable) == program;
}

}  // namespace

std::string killServerProcess(qint64 pid) {
    // The block comes from another process: never let it aim the signal at a process group
    // (0, negative) or, after narrowing, at some other process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return "Invalid RTD server process id " + std::to_string(pid) + ".";
    }
    const auto target = static_cast<pid_t>(pid);

    // Signalling through a pidfd keeps a recycled id from being hit after the check below.
    const PidFd process(target);
    if (process.get() < 0) {
        const int error = errno;
        reap(target);
        return systemMessage(error);
    }
    int error = 0;
    const std::string executable = executableOf(target, error);
    if (error != 0) {
        return systemMessage(error);
    }
    if (!isServerProgram(executable)) {
        return "Process " + std::to_string(pid) + " is not the RTD server.";
    }
    if (::pidfd_send_signal(process.get(), SIGKILL, nullptr, 0) != 0) {
        error = errno;
        reap(target);
        return systemMessage(error);
    }
    reap(target);
    return {};
}

}  // namespace RTD
}  // namespace Orvo
