/*
 * Formats each spdlog record while holding the formatting lock, then writes it to standard output
 * after the lock is released. When colouring is on, the record's colour range is wrapped in its
 * level's escape code and a reset. set_pattern and set_formatter replace the formatter under that
 * same lock, and resetLockInChild rebuilds the lock in a forked child.
 */
#include "rtd/logging/console_sink.h"

#include "rtd/system/standard_output.h"

#include <spdlog/pattern_formatter.h>

#include <new>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace log {

ConsoleSink::ConsoleSink(bool coloured)
    : coloured_(coloured), formatter_(std::make_unique<spdlog::pattern_formatter>()) {
    // Levels not set here (info, off) keep an empty string, so their colour range gets only the
    // reset code.
    colours_[spdlog::level::critical] = "\033[97m\033[41m";
    colours_[spdlog::level::err] = "\033[91m";
    colours_[spdlog::level::warn] = "\033[93m";
    colours_[spdlog::level::debug] = "\033[96m";
    colours_[spdlog::level::trace] = "\033[96m";
}

void ConsoleSink::log(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    {
        const std::lock_guard<std::mutex> lock(formatting_);
        formatter_->format(msg, line);
    }
    if (!coloured_ || msg.color_range_end <= msg.color_range_start) {
        writeStandardOutput(std::string_view(line.data(), line.size()));
        return;
    }
    const std::string& colour = colours_[static_cast<std::size_t>(msg.level)];
    constexpr std::string_view reset = "\033[m";
    spdlog::memory_buf_t painted;
    // The line is rebuilt in five pieces: the text before the range, the colour, the range, the
    // reset, then the rest. For example, range [0,5) of "hello world\n" becomes colour + "hello" +
    // reset + " world\n".
    painted.append(line.data(), line.data() + msg.color_range_start);
    painted.append(colour.data(), colour.data() + colour.size());
    painted.append(line.data() + msg.color_range_start, line.data() + msg.color_range_end);
    painted.append(reset.data(), reset.data() + reset.size());
    painted.append(line.data() + msg.color_range_end, line.data() + line.size());
    writeStandardOutput(std::string_view(painted.data(), painted.size()));
}

void ConsoleSink::set_pattern(const std::string& pattern) {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void ConsoleSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
    const std::lock_guard<std::mutex> lock(formatting_);
    formatter_ = std::move(formatter);
}

void ConsoleSink::resetLockInChild() {
    new (&formatting_) std::mutex;
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
