// How long a request may wait in all, whatever it waits for and however many times: one
// deadline a request, handed to each of its waits, each of which waits at most what is left.
//   const RequestDeadline deadline(std::chrono::seconds(3));
//   StartLock start(user, deadline);   // 1.2 s on another start's lock...
//   StatusLock lock(deadline);         // ...leaves 1.8 s for the status semaphore
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace Orvo {
namespace RTD {

class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    /// Waits of `bound` in all. The time runs from the first wait: what the request does before
    /// it waits at all is its own work, not waiting.
    explicit RequestDeadline(std::chrono::milliseconds bound) : bound_(bound) {}

    /// When every wait must be over.
    Clock::time_point end() const {
        if (!end_) {
            end_ = Clock::now() + bound_;
        }
        return *end_;
    }

    /// What is left, rounded up to a millisecond; 0 once the deadline has passed.
    std::chrono::milliseconds left() const {
        const Clock::time_point until = end();  // before now(): the first call starts the time
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return std::max(rest, std::chrono::milliseconds(0));
    }

private:
    std::chrono::milliseconds bound_;
    // A request is one thread's: no lock.
    mutable std::optional<Clock::time_point> end_;
};

}  // namespace RTD
}  // namespace Orvo
