#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/server/server_stop.h"
#include "rtd/server/status_read.h"
#include "rtd/system/proc.h"

#include <unistd.h>

#include <chrono>
#include <optional>

namespace Orvo {
namespace RTD {

MethodResult serverKill(const RequestDeadline& deadline) {
    const std::string program = serverProgramPath();
    protocol::ServerStatus status;
    {
        // Not held while the signal is sent.
        const StatusLock lock(deadline);
        status = readServerStatus(lock, program).status;
    }
    const std::optional<FolderId> folder = folderIdAt(".");
    const uid_t user = ::geteuid();
    // The killed servers' ends are waited for a second in all, however many there are.
    const RequestDeadline ends(std::chrono::seconds(1));
    // The published server's kill gives the reply.
    std::optional<MethodResult> reply;
    if (status.running) {
        if (auto refusal =
                killServerOf(status.pid, program, folder, user, ends).refusal(status.pid)) {
            reply = MethodResult(*std::move(refusal));
        } else {
            reply = MethodResult(std::string());
        }
    }
    // And every other server the start would count as this folder's and this user's: one
    // launched a moment ago that has not published, or one the status cannot show. Left
    // running, it would refuse every later start.
    bool killed = false;
    for (const ServerProcess& process : findServerProcessesIn(program, folder)) {
        if (process.uid == user && !(status.running && process.pid == status.pid) &&
            killServerOf(process.pid, program, folder, user, ends).verdict ==
                StopOutcome::Verdict::server) {
            killed = true;
        }
    }
    if (reply) {
        return *std::move(reply);
    }
    if (!killed) {
        return protocol::NotStarted{};
    }
    return std::string();
}

}  // namespace RTD
}  // namespace Orvo
