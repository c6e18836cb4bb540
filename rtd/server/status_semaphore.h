// The system semaphore that every status read, in every process, and the RTD server take
// before they touch the status segment.
#pragma once

#include <chrono>

namespace Orvo {
namespace RTD {

/// Holds the status lock: this process's other readers wait on an ordinary mutex, then the
/// status semaphore is taken.
///   StatusLock lock(std::chrono::seconds(3));
///   protocol::ServerStatus status = readServerStatus(lock, program);
///   lock.release();
/// The process's one semaphore id is never used by two threads at once. A semaphore that stays
/// taken longer than `wait` is passed by (with a warning record), and given its
/// count back when no living process can hold it. A semaphore of another user, or none at all
/// (no temporary folder), is not waited on: the lock is then the mutex alone, with one warning
/// record per process.
class StatusLock {
public:
    explicit StatusLock(std::chrono::milliseconds wait);
    ~StatusLock();
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;

    /// Gives the semaphore back (when it was taken) and lets the next reader in. Once.
    void release();

private:
    bool locked_ = true;
    bool holdsSemaphore_ = false;
};

}  // namespace RTD
}  // namespace Orvo
