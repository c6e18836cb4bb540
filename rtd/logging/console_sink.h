#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

namespace Orvo {
namespace RTD {
namespace log {

/// Records on the host's std::cout, flushed one by one, so that a host that redirects
/// std::cout gets them, in order with the module's other console lines. On a terminal the
/// coloured part of each line gets its severity's colour:
///   "\033[93m" + "2026-12-12 20:38:58.123 WARN  [4711] [f@9] text" + "\033[m" + "\n"
/// The lock is held only to format a record, never while it is written; a record the console
/// cannot take at once is dropped there (writeStandardOutput), while the file keeps it.
class ConsoleSink final : public spdlog::sinks::sink {
public:
    explicit ConsoleSink(bool coloured);

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    /// Called in the child right after a fork, before anything logs: the thread that held the
    /// lock in the parent does not exist in the child.
    void resetLockInChild();

private:
    const bool coloured_;
    std::array<std::string, spdlog::level::n_levels> colours_;
    std::mutex formatting_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
