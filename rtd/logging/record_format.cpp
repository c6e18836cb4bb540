/*
 * Maps each severity to and from the fixed-width column written in every record, and names rolled
 * log files the way spdlog's rotating file sink does, by calling that sink itself.
 */
#include "rtd/logging/record_format.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <array>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// By severity: none, fatal, error, warning, info, debug, verbose.
constexpr std::array<std::string_view, 7> kColumns = {"NONE ", "FATAL", "ERROR", "WARN ",
                                                      "INFO ", "DEBUG", "VERB "};

}  // namespace

std::string rolledFileName(const std::string& fileName, std::size_t index) {
    return spdlog::sinks::rotating_file_sink_st::calc_filename(fileName, index);
}

std::string_view severityColumn(Severity severity) {
    const auto index = static_cast<std::size_t>(severity);
    // A value outside the table, such as a cast from a stray integer, shows as the none column
    // instead of reading past the array.
    return index < kColumns.size() ? kColumns[index] : kColumns[0];
}

Severity severityOfColumn(std::string_view column) {
    // The search starts at 1, so "NONE " is never recognised and a line with that column starts no
    // record.
    for (std::size_t index = 1; index < kColumns.size(); ++index) {
        if (column == kColumns[index]) {
            return static_cast<Severity>(index);
        }
    }
    return Severity::none;
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
