#include "rtdctl/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Orvo {
namespace RtdCtl {
namespace {

bool closedAtStart[3] = {false, false, false};

// Writes all of `text` to `fd`; the error number, or 0.
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

void guardStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closedAtStart[fd] = true;
            // open() returns the lowest free descriptor: this one.
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

bool stdoutWasClosed() {
    return closedAtStart[1];
}

bool stderrWasClosed() {
    return closedAtStart[2];
}

void Output::print(const std::string& text) {
    if (error_ != 0) {
        return;
    }
    error_ = stdoutWasClosed() ? EBADF : writeAll(STDOUT_FILENO, text);
}

void Output::printJson(const nlohmann::json& document) {
    print(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void printError(const std::string& text) {
    if (!stderrWasClosed()) {
        writeAll(STDERR_FILENO, text);
    }
}

void complain(const std::string& text) {
    printError("orvo-rtdctl: " + text + "\n");
}

}  // namespace RtdCtl
}  // namespace Orvo
