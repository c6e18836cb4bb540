#include "rtd/logging/lazy_file_sink.h"

#include "rtd/logging/log.h"
#include "rtd/logging/record_format.h"
#include "rtd/system/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// The working folder may be shared: openOwnFile neither follows a name put there by someone
// else nor waits on a FIFO, and only this user's own single-named file is written.
constexpr int kWrite = O_WRONLY | O_APPEND | O_CREAT;
constexpr mode_t kMode = 0644;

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
    OwnFile file = openOwnFile(fileName_.c_str(), kWrite, kMode, ::geteuid());
    if (file.verdict != FileVerdict::ours) {
        // An unwritable folder, or a log file that is not ours: keep quiet, the console
        // still logs.
        gaveUp_ = true;
        return false;
    }
    fd_ = std::move(file.fd);
    size_ = static_cast<std::size_t>(file.info.st_size);
    return true;
}

// OrvoRTD.log -> OrvoRTD.1.log -> ... -> OrvoRTD.5.log, the oldest replaced. A roll that stops
// (another user's OrvoRTD.1.log in a sticky shared folder) leaves the open file growing on,
// under its new name when it was moved.
bool LazyRotatingFileSink::roll(const spdlog::details::log_msg& cause) {
    std::vector<std::string> names;
    for (std::size_t i = maxFiles_; i > 0; --i) {
        names.push_back(rolledFileName(fileName_, i));
    }
    names.push_back(fileName_);
    Roll roll = rollFiles(names, kWrite, kMode);
    if (!roll.fd) {
        rollFailed(cause, roll.failure, roll.error);
        return false;
    }
    fd_ = std::move(roll.fd);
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
