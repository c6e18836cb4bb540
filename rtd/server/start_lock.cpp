#include "rtd/server/start_lock.h"

#include "rtd/server/status_block.h"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Orvo {
namespace RTD {

StartLock::StartLock(uid_t user, const RequestDeadline& deadline)
    : keyFile_(openKeyFile("", statusBlock::kSegmentName, user, true)) {
    if (keyFile_.check.verdict != KeyFileVerdict::ours) {
        return;
    }
    // flock has no timed form: asked again every few milliseconds, as a start is rare.
    const auto end = deadline.end();
    for (;;) {
        if (::flock(keyFile_.fd.get(), LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return;  // a file system without locks: the status semaphore and /proc remain
        }
        if (std::chrono::steady_clock::now() >= end) {
            busy_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StartLock::~StartLock() {
    if (locked_) {
        ::flock(keyFile_.fd.get(), LOCK_UN);
    }
}

}  // namespace RTD
}  // namespace Orvo
