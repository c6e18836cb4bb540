#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <new>

namespace Orvo {
namespace RTD {
namespace log {

/// A sink a forked child can go on writing to: the thread that held its lock in the parent
/// does not exist in the child, so the child starts with the lock free.
class ForkSafeSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// Called in the child right after a fork, before anything logs.
    void resetLockInChild() { new (&mutex_) std::mutex; }
};

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
