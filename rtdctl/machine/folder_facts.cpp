#include "rtdctl/machine/folder_facts.h"

#include "rtd/protocol/status.h"
#include "rtd/server/status_block.h"
#include "rtd/server/status_segment.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/system/descriptors.h"
#include "rtdctl/cli/output.h"
#include "rtdctl/machine/users.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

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

// The segment behind the folder's key file as `keyOwner` keys it, for what the module's read does
// not say: whose it is, who made it, and whether anything still has it attached.
struct SegmentLook {
    bool found = false;
    shmid_ds info{};
    RTD::SegmentContent content;
};

// What /proc/sysvipc/shm, which every user may read, lists of segment `id`: for another user's
// segment, whose IPC_STAT this user may not ask.
bool listedSegment(int id, shmid_ds& info) {
    const RTD::UniqueFd fd = RTD::openOwn("/proc/sysvipc/shm", O_RDONLY);
    if (!fd) {
        return false;
    }
    // One line a segment; a machine's list is short, but it is read within a bound all the same.
    std::string text;
    char buffer[4096];
    for (ssize_t n;
         text.size() < (1u << 20) && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // "key shmid perms size cpid lpid nattch uid gid cuid ..."
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        long long key = 0;
        int listed = 0;
        unsigned perms = 0;
        unsigned long long size = 0;
        int cpid = 0;
        int lpid = 0;
        unsigned long long attached = 0;
        unsigned uid = 0;
        unsigned gid = 0;
        unsigned cuid = 0;
        if (std::sscanf(line.c_str(), "%lld %d %o %llu %d %d %llu %u %u %u", &key, &listed, &perms,
                        &size, &cpid, &lpid, &attached, &uid, &gid, &cuid) == 10 &&
            listed == id) {
            info.shm_perm.uid = uid;
            info.shm_perm.cuid = cuid;
            info.shm_cpid = cpid;
            info.shm_nattch = attached;
            info.shm_segsz = size;
            return true;
        }
    }
    return false;
}

SegmentLook lookAtSegment(uid_t keyOwner) {
    SegmentLook look;
    const char* name = RTD::statusBlock::kSegmentName;
    key_t key = RTD::openKeyFile("", name, keyOwner).check.key;
    struct stat file {};
    if (key == -1 && ::lstat(name, &file) == 0 && S_ISREG(file.st_mode) &&
        file.st_uid == keyOwner) {
        // Another user's file this user may not open (0640): its key all the same.
        key = ::ftok(name, RTD::statusBlock::kKeyProject);
    }
    const int id = RTD::findStatusSegment(key);
    if (id < 0 || (::shmctl(id, IPC_STAT, &look.info) != 0 && !listedSegment(id, look.info))) {
        return look;
    }
    look.found = true;
    look.content = RTD::readStatusSegment(id, look.info.shm_segsz);  // not another user's 0600
    return look;
}

// The owner of the folder's key file when it is a regular file, another user's that this user
// may not open too; none for none.
std::optional<uid_t> keyFileOwnerOf(const RTD::StatusRead& read) {
    if (read.keyFile.verdict == RTD::KeyFileVerdict::ours) {
        return ::geteuid();
    }
    struct stat file {};
    if (read.keyFile.verdict == RTD::KeyFileVerdict::missing ||
        ::lstat(RTD::statusBlock::kSegmentName, &file) != 0 || !S_ISREG(file.st_mode)) {
        return std::nullopt;
    }
    return file.st_uid;
}

