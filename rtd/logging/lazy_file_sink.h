#pragma once

#include "rtd/logging/fork_safe_sink.h"
#include "rtd/system/descriptors.h"

#include <string>

namespace Orvo {
namespace RTD {
namespace log {

/// A rolling file that opens on the first record, never throws, never blocks, and never stops
/// the log: when the file cannot be opened, or is not this user's own regular file, it writes
/// nothing from then on; when rolling fails the file grows on (one warning record says so) and
/// the roll is tried again after another maxSize bytes. Nothing is ever truncated. Each record
/// reaches the file whole, at once, on a descriptor of the module's own (close-on-exec, never a
/// standard stream):
///   OrvoRTD.log is rolled to OrvoRTD.1.log before the record that would take it past maxSize.
class LazyRotatingFileSink final : public ForkSafeSink {
public:
    LazyRotatingFileSink(std::string fileName, std::size_t maxSize, std::size_t maxFiles);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    bool ensureOpen();
    bool roll(const spdlog::details::log_msg& cause);
    void rollFailed(const spdlog::details::log_msg& cause, const std::string& what, int error);

    const std::string fileName_;
    const std::size_t maxSize_;
    const std::size_t maxFiles_;
    UniqueFd fd_;
    std::size_t size_ = 0;
    std::size_t rollAt_;  // maxSize_, or further on after a roll that failed
    bool gaveUp_ = false;
    bool toldRollFailed_ = false;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
