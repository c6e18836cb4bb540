#include "rtd/logging/lazy_file_sink.h"

#include "rtd/logging/log.h"
#include "rtd/logging/record_format.h"
#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// The working folder may be shared: a name put there by someone else is neither followed
// nor written, and a FIFO there (fs.protected_fifos is 0 on Debian) must not block the open
// until someone reads it: with O_NONBLOCK it fails at once, or opens and fails the check.
constexpr int kWrite = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
constexpr mode_t kMode = 0644;

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A regular file of this user's, under this one name only.
bool ours(int fd, struct stat& info) {
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           info.st_nlink == 1;
}

}  // namespace

LazyRotatingFileSink::LazyRotatingFileSink(std::string fileName, std::size_t maxSize,
                                           std::size_t maxFiles)
    : fileName_(std::move(fileName)), maxSize_(maxSize), maxFiles_(maxFiles), rollAt_(maxSize) {}

bool LazyRotatingFileSink::ensureOpen() {
    if (fd_) {
        return true;
    }
    if (gaveUp_) {
        return false;
    }
    fd_ = openOwn(fileName_.c_str(), kWrite, kMode);
    struct stat info {};
    if (!fd_ || !ours(fd_.get(), info)) {
        // An unwritable folder, or a log file that is not ours: keep quiet, the console
        // still logs.
        fd_.reset();
        gaveUp_ = true;
        return false;
    }
    size_ = static_cast<std::size_t>(info.st_size);
    return true;
}

// OrvoRTD.log -> OrvoRTD.1.log -> ... -> OrvoRTD.5.log, the oldest replaced. Where a name
// cannot be renamed (another user's OrvoRTD.1.log in a sticky shared folder) the roll stops
// there: the files moved up so far keep their records, and the open file grows on. The new file
// is made afresh: a name someone put there meanwhile is not taken over, and the open file then
// goes on under its new name.
bool LazyRotatingFileSink::roll(const spdlog::details::log_msg& cause) {
    for (std::size_t i = maxFiles_; i > 0; --i) {
        const std::string source = rolledFileName(fileName_, i - 1);
        if (!exists(source)) {
            continue;
        }
        const std::string target = rolledFileName(fileName_, i);
        if (std::rename(source.c_str(), target.c_str()) != 0) {
            rollFailed(cause, source + " cannot be renamed to " + target, errno);
            return false;
        }
    }
    UniqueFd fresh = openOwn(fileName_.c_str(), kWrite | O_EXCL, kMode);
    if (!fresh) {
        rollFailed(cause, fileName_ + " cannot be made anew", errno);
        return false;
    }
    fd_ = std::move(fresh);
    size_ = 0;
    return true;
}

// One warning record, in the file itself and in its layout, for the process's first roll that
// fails: "Log not rolled: OrvoRTD.1.log cannot be renamed to OrvoRTD.2.log (Operation not
// permitted); the current file grows on, ...". Written only where the level admits warnings.
void LazyRotatingFileSink::rollFailed(const spdlog::details::log_msg& cause,
                                      const std::string& what, int error) {
    if (toldRollFailed_ || !admits(Severity::warning)) {
        return;
    }
    toldRollFailed_ = true;
    const std::string text = "Log not rolled: " + what + " (" +
                             std::system_category().message(error) +
                             "); the current file grows on, to be rolled again after another " +
                             std::to_string(maxSize_) + " bytes";
    const spdlog::details::log_msg record(spdlog::source_loc{"", __LINE__, __PRETTY_FUNCTION__},
                                          cause.logger_name, spdlog::level::warn, text);
    spdlog::memory_buf_t line;
    formatter_->format(record, line);
    if (writeAll(fd_.get(), line.data(), line.size()) == 0) {
        size_ += line.size();
    }
}

void LazyRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!ensureOpen()) {
        return;
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Rolled only when the file really holds something: a full disk leaves it empty.
    struct stat info {};
    if (size_ + line.size() > rollAt_ && ::fstat(fd_.get(), &info) == 0 && info.st_size > 0) {
        rollAt_ = roll(msg) ? maxSize_ : size_ + maxSize_;
    }
    writeAll(fd_.get(), line.data(), line.size());  // a full disk loses the record; the log goes on
    size_ += line.size();
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
