// The replies the suite's hosts see, for its schema check: with ORVO_REPLY_LOG set (CTest sets
// it for every test), each reply is appended to that file as "<method>\t<reply>\n", with "-"
// for a request that does not begin by naming its method. One write a line, so the many test
// processes writing at once never interleave.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvo_test {

/// "orvo_rtd_server_info" for {"method":"orvo_rtd_server_info","args":null}, else "-".
inline std::string methodOf(const std::string& request) {
    static const std::string head = R"({"method":")";
    const std::size_t end = request.find('"', head.size());
    return request.compare(0, head.size(), head) == 0 && end != std::string::npos
               ? request.substr(head.size(), end - head.size())
               : "-";
}

/// Appends the reply to $ORVO_REPLY_LOG, if set. Replies of 64 KiB and more are left out (the
/// tests that make them do so under a memory limit), and a failure is never the test's.
inline void logReply(const std::string& request, const std::string& reply) noexcept {
    const char* file = std::getenv("ORVO_REPLY_LOG");
    if (file == nullptr || *file == '\0' || reply.size() >= 64 * 1024) {
        return;
    }
    try {
        const std::string line = methodOf(request) + "\t" + reply + "\n";
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, line.data(), line.size());
            static_cast<void>(written);
            ::close(fd);
        }
    } catch (...) {
    }
}

}  // namespace orvo_test
