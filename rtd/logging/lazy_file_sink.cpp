#include "rtd/logging/lazy_file_sink.h"

#include "rtd/logging/record_format.h"
#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// The working folder may be shared: a name put there by someone else is neither followed
// nor written.
constexpr int kWrite = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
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
    : fileName_(std::move(fileName)), maxSize_(maxSize), maxFiles_(maxFiles) {}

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

// OrvoRTD.log -> OrvoRTD.1.log -> ... -> OrvoRTD.5.log, the oldest dropped. A rename that
// fails leaves the current file emptied (so that it cannot grow past the limit) and closed.
// The new file is made afresh: a name someone put there meanwhile is not taken over.
bool LazyRotatingFileSink::roll() {
    for (std::size_t i = maxFiles_; i > 0; --i) {
        const std::string source = rolledFileName(fileName_, i - 1);
        if (!exists(source)) {
            continue;
        }
        const std::string target = rolledFileName(fileName_, i);
        std::remove(target.c_str());
        if (std::rename(source.c_str(), target.c_str()) != 0) {
            if (::ftruncate(fd_.get(), 0) != 0) {
                // nothing more to do: the file is closed all the same
            }
            fd_.reset();
            return false;
        }
    }
    fd_ = openOwn(fileName_.c_str(), kWrite | O_EXCL, kMode);
    size_ = 0;
    return static_cast<bool>(fd_);
}

void LazyRotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!ensureOpen()) {
        return;
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::size_t newSize = size_ + line.size();
    // Rolled only when the file really holds something: a full disk leaves it empty.
    struct stat info {};
    if (newSize > maxSize_ && ::fstat(fd_.get(), &info) == 0 && info.st_size > 0) {
        if (!roll()) {
            return;  // this record is lost; the next one opens the file afresh
        }
        newSize = line.size();
    }
    writeAll(fd_.get(), line.data(), line.size());  // a full disk loses the record; the log goes on
    size_ = newSize;
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
