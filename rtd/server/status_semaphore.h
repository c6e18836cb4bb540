// The system semaphore that every status read, in every process, and the RTD server take
// before they touch the status segment.
#pragma once

#include "rtd/system/request_deadline.h"

#include <chrono>
#include <string>

namespace Orvo {
namespace RTD {

/// How a StatusLock treats the status semaphore.
enum class StatusAccess {
    /// The module's reads: the semaphore (and its key file) is made when missing, and given its
    /// count back when it stays taken with no living process that could give it back.
    use,
    /// A look that changes nothing (orvo-rtdctl): an existing semaphore only, never made nor
    /// repaired; without one, the lock is the mutex alone. It stops waiting after 500 ms when a
    /// living process visible here has held the semaphore all that time.
    look,
};

/// What a StatusLock did with the status semaphore, for a tool to tell without the log:
///   {notFree, none, .lastHolder = 4711, .heldFor = 12s}: taken by process 4711 for 12 s.
struct SemaphoreUse {
    enum class Outcome {
        taken,    ///< held by the lock until release()
        notUsed,  ///< for `reason`; read without it
        notFree,  ///< still taken when the wait ran out; read without it
    };
    enum class Reason {
        none,               ///< taken, or not free
        noSemaphore,        ///< none exists (a look makes none)
        anotherUser,        ///< `owner`'s (-1: a user this one may not learn)
        noTemporaryFolder,  ///< TMPDIR names no existing folder: no key file anywhere
        notARegularFile,    ///< the key file
        unusable,           ///< the system refused it with `error`
    };
    Outcome outcome = Outcome::notUsed;
    Reason reason = Reason::none;
    long long owner = -1;
    int error = 0;
    /// Not free: the last process that took or gave it, 0 when that is none, or a process of
    /// another PID namespace; whether none ever did (its maker ended before it set the count);
    /// how long ago it did (since the semaphore was made, when it never was taken); the wait
    /// that ran out; whether its count was given back because that process has ended, or none
    /// ever operated on it (`use` only).
    long long lastHolder = 0;
    bool neverOperatedOn = false;
    std::chrono::seconds heldFor{0};
    std::chrono::milliseconds waited{0};
    bool restored = false;
};

/// The key file the status semaphore is keyed by, as the server's Qt names it: the canonical
/// TMPDIR (else /tmp) and statusBlock::kSemaphoreKeyFile; "" when that is no existing folder.
///   statusSemaphoreKeyFile() == "/tmp/qipc_systemsem_faafcfebfcbecaafdd574164a32c86d8d76b4552…"
std::string statusSemaphoreKeyFile();

/// What `use` tells, in the words of the module's log: "Status semaphore … belongs to user alice".
std::string describe(const SemaphoreUse& use);

/// Holds the status lock: this process's other readers wait on an ordinary mutex, then the
/// status semaphore is taken.
///   StatusLock lock(std::chrono::seconds(3));
///   protocol::ServerStatus status = readServerStatus(lock, program);
///   lock.release();
/// The process's one semaphore id is never used by two threads at once. A semaphore that stays
/// taken longer than `wait` is passed by (with a warning record), and, for `use`, given its
/// count back when no living process can hold it. A semaphore of another user, or none at all
/// (no temporary folder), is not waited on: the lock is then the mutex alone, with one warning
/// record per process.
class StatusLock {
public:
    explicit StatusLock(std::chrono::milliseconds wait, StatusAccess access = StatusAccess::use);
    /// The same, waiting (for this process's other readers, then for the semaphore) at most
    /// what is left of `deadline`.
    explicit StatusLock(const RequestDeadline& deadline, StatusAccess access = StatusAccess::use);
    ~StatusLock();
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;

    /// What became of the semaphore when the lock was taken.
    const SemaphoreUse& semaphore() const { return semaphore_; }
    /// Whether reads under this lock may change what they find.
    StatusAccess access() const { return access_; }
    /// The user the lock was taken as (the process's effective user then).
    unsigned user() const { return user_; }

    /// Gives the semaphore back (when it was taken) and lets the next reader in. Once.
    void release();

private:
    bool locked_ = true;
    StatusAccess access_;
    unsigned user_;
    SemaphoreUse semaphore_;
};

}  // namespace RTD
}  // namespace Orvo
