// The module's log as it lies on disk: its files and the layout of a record. The writer
// (log.cpp) and the reader (record_parser.h) both follow this one description:
//   2026-12-12 20:38:58.123 INFO  [4711] [executeJsonRequest@57] message
#pragma once

#include "rtd/logging/severity.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace log {

/// The file written now, in the host's working folder.
constexpr const char* kLogFileName = "OrvoRTD.log";
/// A file is rolled before the record that would take it past this size.
constexpr std::size_t kMaxFileSize = 1000000;
/// The rolled files kept besides the current one, OrvoRTD.1.log (the newest) to OrvoRTD.5.log.
constexpr std::size_t kRolledFiles = 5;

/// The name of a file's place in the roll, as spdlog names rolled files:
///   rolledFileName("OrvoRTD.log", 0) == "OrvoRTD.log"
///   rolledFileName("OrvoRTD.log", 2) == "OrvoRTD.2.log"
std::string rolledFileName(const std::string& fileName, std::size_t index);

/// A record's line, as an spdlog pattern with three flags of the module's own: %* the severity
/// column, %t the writing thread's id, %& the logging function's name. A message's own line
/// ends continue the record on the lines after it.
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S.%e %* [%t] [%&@%#] %v";

/// The severity column is this wide: "WARN ", "ERROR".
constexpr std::size_t kSeverityColumnWidth = 5;
/// The column of a severity: "WARN " for warning ("NONE " for none, which is never written).
std::string_view severityColumn(Severity severity);
/// The severity a column names; none for any other text.
Severity severityOfColumn(std::string_view column);

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
