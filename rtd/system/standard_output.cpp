#include "rtd/system/standard_output.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace Orvo {
namespace RTD {
namespace {

bool sigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

void writeStandardOutput(const std::function<void(std::ostream&)>& write) noexcept {
    const int savedErrno = errno;
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t hostMask;
    const bool blocked = ::pthread_sigmask(SIG_BLOCK, &sigpipe, &hostMask) == 0;
    // One the host had pending before is the host's: standard signals do not queue, so the
    // write cannot add a second one to take away.
    const bool pendingBefore = blocked && sigpipePending();
    const std::ios_base::iostate streamBefore = std::cout.rdstate();
    const bool fileErrorBefore = std::ferror(stdout) != 0;

    try {
        write(std::cout);
        std::cout.flush();
    } catch (...) {  // a host that made std::cout throw; the line is dropped
    }

    if (blocked && !pendingBefore && sigpipePending()) {
        const timespec now{0, 0};
        while (::sigtimedwait(&sigpipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // The failure was the module's line, not the host's stream.
    try {
        std::cout.clear(streamBefore);
    } catch (...) {
    }
    if (!fileErrorBefore) {
        std::clearerr(stdout);
    }
    if (blocked) {
        ::pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
    }
    errno = savedErrno;
}

}  // namespace RTD
}  // namespace Orvo
