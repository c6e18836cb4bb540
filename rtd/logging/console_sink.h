#pragma once

#include "rtd/logging/fork_safe_sink.h"

#include <array>
#include <string>

namespace Orvo {
namespace RTD {
namespace log {

/// Records on the host's std::cout, flushed one by one, so that a host that redirects
/// std::cout gets them, in order with the module's other console lines. On a terminal the
/// coloured part of each line gets its severity's colour:
///   "\033[93m" + "2026-12-12 20:38:58.123 WARN  [4711] [f@9] text" + "\033[m" + "\n"
class ConsoleSink final : public ForkSafeSink {
public:
    explicit ConsoleSink(bool coloured);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    const bool coloured_;
    std::array<std::string, spdlog::level::n_levels> colours_;
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