// What the segment under the folder's key is when /proc finds no server working here: another
// user's server in a shared folder (/proc does not give this user its folder, or hides the
// process, but the key file and the segment, that user's, name it), or a segment someone else
// made under the key. Said in `facts`.
void lookBehindTheKey(FolderFacts& facts, const std::string& program) {
    const RTD::StatusRead& read = facts.status;
    const uid_t me = ::geteuid();
    const std::optional<uid_t> keyOwner = facts.keyFileOwner;
    // A key file of this user's that the module's read refused (a link, a second name): that
    // is what is said of it.
    if (!keyOwner || (*keyOwner == me && read.keyFile.verdict != RTD::KeyFileVerdict::ours)) {
        return;
    }
    if (read.sighting != RTD::Sighting::nothing && read.sighting != RTD::Sighting::keyFile &&
        read.sighting != RTD::Sighting::segmentForeign) {
        return;  // believed, or judged by the module's read
    }
    const SegmentLook segment = lookAtSegment(*keyOwner);
    if (!segment.found) {
        return;
    }
    // The key file's owner made the key; a segment under it that another user made or owns is
    // none of this folder's servers', whatever its maker calls itself.
    const auto keyOwners = [&keyOwner](uid_t user) { return user == *keyOwner || user == 0; };
    const uid_t owner = segment.info.shm_perm.uid;
    const uid_t maker = segment.info.shm_perm.cuid;
    const pid_t makerPid = segment.info.shm_cpid;
    if (!keyOwners(owner) || !keyOwners(maker)) {
        facts.foreignSegment =
            FolderFacts::ForeignSegment{keyOwners(owner) ? maker : owner, makerPid};
        return;
    }
    if (*keyOwner == me) {
        return;  // this user's own: the module's read has judged it
    }
    for (const std::int64_t pid : {segment.content.wholeBlock ? segment.content.pid : 0,
                                   static_cast<std::int64_t>(makerPid)}) {
        for (const RTD::ServerProcess& process : facts.everyServer) {
            if (process.pid == pid && process.uid == owner && process.uid != me) {
                facts.servers.push_back(process);
                facts.servers.back().workingFolder = facts.folder;
                return;
            }
        }
    }
    if (owner != me && RTD::processHidden(makerPid)) {
        // /proc hides it: the segment's owner and its living maker are all there is to know.
        RTD::ServerProcess hidden;
        hidden.pid = makerPid;
        hidden.uid = owner;
        hidden.workingFolder = facts.folder;
        hidden.programKnown = false;
        facts.servers.push_back(hidden);
        return;
    }
    const std::vector<std::string> commandLine = RTD::commandLineOf(makerPid);
    if (!RTD::processExited(makerPid) && !commandLine.empty() &&
        !RTD::isProgram(commandLine.front(), program)) {
        facts.foreignSegment = FolderFacts::ForeignSegment{owner, makerPid};
    }
}

// The server a segment left here names when nothing has it attached and that server has ended:
// killed or crashed, it could not remove it. 0 for none.
std::int64_t endedWithoutCleaningUp(const RTD::StatusRead& read) {
    if (read.sighting != RTD::Sighting::nothing ||
        read.keyFile.verdict != RTD::KeyFileVerdict::ours) {
        return 0;
    }
    const SegmentLook segment = lookAtSegment(::geteuid());
    if (!segment.found || segment.info.shm_nattch != 0) {
        return 0;
    }
    const std::int64_t pid =
        segment.content.wholeBlock ? segment.content.pid : segment.info.shm_cpid;
    return RTD::processExited(pid) && RTD::processExited(segment.info.shm_cpid) ? pid : 0;
}

// Who holds the status semaphore that a read found not free, as /proc shows it.
SemaphoreHolder semaphoreHolderOf(const RTD::SemaphoreUse& use, const std::string& program) {
    SemaphoreHolder holder;
    if (use.outcome != RTD::SemaphoreUse::Outcome::notFree || use.lastHolder <= 0 ||
        use.lastHolder > INT32_MAX) {
        return holder;
    }
    const auto pid = static_cast<pid_t>(use.lastHolder);
    const long long owner = RTD::ownerOfProcess(pid);
    if (owner < 0) {
        return holder;
    }
    holder.pid = pid;
    holder.user = userName(static_cast<uid_t>(owner));
    int error = 0;
    holder.program = RTD::executableOf(pid, error);
    const std::vector<std::string> commandLine = RTD::commandLineOf(pid);
    if (holder.program.empty() && !commandLine.empty()) {
        holder.program = commandLine.front();  // another user's: what it calls itself
    }
    holder.server = !holder.program.empty() && RTD::isProgram(holder.program, program);
    if (holder.server) {
        holder.folder = RTD::workingFolderOf(pid);
        if (!holder.folder.empty()) {
            const std::string hint = rootMustActAs(static_cast<uid_t>(owner));
            holder.command = "orvo-rtdctl -C " + shellWord(holder.folder) +
                             (hint.empty() ? "" : " --user " + shellWord(holder.user)) + " restart";
        }
    }
    return holder;
}

// The process stopped by a signal ('T': SIGSTOP, SIGTSTP) or a debugger ('t'): either answers
// nothing.
bool stoppedBySignal(std::int64_t pid) {
    const auto stat =
        pid > 0 && pid <= INT32_MAX ? RTD::statOf(static_cast<pid_t>(pid)) : std::nullopt;
    return stat && (stat->state == 'T' || stat->state == 't');
}

