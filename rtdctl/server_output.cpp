#include "rtdctl/server_output.h"

#include "rtdctl/log_reader.h"
#include "rtdctl/settings_check.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Orvo {
namespace RtdCtl {
namespace {

// As the module opens its log: a name someone else put in a shared folder is neither followed
// (a link) nor waited on (a FIFO opens at once, and then fails the check on the descriptor).
constexpr int kOpen = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t kMode = 0644;

// "it is a FIFO, not a regular file"; "" for this user's own single-named regular file.
std::string notOurs(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) {
        return "it is " + notRegular(info.st_mode);
    }
    if (info.st_uid != ::geteuid()) {
        return "it belongs to user " + userName(info.st_uid);
    }
    if (info.st_nlink != 1) {
        return "it has other names (" + std::to_string(info.st_nlink) + " links)";
    }
    return {};
}

// OrvoRTDServer.out -> OrvoRTDServer.1.out, and a new OrvoRTDServer.out made afresh: a name put
// there meanwhile is not taken over. "" or why the file grows on.
std::string roll(ServerOutput& output, const std::string& current, const std::string& rolled) {
    if (std::rename(current.c_str(), rolled.c_str()) != 0) {
        return current + " cannot be renamed to " + rolled + " (" + std::strerror(errno) + ")";
    }
    RTD::UniqueFd fresh = RTD::openOwn(current.c_str(), kOpen | O_EXCL, kMode);
    if (!fresh) {
        return current + " cannot be made anew (" + std::strerror(errno) + "); " + rolled +
               " grows on";
    }
    output.fd = std::move(fresh);
    return {};
}

}  // namespace

ServerOutput openServerOutput() {
    const std::vector<std::string> names = serverOutputFiles();  // rolled, current
    const std::string& current = names.back();
    ServerOutput output;
    output.path = (boost::filesystem::current_path() / current).string();
    output.fd = RTD::openOwn(current.c_str(), kOpen, kMode);
    if (!output.fd) {
        const int error = errno;
        output.refusal = error == ELOOP   ? "it is " + notRegular(S_IFLNK)
                         : error == ENXIO ? "it is " + notRegular(S_IFSOCK)
                                          : std::strerror(error);
        return output;
    }
    struct stat info {};
    if (::fstat(output.fd.get(), &info) != 0) {
        output.refusal = std::strerror(errno);
        output.fd.reset();
        return output;
    }
    output.refusal = notOurs(info);
    if (!output.refusal.empty()) {
        output.fd.reset();
        return output;
    }
    if (info.st_size > kServerOutputRollSize) {
        output.rollFailure = roll(output, current, names.front());
        if (::fstat(output.fd.get(), &info) != 0) {
            info.st_size = 0;
        }
    }
    output.start = info.st_size;
    return output;
}

std::vector<std::string> lastLinesSinceStart(const ServerOutput& output, std::size_t n) {
    if (!output.fd || n == 0) {
        return {};
    }
    // The end of what this start wrote is enough for n lines of any sensible length.
    constexpr off_t kTail = 64 * 1024;
    struct stat info {};
    if (::fstat(output.fd.get(), &info) != 0 || info.st_size <= output.start) {
        return {};
    }
    const off_t from = std::max(output.start, info.st_size - kTail);
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(output.fd.get(), text.data() + got, text.size() - got,
                                      from + static_cast<off_t>(got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    text.resize(got);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (from > output.start && !lines.empty()) {
        lines.erase(lines.begin());  // cut short at the front
    }
    if (lines.size() > n) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    }
    return lines;
}

}  // namespace RtdCtl
}  // namespace Orvo
