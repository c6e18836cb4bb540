// The working folder's own lock for starts: an exclusive flock on the status segment's key
// file, so that at most one start per folder passes its check and launches, whichever status
// semaphore (or none) each host uses.
#pragma once

#include "rtd/server/status_segment.h"
#include "rtd/system/request_deadline.h"

namespace Orvo {
namespace RTD {

class StartLock {
public:
    /// Takes the working folder's start lock as `user`, waiting at most what is left of
    /// `deadline`. Opens the key file (made when missing, as the server's Qt would make it) as
    /// openKeyFile does.
    StartLock(uid_t user, const RequestDeadline& deadline);
    /// Gives the lock up explicitly: children the host forked meanwhile share the key file's
    /// open description, and closing ours alone would leave it locked while they live.
    ~StartLock();
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    /// What the key file turned out to be; the lock is taken only for `ours`.
    const KeyFileCheck& keyFile() const { return keyFile_.check; }
    /// Another start held the lock until the deadline.
    bool busy() const { return busy_; }

private:
    KeyFile keyFile_;
    bool locked_ = false;
    bool busy_ = false;
};

}  // namespace RTD
}  // namespace Orvo
