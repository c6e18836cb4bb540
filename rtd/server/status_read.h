// The status read every server method starts with, and what it saw on the way. A block is
// believed only when it is this user's and names a living RTD server of this user in this
// working folder: whatever else the folder holds (a link or another user's file in place of
// the key file, another folder's server under a colliding key) reads as "not running".
#pragma once

#include "rtd/protocol/status.h"
#include "rtd/server/status_segment.h"
#include "rtd/server/status_semaphore.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Orvo {
namespace RTD {

/// What a read saw in the working folder, beyond the status it reports.
enum class Sighting {
    nothing,         // no key file, or no segment: no server has published here
    server,          // the block of this folder's server, read
    keyFile,         // a key file that is not to be used (see `keyFile`)
    segmentForeign,  // a segment of another user's
    abandoned,       // a segment whose maker has ended while others keep it attached
    notThisFolders,  // a block naming no living RTD server of this user in this folder
};

struct StatusRead {
    /// What the editor gets: running only for Sighting::server.
    protocol::ServerStatus status;
    Sighting sighting = Sighting::nothing;
    /// The key file as found: for Sighting::keyFile, what is wrong with it.
    KeyFileCheck keyFile;
    /// The other user whose segment it is (segmentForeign).
    unsigned owner = 0;
    /// The process the segment named (notThisFolders) or was made by (abandoned).
    std::int64_t named = 0;
};

/// Reads the block under a status lock the caller holds (and keeps), as this user would in the
/// working folder; `program` is the RTD server program. With the lock's StatusAccess::use, a
/// block whose
/// server has ended and that nobody keeps attached is removed, unless its maker is a server of
/// this folder about to attach it; every sighting but nothing and server writes one warning
/// record per process. Every attach and detach is done on return.
StatusRead readServerStatus(const StatusLock& lock, const std::string& program);

/// What `user`'s module would read in `folder`, read without the status semaphore and
/// without changing anything: a look at a folder other than the working one.
StatusRead lookAtFolder(const std::string& folder, const std::string& program, uid_t user);

/// Why the editor cannot see a server, for anything but nothing and server:
///   "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is a symbolic link"
std::string describe(const StatusRead& read);

}  // namespace RTD
}  // namespace Orvo
