#include "rtd/logging/log.h"

#include "rtd/logging/console_sink.h"
#include "rtd/logging/function_name.h"
#include "rtd/logging/lazy_file_sink.h"
#include "rtd/logging/record_format.h"
#include "rtd/system/standard_output.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <utility>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// Set once the logger is complete; records check it before doing any work. The logger and
// its sinks are never destroyed: a host may send requests while it exits, after the
// module's statics would have gone.
std::atomic<spdlog::logger*> g_logger{nullptr};
LazyRotatingFileSink* g_fileSink = nullptr;
ConsoleSink* g_consoleSink = nullptr;

// Bumped in every forked child, where each thread must ask its id anew.
std::atomic<unsigned> g_forkGeneration{0};

void resetInChild() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
    if (g_logger.load(std::memory_order_acquire) != nullptr) {
        g_fileSink->resetLockInChild();
        g_consoleSink->resetLockInChild();
    }
}

// The calling thread's id, asked of the system once per thread and again after a fork (the
// id a thread keeps would still be its parent's in a forked child).
pid_t currentThreadId() {
    thread_local pid_t id = 0;
    thread_local unsigned generation = 0;
    const unsigned now = g_forkGeneration.load(std::memory_order_relaxed);
    if (id == 0 || generation != now) {
        id = ::gettid();
        generation = now;
    }
    return id;
}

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

Severity fromSpdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
            return Severity::fatal;
        case spdlog::level::err:
            return Severity::error;
        case spdlog::level::warn:
            return Severity::warning;
        case spdlog::level::info:
            return Severity::info;
        case spdlog::level::debug:
            return Severity::debug;
        case spdlog::level::trace:
            return Severity::verbose;
        default:
            return Severity::none;
    }
}

// "%*": the severity's column, "WARN ", "INFO ", "VERB ".
class SeverityFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view column = severityColumn(fromSpdlog(msg.level));
        dest.append(column.data(), column.data() + column.size());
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
        const std::string& name = nameOf(msg.source.funcname ? msg.source.funcname : "");
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<FunctionFlag>();
    }

private:
    // The names of the last few functions that logged, by the address of their text: a
    // record's function is a string literal (__PRETTY_FUNCTION__ or ORVO_LOG_FUNCTION's label),
    // and a request logs from a handful of them. Formatters run under their sink's lock.
    const std::string& nameOf(const char* pretty) {
        for (const auto& [text, name] : names_) {
            if (text == pretty) {
                return name;
            }
        }
        auto& slot = names_[next_++ % names_.size()];
        slot = {pretty, functionName(pretty)};
        return slot.second;
    }

    std::array<std::pair<const char*, std::string>, 8> names_{};
    std::size_t next_ = 0;
};

// "%t": the thread that writes the record, in a forked child too.
class ThreadFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        spdlog::details::fmt_helper::append_int(currentThreadId(), dest);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<ThreadFlag>();
    }
};

// 2026-12-12 20:38:58.123 INFO  [4711] [executeJsonRequest@57] message
std::unique_ptr<spdlog::formatter> lineFormatter(bool coloured) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<SeverityFlag>('*').add_flag<FunctionFlag>('&').add_flag<ThreadFlag>('t');
    const std::string line = kLinePattern;
    formatter->set_pattern(coloured ? "%^" + line + "%$" : line);
    return formatter;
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
    const bool coloured = colourOnStandardOutput();
    auto console = std::make_shared<ConsoleSink>(coloured);
    console->set_formatter(lineFormatter(coloured));
    g_fileSink = file.get();
    g_consoleSink = console.get();
    auto* logger = new spdlog::logger("OrvoRTD", {std::move(file), std::move(console)});
    logger->set_level(toSpdlog(level));
    logger->set_error_handler([](const std::string&) {});  // never write to standard error
    ::pthread_atfork(nullptr, nullptr, resetInChild);
    g_logger.store(logger, std::memory_order_release);
}

void setLevel(Severity level) {
    if (spdlog::logger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->set_level(toSpdlog(level));
    }
}

Record::~Record() {
    spdlog::logger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr) {
        return;
    }
    try {
        logger->log(spdlog::source_loc{"", line_, function_}, toSpdlog(severity_),
                    spdlog::string_view_t(message_));
    } catch (...) {
        // Logging must never take a request down.
    }
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
