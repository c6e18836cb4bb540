#include "rtdctl/folder_facts.h"

#include <sys/stat.h>
#include <unistd.h>

namespace Orvo {
namespace RtdCtl {

FolderFacts::State FolderFacts::state() const {
    if (status.sighting == RTD::Sighting::server) {
        return State::running;
    }
    return servers.empty() ? State::notRunning : State::unseen;
}

std::int64_t FolderFacts::pid() const {
    if (state() == State::running) {
        return status.status.pid;
    }
    return servers.empty() ? 0 : servers.front().pid;
}

std::string FolderFacts::whyUnseen() const {
    const uid_t me = ::geteuid();
    for (const RTD::ServerProcess& server : servers) {
        if (server.uid != me) {
            // The module believes only a server of this user's.
            return "it runs as user " + std::to_string(server.uid) + ", not as user " +
                   std::to_string(me);
        }
    }
    switch (status.sighting) {
        case RTD::Sighting::nothing:
            return status.keyFile.verdict == RTD::KeyFileVerdict::missing
                       ? describe(status.keyFile)
                       : "it has not published its status (yet)";
        case RTD::Sighting::server:
            return {};
        case RTD::Sighting::keyFile:
        case RTD::Sighting::segmentForeign:
        case RTD::Sighting::abandoned:
        case RTD::Sighting::notThisFolders:
            break;
    }
    return RTD::describe(status);
}

FolderFacts readFolderFacts(const std::string& program, std::chrono::milliseconds semaphoreWait) {
    FolderFacts facts;
    facts.folder = RTD::workingFolderOf(::getpid());
    struct stat folder {};
    if (::stat(".", &folder) == 0) {
        facts.owner = folder.st_uid;
    }
    {
        const RTD::StatusLock lock(semaphoreWait, RTD::StatusAccess::look);
        facts.status = RTD::readServerStatus(lock, program);
        facts.semaphore = lock.semaphore();
    }
    facts.servers = RTD::findServerProcessesIn(program, facts.folder);
    return facts;
}

}  // namespace RtdCtl
}  // namespace Orvo
