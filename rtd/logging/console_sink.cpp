#include "rtd/logging/console_sink.h"

#include <iostream>

namespace Orvo {
namespace RTD {
namespace log {

ConsoleSink::ConsoleSink(bool coloured) : coloured_(coloured) {
    colours_[spdlog::level::critical] = "\033[97m\033[41m";
    colours_[spdlog::level::err] = "\033[91m";
    colours_[spdlog::level::warn] = "\033[93m";
    colours_[spdlog::level::debug] = "\033[96m";
    colours_[spdlog::level::trace] = "\033[96m";
}

void ConsoleSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* text = line.data();
    if (coloured_ && msg.color_range_end > msg.color_range_start) {
        const auto level = static_cast<std::size_t>(msg.level);
        std::cout.write(text, static_cast<std::streamsize>(msg.color_range_start));
        std::cout << colours_[level];
        std::cout.write(text + msg.color_range_start,
                        static_cast<std::streamsize>(msg.color_range_end - msg.color_range_start));
        std::cout << "\033[m";
        std::cout.write(text + msg.color_range_end,
                        static_cast<std::streamsize>(line.size() - msg.color_range_end));
    } else {
        std::cout.write(text, static_cast<std::streamsize>(line.size()));
    }
    std::cout.flush();
}

void ConsoleSink::flush_() {
    std::cout.flush();
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
