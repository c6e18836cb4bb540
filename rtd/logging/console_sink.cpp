#include "rtd/logging/console_sink.h"

#include "rtd/system/standard_output.h"

#include <ostream>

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
    writeStandardOutput([&](std::ostream& out) {
        if (coloured_ && msg.color_range_end > msg.color_range_start) {
            const auto level = static_cast<std::size_t>(msg.level);
            out.write(text, static_cast<std::streamsize>(msg.color_range_start));
            out << colours_[level];
            out.write(text + msg.color_range_start,
                      static_cast<std::streamsize>(msg.color_range_end - msg.color_range_start));
            out << "\033[m";
            out.write(text + msg.color_range_end,
                      static_cast<std::streamsize>(line.size() - msg.color_range_end));
        } else {
            out.write(text, static_cast<std::streamsize>(line.size()));
        }
    });
}

void ConsoleSink::flush_() {
    writeStandardOutput([](std::ostream&) {});
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
