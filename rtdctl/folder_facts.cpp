#include "rtdctl/folder_facts.h"

#include "rtd/settings/setting_keys.h"
#include "rtdctl/settings_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace Orvo {
namespace RtdCtl {
namespace {

// The value after `flag` on a command line (the server takes "--port 1234"), or none.
std::optional<std::string> flagValue(const std::vector<std::string>& commandLine,
                                     const std::string& flag) {
    for (std::size_t i = 1; i + 1 < commandLine.size(); ++i) {
        if (commandLine[i] == flag) {
            return commandLine[i + 1];
        }
    }
    return std::nullopt;
}

std::optional<std::uint16_t> portOf(const std::string& text) {
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

FolderFacts::State FolderFacts::state() const {
    if (status.sighting == RTD::Sighting::server) {
        return State::running;
    }
    return servers.empty() ? State::notRunning : State::unseen;
}

const RTD::ServerProcess* FolderFacts::server() const {
    for (const RTD::ServerProcess& process : servers) {
        if (state() == State::running && process.pid == status.status.pid) {
            return &process;
        }
    }
    return servers.empty() ? nullptr : &servers.front();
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
            return "it runs as user " + userName(server.uid) + ", and the editor of user " +
                   userName(me) + " believes only its own user's servers";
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

ProcessFacts readProcessFacts(const RTD::ServerProcess& process) {
    ProcessFacts facts;
    facts.process = process;
    facts.commandLine = RTD::commandLineOf(process.pid);
    facts.started = RTD::startTimeOf(process.pid);
    facts.host = flagValue(facts.commandLine, "--host").value_or("");
    if (const auto port = flagValue(facts.commandLine, "--port")) {
        facts.port = portOf(*port);
    }
    return facts;
}

bool sameAddress(const std::string& a, const std::string& b) {
    const auto plain = [](const std::string& host) {
        return host == "localhost" ? std::string("127.0.0.1") : host;
    };
    return plain(a) == plain(b);
}

std::vector<ProcessFacts> serversSharingPort(const std::string& program, const std::string& host,
                                             std::uint16_t port, pid_t except) {
    std::vector<ProcessFacts> sharing;
    for (const RTD::ServerProcess& process :
         RTD::findServerProcesses(program, RTD::ProgramMatch::orCommandLine)) {
        if (process.pid == except) {
            continue;
        }
        ProcessFacts other = readProcessFacts(process);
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
        if (key.serverFlag == nullptr) {
            continue;
        }
        const std::optional<std::string> startedWith = flagValue(commandLine, key.serverFlag);
        const std::string value = RTD::settingText(key, now);
        if (startedWith != value) {
            changes.push_back({key.name, startedWith, value});
        }
    }
    return changes;
}

}  // namespace RtdCtl
}  // namespace Orvo
