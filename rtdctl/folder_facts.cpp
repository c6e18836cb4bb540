/*
 * Gathers what the machine says about the working folder's RTD server and turns it into facts and
 * lines of text. readFolderFacts reads the folder's path, id and owner, reads the published status
 * and semaphore use under one status lock, then matches every server process found against the
 * folder's id. state, pid and whyUnseen are all derived from the status sighting and that list of
 * matching processes, and semaphoreHeldElsewhere also checks the list against the semaphore's last
 * holder. readProcessFacts reads a process's listen host and port back from its command line the
 * way the settings are parsed, and serversSharingPort and settingChanges build on that to compare
 * servers with each other and with the current settings.
 */
#include "rtdctl/folder_facts.h"

#include "rtd/protocol/status.h"
#include "rtd/settings/setting_keys.h"
#include "rtdctl/output.h"
#include "rtdctl/users.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Orvo {
namespace RtdCtl {
namespace {

// The value after `flag` on a command line (the server takes "--port 1234"), or none.
std::optional<std::string> flagValue(const std::vector<std::string>& commandLine,
                                     const std::string& flag) {
    // Starts at 1 to skip the program name, and stops one short so that a flag given as the last
    // word yields none; the first match wins. Example: {"srv", "--port", "1234"} with "--port"
    // gives "1234".
    for (std::size_t i = 1; i + 1 < commandLine.size(); ++i) {
        if (commandLine[i] == flag) {
            return commandLine[i + 1];
        }
    }
    return std::nullopt;
}

// Whether two listen addresses are one: "localhost" and "127.0.0.1" are.
bool sameAddress(const std::string& a, const std::string& b) {
    const auto plain = [](const std::string& host) {
        // Only the literal name "localhost" is mapped; any other spelling is compared as plain
        // text.
        return host == "localhost" ? std::string("127.0.0.1") : host;
    };
    return plain(a) == plain(b);
}

}  // namespace

FolderFacts::State FolderFacts::state() const {
    // A published status wins even when no matching process was found; without one, any process in
    // this folder makes the server unseen.
    if (status.sighting == RTD::Sighting::server) {
        return State::running;
    }
    return servers.empty() ? State::notRunning : State::unseen;
}

std::int64_t FolderFacts::pid() const {
    if (state() == State::running) {
        // Running takes the pid the server published; unseen takes the first process found; 0
        // means none.
        return status.status.pid;
    }
    return servers.empty() ? 0 : servers.front().pid;
}

std::string FolderFacts::whyUnseen() const {
    const uid_t me = ::geteuid();
    for (const RTD::ServerProcess& server : servers) {
        // Another user's process in the folder is given as the reason ahead of anything the status
        // shows.
        if (server.uid != me) {
            // The module believes only a server of this user's.
            return "it runs as user " + userName(server.uid) + ", and the editor of user " +
                   userName(me) + " believes only its own user's servers";
        }
    }
    switch (status.sighting) {
        case RTD::Sighting::nothing:
            // With nothing published, a missing key file is the more specific reason.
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

bool FolderFacts::semaphoreHeldElsewhere() const {
    // Only a semaphore that could not be taken can be held elsewhere.
    if (semaphore.outcome != RTD::SemaphoreUse::Outcome::notFree) {
        return false;
    }
    // The module's next read gives the count back when its last holder has ended, or when it
    // was never given one. 0 is otherwise no holder this process can name (another PID
    // namespace's): it may well live.
    const long long holder = semaphore.lastHolder;
    if (semaphore.neverOperatedOn ||
        (holder > 0 && RTD::processEnded(static_cast<pid_t>(holder)))) {
        return false;
    }
    // The holder counts as another process when it is none of this folder's servers; a holder of 0
    // matches no server, so it counts too.
    return std::none_of(servers.begin(), servers.end(), [holder](const RTD::ServerProcess& server) {
        return server.pid == holder;
    });
}

FolderFacts readFolderFacts(const std::string& program, std::chrono::milliseconds semaphoreWait) {
    FolderFacts facts;
    facts.folder = RTD::workingFolderNameOf(::getpid());
    facts.folderId = RTD::folderIdAt(".");
    struct stat folder {};
    if (::stat(".", &folder) == 0) {
        facts.owner = folder.st_uid;
    }
    {
        // Scoped so that the lock is released before /proc is scanned; the status and the
        // semaphore's use are read under the same hold.
        const RTD::StatusLock lock(semaphoreWait, RTD::StatusAccess::look);
        facts.status = RTD::readServerStatus(lock, program);
        facts.semaphore = lock.semaphore();
    }
    facts.everyServer = RTD::findServerProcesses(program, RTD::ProgramMatch::orCommandLine);
    // One found by its command line only (another user's) has no folder: it is never this
    // folder's, nor is any process when this folder cannot be read.
    if (facts.folderId) {
        for (const RTD::ServerProcess& process : facts.everyServer) {
            if (process.folder == facts.folderId) {
                facts.servers.push_back(process);
            }
        }
    }
    return facts;
}

ProcessFacts readProcessFacts(const RTD::ServerProcess& process) {
    ProcessFacts facts;
    facts.process = process;
    facts.commandLine = RTD::commandLineOf(process.pid);
    facts.started = RTD::startTimeOf(process.pid);
    // Read back as the module writes the settings there.
    RTD::OrvoRTDSettings given;
    // Each key is looked up by name and dereferenced without a check; the value is taken only when
    // the flag is present and readSettingText accepts it, so host and port otherwise stay unset.
    const auto gives = [&facts, &given](const char* name) {
        const RTD::SettingKey& key = *RTD::findSettingKey(name);
        const auto text = flagValue(facts.commandLine, key.serverFlag);
        return text && RTD::readSettingText(key, *text, given);
    };
    if (gives("listenHost")) {
        facts.host = given.listenHost;
    }
    if (gives("listenPort")) {
        facts.port = given.listenPort;
    }
    return facts;
}

std::vector<ProcessFacts> serversSharingPort(const std::vector<RTD::ServerProcess>& processes,
                                             const std::string& host, std::uint16_t port,
                                             pid_t except) {
    std::vector<ProcessFacts> sharing;
    for (const RTD::ServerProcess& process : processes) {
        // except lets a caller leave out the server it is comparing against.
        if (process.pid == except) {
            continue;
        }
        ProcessFacts other = readProcessFacts(process);
        // A process whose port could not be read never matches.
        if (other.port == port && sameAddress(other.host, host)) {
            sharing.push_back(std::move(other));
        }
    }
    return sharing;
}

std::vector<SettingChange> settingChanges(const std::vector<std::string>& commandLine,
                                          const RTD::OrvoRTDSettings& now) {
    std::vector<SettingChange> changes;
    for (const RTD::SettingKey& key : RTD::kSettingKeys) {
        // Keys with no server flag never reach the command line, so they cannot be compared.
        if (key.serverFlag == nullptr) {
            continue;
        }
        const std::optional<std::string> startedWith = flagValue(commandLine, key.serverFlag);
        const std::string value = RTD::settingText(key, now);
        // A setting absent from the command line counts as changed: none against "1234" is
        // recorded with no old value.
        if (startedWith != value) {
            changes.push_back({key.name, startedWith, value});
        }
    }
    return changes;
}

std::string address(const std::string& host, const std::optional<std::uint16_t>& port) {
    // Without a port the result is empty; an empty host with port 1234 gives "?:1234".
    return port ? (host.empty() ? "?" : host) + ":" + std::to_string(*port) : "";
}

std::string serverLine(const FolderFacts& facts) {
    const std::string pid = std::to_string(facts.pid());
    switch (facts.state()) {
        case FolderFacts::State::running: {
            const RTD::protocol::ServerStatus& status = facts.status.status;
            return "RTD server: running (pid " + pid + "), listening on " +
                   address(status.address ? RTD::protocol::ipv4Text(*status.address) : "",
                           status.port) +
                   "\n";
        }
        case FolderFacts::State::unseen:
            return "RTD server: running (pid " + pid + "), but the editor cannot see it\n";
        case FolderFacts::State::notRunning:
            break;
    }
    return "RTD server: not running\n";
}

std::string semaphoreHolder(const RTD::SemaphoreUse& use) {
    return "taken " +
           (use.lastHolder > 0 ? "by pid " + std::to_string(use.lastHolder)
                               : std::string("by a process this one cannot name")) +
           " for " + span(use.heldFor.count());
}

std::string semaphoreText(const RTD::SemaphoreUse& use) {
    if (use.outcome == RTD::SemaphoreUse::Outcome::notFree) {
        // waited is divided by 1000 before span, unlike heldFor.
        return semaphoreHolder(use) + "; read without it after waiting " +
               span(use.waited.count() / 1000);
    }
    if (use.reason == RTD::SemaphoreUse::Reason::anotherUser) {
        // A negative owner means the user could not be named, so the text says only "another
        // user".
        return std::string("belongs to ") +
               (use.owner < 0 ? "another user"
                              : "user " + userName(static_cast<uid_t>(use.owner))) +
               "; read without it";
    }
    // Every other outcome is worded by the module's own describe.
    return RTD::describe(use);
}

}  // namespace RtdCtl
}  // namespace Orvo
