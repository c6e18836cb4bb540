#include "rtd/server/status_read.h"

#include "rtd/logging/log.h"
#include "rtd/server/status_block.h"
#include "rtd/system/proc.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace Orvo {
namespace RTD {
namespace {

std::string userText(unsigned uid) {
    return "user " + std::to_string(uid);
}

// The folder whose servers a read believes, asked for only when a segment names a process: most
// reads find no key file or no segment, and need not read /proc/self/cwd.
using FolderOf = std::function<std::string()>;

// The module's reading of the segment behind a key file that is `user`'s own.
StatusRead readSegment(const KeyFileCheck& keyFile, const std::string& program,
                       const FolderOf& folder, uid_t user, StatusAccess access) {
    StatusRead read;
    const int id = findStatusSegment(keyFile.key);
    shmid_ds segment{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &segment) != 0) {
        return read;
    }
    // A block made by another user could send the editor to any address, or refuse every
    // start. Only this user's servers (and root's) count.
    for (const uid_t owner : {segment.shm_perm.uid, segment.shm_perm.cuid}) {
        if (owner != user && owner != 0) {
            read.sighting = Sighting::segmentForeign;
            read.owner = owner;
            return read;
        }
    }
    if (segment.shm_nattch == 0) {
        // Left by a server that has ended, unless its maker is a server of this folder between
        // creating and attaching it (one that publishes without the status semaphore can be
        // caught there). The key file stays: a new server reuses it.
        if (access == StatusAccess::use && segment.shm_perm.uid == user &&
            !isServerIn(segment.shm_cpid, program, folder())) {
            ::shmctl(id, IPC_RMID, nullptr);
        }
        return read;
    }
    const SegmentContent content = readStatusSegment(id, segment.shm_segsz);
    if (!content.attached) {
        return read;
    }
    // The key comes from 16 bits of the key file's inode: another folder's server can publish
    // under the same key. Believed only when the process it names (its maker, for a block too
    // short to name one) is a server of this user's in this folder.
    const std::int64_t named = content.wholeBlock ? content.pid : segment.shm_cpid;
    const bool believed = named > 0 && named <= INT32_MAX &&
                          isServerOf(static_cast<pid_t>(named), program, folder(), user);
    if (!(believed && named == segment.shm_cpid) && processEnded(segment.shm_cpid)) {
        // Its maker has ended; what still has it attached is a process that inherited the
        // attachment (a fork of the server, or of another program's). Its block names no
        // server, and it is not ours to remove while others use it.
        read.sighting = Sighting::abandoned;
        read.named = segment.shm_cpid;
        return read;
    }
    if (!believed) {
        read.sighting = Sighting::notThisFolders;
        read.named = named;
        return read;
    }
    read.sighting = Sighting::server;
    read.status = statusOf(content);
    return read;
}

StatusRead readIn(const FolderOf& folder, const std::string& keyFolder, const std::string& program,
                  uid_t user, StatusAccess access) {
    const KeyFileCheck keyFile = openKeyFile(keyFolder, statusBlock::kSegmentName, user).check;
    StatusRead read;
    if (keyFile.verdict == KeyFileVerdict::ours) {
        read = readSegment(keyFile, program, folder, user, access);
    } else if (keyFile.verdict != KeyFileVerdict::missing) {
        read.sighting = Sighting::keyFile;
    }
    read.keyFile = keyFile;
    return read;
}

// Once per kind of sighting and process: a host that reads often would otherwise fill its log.
bool firstOfItsKind(Sighting sighting) {
    static std::atomic<unsigned> seen{0};
    const unsigned bit = 1u << static_cast<unsigned>(sighting);
    return (seen.fetch_or(bit) & bit) == 0;
}

}  // namespace

StatusRead readServerStatus(const StatusLock& lock, const std::string& program) {
    const StatusRead read =
        readIn([] { return workingFolderOf(::getpid()); }, "", program, lock.user(), lock.access());
    if (read.sighting == Sighting::nothing || read.sighting == Sighting::server ||
        lock.access() != StatusAccess::use || !firstOfItsKind(read.sighting)) {
        return read;
    }
    if (read.sighting == Sighting::segmentForeign) {
        LOG_WARNING << "Status segment of " << statusBlock::kSegmentName << " belongs to "
                    << userText(read.owner) << "; not read";
    } else {
        LOG_WARNING << "Status not read: " << describe(read);
    }
    return read;
}

StatusRead lookAtFolder(const std::string& folder, const std::string& program, uid_t user) {
    return readIn([&folder] { return folder; }, folder, program, user, StatusAccess::look);
}

std::string describe(const StatusRead& read) {
    switch (read.sighting) {
        case Sighting::nothing:
            return "no server has published its status here";
        case Sighting::server:
            return "the status of process " + std::to_string(read.status.pid);
        case Sighting::keyFile:
            return describe(read.keyFile);
        case Sighting::segmentForeign:
            return std::string("the status segment of ") + statusBlock::kSegmentName +
                   " belongs to " + userText(read.owner);
        case Sighting::abandoned:
            return "the status segment was made by process " + std::to_string(read.named) +
                   ", which has ended";
        case Sighting::notThisFolders:
            return "the status segment names process " + std::to_string(read.named) +
                   ", which is no RTD server of this user in this working folder";
    }
    return {};
}

}  // namespace RTD
}  // namespace Orvo
