#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <memory>
#include <mutex>
#include <string>

namespace Orvo {
namespace RTD {
namespace log {

/// A rolling file that opens on the first record, never throws, and never stops the log:
/// when the file cannot be opened it writes nothing from then on; when rolling fails it
/// reopens the file once at the next record.
class LazyRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LazyRotatingFileSink(std::string fileName, std::size_t maxSize, std::size_t maxFiles);

    /// In a forked child: the lock may have been held by a thread the child does not have.
    void resetLockInChild() { new (&mutex_) std::mutex; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    bool ensureOpen();

    const std::string fileName_;
    const std::size_t maxSize_;
    const std::size_t maxFiles_;
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
    bool gaveUp_ = false;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
