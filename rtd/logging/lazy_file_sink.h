#pragma once

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>
#include <string>

namespace Orvo {
namespace RTD {
namespace log {

/// A rolling file that opens on the first record, never throws, and never stops the log:
/// when the file cannot be opened it writes nothing from then on; when rolling fails it
/// reopens the file once at the next record.
class LazyRotatingFileSink final : public spdlog::sinks::sink {
public:
    LazyRotatingFileSink(std::string fileName, std::size_t maxSize, std::size_t maxFiles);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

private:
    bool ensureOpen();

    std::mutex mutex_;
    const std::string fileName_;
    const std::size_t maxSize_;
    const std::size_t maxFiles_;
    std::unique_ptr<spdlog::formatter> formatter_;
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
    bool gaveUp_ = false;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