// What the read facts name beyond what the module's read gives: said of them without another
// look at the machine.
void completeFacts(FolderFacts& facts, const std::string& program) {
    facts.me = ::geteuid();
    facts.stopped = stoppedBySignal(facts.pid());
    facts.holder = semaphoreHolderOf(facts.semaphore, program);
    const long long holder = facts.semaphore.lastHolder;
    facts.holderEnded =
        facts.semaphore.neverOperatedOn || (holder > 0 && RTD::processExited(holder));
    facts.semaphoreKeyFile = RTD::statusSemaphoreKeyFile();
    struct stat temporary {};
    const std::string& keyFile = facts.semaphoreKeyFile;
    facts.temporaryFolderShared =
        !keyFile.empty() &&
        ::stat(keyFile.substr(0, std::max<std::size_t>(1, keyFile.rfind('/'))).c_str(),
               &temporary) == 0 &&
        (temporary.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    std::vector<uid_t> users = {facts.me, facts.owner};
    if (facts.foreignSegment) {
        users.push_back(facts.foreignSegment->owner);
    }
    if (facts.keyFileOwner) {
        users.push_back(*facts.keyFileOwner);
    }
    for (const RTD::ServerProcess& server : facts.servers) {
        users.push_back(server.uid);
    }
    if (facts.semaphore.owner >= 0) {
        users.push_back(static_cast<uid_t>(facts.semaphore.owner));
    }
    for (const uid_t user : users) {
        facts.userNames.emplace(user, userName(user));
    }
}

}  // namespace

std::string FolderFacts::userOf(uid_t uid) const {
    const auto found = userNames.find(uid);
    return found != userNames.end() ? found->second : std::to_string(uid);
}

const RTD::ServerProcess* FolderFacts::anotherUsersServer() const {
    const auto other = std::find_if(servers.begin(), servers.end(),
                                    [this](const auto& server) { return server.uid != me; });
    return other != servers.end() ? &*other : nullptr;
}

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

bool FolderFacts::semaphoreHeldElsewhere() const {
    if (semaphore.outcome != RTD::SemaphoreUse::Outcome::notFree) {
        return false;
    }
    // The module's next read gives the count back when its last holder has ended, or when it
    // was never given one. 0 is otherwise no holder this process can name (another PID
    // namespace's): it may well live.
    const long long holder = semaphore.lastHolder;
    if (holderEnded) {
        return false;
    }
    return std::none_of(servers.begin(), servers.end(), [holder](const RTD::ServerProcess& server) {
        return server.pid == holder;
    });
}

FolderFacts readFolderFacts(const std::string& program, std::chrono::milliseconds semaphoreWait,
                            const std::vector<RTD::ServerProcess>* known) {
    FolderFacts facts;
    facts.folder = RTD::workingFolderNameOf(::getpid());
    facts.folderId = RTD::folderIdAt(".");
    struct stat folder {};
    if (::stat(".", &folder) == 0) {
        facts.owner = folder.st_uid;
    }
    {
        const RTD::StatusLock lock(semaphoreWait, RTD::StatusAccess::look);
        facts.status = RTD::readServerStatus(lock, program);
        facts.semaphore = lock.semaphore();
    }
    if (known != nullptr) {
        facts.everyServer = *known;
        facts.servers = *known;
        completeFacts(facts, program);
        return facts;
    }
    facts.everyServer = RTD::findServerProcesses(program, RTD::ProgramMatch::orCommandLine);
    facts.keyFileOwner = keyFileOwnerOf(facts.status);
    // One found by its command line only (another user's) has no folder: it is never this
    // folder's, nor is any process when this folder cannot be read.
    if (facts.folderId) {
        for (const RTD::ServerProcess& process : facts.everyServer) {
            if (process.folder == facts.folderId) {
                facts.servers.push_back(process);
            }
        }
        if (facts.servers.empty()) {
            lookBehindTheKey(facts, program);
        }
    }
    if (facts.servers.empty() && !facts.foreignSegment) {
        facts.endedUncleanly = endedWithoutCleaningUp(facts.status);
    }
    if (facts.status.sighting == RTD::Sighting::notThisFolders) {
        for (const RTD::ServerProcess& process : facts.everyServer) {
            if (process.pid == facts.status.named && !process.workingFolder.empty() &&
                process.workingFolder != facts.folder) {
                facts.collidingPid = process.pid;
                facts.collidingFolder = process.workingFolder;
            }
        }
    }
    completeFacts(facts, program);
    return facts;
}

ProcessFacts readProcessFacts(const RTD::ServerProcess& process) {
    ProcessFacts facts;
    facts.process = process;
    facts.user = userName(process.uid);
    facts.commandLine = RTD::commandLineOf(process.pid);
    facts.started = RTD::startTimeOf(process.pid);
    facts.stopped = stoppedBySignal(process.pid);
    // Read back as the module writes the settings there.
    RTD::OrvoRTDSettings given;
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
