// What the machine holds for one working folder, read without changing anything there: the
// module's own status read (as a look: nothing created, removed or repaired), as this user's
// editor would make it, and every RTD server process working there, whoever runs it. status,
// start, stop and restart all decide from these same facts.
#pragma once

#include "rtd/server/server_processes.h"
#include "rtd/server/status_read.h"
#include "rtd/server/status_semaphore.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct FolderFacts {
    /// The working folder, absolute, and its owner.
    std::string folder;
    uid_t owner = 0;
    /// The module's read of the folder's status.
    RTD::StatusRead status;
    /// What that read did with the status semaphore.
    RTD::SemaphoreUse semaphore;
    /// Every RTD server process working in the folder, in pid order.
    std::vector<RTD::ServerProcess> servers;

    enum class State {
        running,     ///< the editor sees the folder's server
        unseen,      ///< a server process works there, but the editor cannot see it
        notRunning,  ///< no server process works there
    };
    State state() const;
    /// The server's pid: the one its status names, else the first server process working
    /// there; 0 for none.
    std::int64_t pid() const;
    /// Why the editor cannot see the folder's server (for State::unseen):
    ///   "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is missing"
    std::string whyUnseen() const;
};

/// Reads the facts of the working folder, `program` being the RTD server program, waiting at
/// most `semaphoreWait` for the status semaphore.
FolderFacts readFolderFacts(const std::string& program, std::chrono::milliseconds semaphoreWait);

}  // namespace RtdCtl
}  // namespace Orvo
