// The module's log records. A record is built only when the logger is set up and admits
// its severity; otherwise no part of the message is evaluated:
//   LOG_INFO << "Read config file " << path;
#pragma once

#include "rtd/logging/severity.h"

#include <boost/filesystem/path.hpp>

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace Orvo {
namespace RTD {
namespace log {

/// True once the logger is set up and its level admits `severity`.
bool admits(Severity severity) noexcept;

/// Sets the logger up: rolling "OrvoRTD.log" in the working directory, then standard output.
void setUp(Severity level);

/// Changes the level of a logger already set up; the module itself never does (a fuzzer picks
/// one per input).
void setLevel(Severity level);

/// One record: collects the message by stream insertion and writes it when destroyed.
/// Text and integers are appended as they are; anything else through its stream operator.
/// `function` is a string literal (the log keeps its address).
class Record {
public:
    Record(Severity severity, const char* function, int line)
        : severity_(severity), function_(function), line_(line) {}
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    template <typename T>
    Record& operator<<(const T& value) {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
            message_.append(value);
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> &&
                             !std::is_same_v<T, signed char> && !std::is_same_v<T, unsigned char>) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
            message_.append(digits, end);
        } else {
            std::ostringstream text;
            text << value;
            message_ += text.str();
        }
        return *this;
    }
    Record& operator<<(bool value) {
        message_ += value ? '1' : '0';
        return *this;
    }
    Record& operator<<(char value) {
        message_ += value;
        return *this;
    }
    Record& operator<<(const char* text) {
        message_ += text ? text : "(null)";
        return *this;
    }
    Record& operator<<(char* text) { return *this << static_cast<const char*>(text); }
    /// A path as its plain text, without the quotes of its own stream operator.
    Record& operator<<(const boost::filesystem::path& path) {
        message_ += path.string();
        return *this;
    }

private:
    Severity severity_;
    const char* function_;
    int line_;
    std::string message_;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo

/// The function name a record shows: the enclosing function's, unless that function gives its
/// records a label of their own with ORVO_LOG_FUNCTION. In the global namespace, so that a
/// label declared in a function hides it wherever the function is written.
inline constexpr const char* orvoLogFunctionLabel = nullptr;

/// Gives the records of the function it opens the function name `label`, whatever the function
/// is called or wherever it moves: for records whose function name readers of the log rely on.
///   bool check(const json& request) {
///       ORVO_LOG_FUNCTION("{anonymous}::checkJsonParametersExists");
#define ORVO_LOG_FUNCTION(label) [[maybe_unused]] constexpr const char* orvoLogFunctionLabel = label

#define ORVO_LOG(severity)                                                                \
    if (!::Orvo::RTD::log::admits(severity)) {                                            \
    } else                                                                                \
        ::Orvo::RTD::log::Record(                                                         \
            severity,                                                                     \
            orvoLogFunctionLabel != nullptr ? orvoLogFunctionLabel : __PRETTY_FUNCTION__, \
            __LINE__)

#define LOG_VERBOSE ORVO_LOG(::Orvo::RTD::Severity::verbose)
#define LOG_DEBUG ORVO_LOG(::Orvo::RTD::Severity::debug)
#define LOG_INFO ORVO_LOG(::Orvo::RTD::Severity::info)
#define LOG_WARNING ORVO_LOG(::Orvo::RTD::Severity::warning)
#define LOG_ERROR ORVO_LOG(::Orvo::RTD::Severity::error)
#define LOG_FATAL ORVO_LOG(::Orvo::RTD::Severity::fatal)
