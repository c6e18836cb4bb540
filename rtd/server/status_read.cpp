#include "rtd/server/status_read.h"

#include "rtd/logging/log.h"
#include "rtd/server/server_processes.h"
#include "rtd/server/status_block.h"
#include "rtd/server/status_segment.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Orvo {
namespace RTD {

protocol::ServerStatus readServerStatus(const StatusLock&, const std::string& program) {
    // Found by its key file, which is never deleted here: a server creating its segment under
    // that file meanwhile would be lost to everyone (a new key file gets a new key).
    const int id = findStatusSegment(statusBlock::kSegmentName);
    shmid_ds segment{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &segment) != 0) {
        return {};
    }
    // The working folder may be shared: a block made by another user could send the editor
    // to any address, or refuse every start. Only this user's servers (and root's) count.
    const uid_t me = ::geteuid();
    for (const uid_t owner : {segment.shm_perm.uid, segment.shm_perm.cuid}) {
        if (owner != me && owner != 0) {
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true)) {
                LOG_WARNING << "Status segment of " << statusBlock::kSegmentName
                            << " belongs to user " << owner << "; not read";
            }
            return {};
        }
    }
    if (segment.shm_nattch == 0) {
        // Left by a server that has ended, unless its creator is a server of this folder
        // between creating and attaching it (one that publishes without the status semaphore
        // can be caught there). A zombie, or a recycled pid running something else, is no
        // server. The key file stays: a new server reuses it.
        if (!isServerIn(segment.shm_cpid, program, workingFolderOf(::getpid()))) {
            ::shmctl(id, IPC_RMID, nullptr);
        }
        return {};
    }
    if (::kill(segment.shm_cpid, 0) != 0 && errno == ESRCH) {
        // Its creator, the server, has ended; what still has it attached is a process that
        // inherited the attachment (a fork of the server, or of a reader's host). Its block
        // names no server, and its key must be free for the next one.
        ::shmctl(id, IPC_RMID, nullptr);
        return {};
    }
    return statusOf(readStatusSegment(id));
}

}  // namespace RTD
}  // namespace Orvo
