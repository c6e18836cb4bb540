// The system semaphore that every status read, in every process, and the RTD server take
// before they touch the status segment.
#pragma once

namespace Orvo {
namespace RTD {

/// Holds the status semaphore for one status read:
///   StatusLock lock;        // this process's other readers wait here, then the semaphore
///   ... probe, reader ...
///   lock.release();
/// Reads inside one process take turns on an ordinary mutex, so the process's one semaphore
/// handle is never used by two threads. A semaphore that stays taken longer than
/// statusSemaphoreWait() is passed by (with a warning record), and given its count back when
/// no living process can hold it.
class StatusLock {
public:
    StatusLock();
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
