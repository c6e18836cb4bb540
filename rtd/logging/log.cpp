#include "log.h"

#include "function_name.h"
#include "lazy_file_sink.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <atomic>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

constexpr const char* kLogFileName = "OrvoRTD.log";
constexpr std::size_t kMaxFileSize = 1000000;
constexpr std::size_t kRolledFiles = 5;  // plus the current file: 6 in all

// Set once the logger is complete; records check it before doing any work.
std::atomic<spdlog::logger*> g_logger{nullptr};

spdlog::level::level_enum toSpdlog(Severity severity) {
    switch (severity) {
        case Severity::fatal:
            return spdlog::level::critical;
        case Severity::error:
            return spdlog::level::err;
        case Severity::warning:
            return spdlog::level::warn;
        case Severity::info:
            return spdlog::level::info;
        case Severity::debug:
            return spdlog::level::debug;
        case Severity::verbose:
            return spdlog::level::trace;
        case Severity::none:
            break;
    }
    return spdlog::level::off;
}

// "%*": the severity as five characters, "WARN ", "INFO ", "VERB ".
class SeverityFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        static constexpr const char* kNames[] = {"VERB ", "DEBUG", "INFO ", "WARN ",
                                                 "ERROR", "FATAL", "NONE "};
        const auto index = static_cast<std::size_t>(msg.level);
        const char* name = index < std::size(kNames) ? kNames[index] : "NONE ";
        dest.append(name, name + 5);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<SeverityFlag>();
    }
};

// "%&": the logging function's name without return type and arguments.
class FunctionFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = functionName(msg.source.funcname ? msg.source.funcname : "");
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<FunctionFlag>();
    }
};

// 2026-12-12 20:38:58.123 INFO  [4711] [executeJsonRequest@57] message
std::unique_ptr<spdlog::formatter> lineFormatter(bool coloured) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<SeverityFlag>('*').add_flag<FunctionFlag>('&');
    const std::string line = "%Y-%m-%d %H:%M:%S.%e %* [%t] [%&@%#] %v";
    formatter->set_pattern(coloured ? "%^" + line + "%$" : line);
    return formatter;
}

std::shared_ptr<spdlog::sinks::sink> consoleSink() {
    // Colours only on a terminal, the whole line in the severity's colour.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        terminal ? spdlog::color_mode::always : spdlog::color_mode::never);
    sink->set_color(spdlog::level::critical, "\033[97m\033[41m");
    sink->set_color(spdlog::level::err, "\033[91m");
    sink->set_color(spdlog::level::warn, "\033[93m");
    sink->set_color(spdlog::level::info, "");
    sink->set_color(spdlog::level::debug, "\033[96m");
    sink->set_color(spdlog::level::trace, "\033[96m");
    sink->set_formatter(lineFormatter(true));
    return sink;
}

}  // namespace

bool admits(Severity severity) noexcept {
    const spdlog::logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && severity != Severity::none &&
           logger->should_log(toSpdlog(severity));
}

void setUp(Severity level) {
    auto file = std::make_shared<LazyRotatingFileSink>(kLogFileName, kMaxFileSize, kRolledFiles);
    file->set_formatter(lineFormatter(false));
    auto logger = std::make_shared<spdlog::logger>(
        "OrvoRTD", spdlog::sinks_init_list{std::move(file), consoleSink()});
    logger->set_level(toSpdlog(level));
    logger->set_error_handler([](const std::string&) {});  // never write to standard error
    spdlog::set_default_logger(logger);
    g_logger.store(logger.get(), std::memory_order_release);
}

Record::~Record() {
    spdlog::logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) {
        return;
    }
    try {
        const std::string message = message_.str();
        logger->log(spdlog::source_loc{"", line_, function_}, toSpdlog(severity_),
                    spdlog::string_view_t(message));
    } catch (...) {
        // Logging must never take a request down.
    }
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
