#include "rtdctl/server_output.h"

#include "rtd/system/own_file.h"
#include "rtd/system/proc.h"
#include "rtdctl/log_reader.h"
#include "rtdctl/users.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Orvo {
namespace RtdCtl {
namespace {

// As the module opens its log: a name someone else put in a shared folder is neither followed
// (a link) nor waited on (a FIFO), and only this user's own single-named file is used.
constexpr int kOpen = O_RDWR | O_APPEND | O_CREAT;
constexpr mode_t kMode = 0644;

}  // namespace

ServerOutput openServerOutput() {
    const std::vector<std::string> names = serverOutputFiles();  // rolled, current
    const std::string& current = names.back();
    ServerOutput output;
    // For messages only: a folder that cannot be named (deleted, too long) is said as such.
    output.path = RTD::workingFolderNameOf(::getpid()) + "/" + current;
    RTD::OwnFile file = RTD::openOwnFile(current.c_str(), kOpen, kMode, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        const bool foreign = file.verdict == RTD::FileVerdict::foreign;
        output.refusal = RTD::whyNotOurs(file, foreign ? userName(file.info.st_uid) : "");
        return output;
    }
    output.fd = std::move(file.fd);
    struct stat info = file.info;
    if (info.st_size > kServerOutputRollSize) {
        // OrvoRTDServer.out -> OrvoRTDServer.1.out; when that fails, the file grows on.
        RTD::Roll roll = RTD::rollFiles(names, kOpen, kMode);
        if (roll.fd) {
            output.fd = std::move(roll.fd);
        } else {
            output.rollFailure = roll.failure + " (" + std::strerror(roll.error) + ")" +
                                 (roll.moved ? "; " + names.front() + " grows on" : "");
        }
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
