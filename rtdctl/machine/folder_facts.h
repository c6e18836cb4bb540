// What the machine holds for one working folder, read without changing anything there: the
// module's own status read (as a look: nothing created, removed or repaired), as this user's
// editor would make it, and every RTD server process working there, whoever runs it. status,
// start, stop and restart all decide from these same facts, gathered once into plain values:
// what they are called is report/'s (report/folder_text.h).
#pragma once

#include "orvo/build_facts.h"
#include "rtd/server/status_read.h"
#include "rtd/server/status_semaphore.h"
#include "rtd/settings/settings_values.h"
#include "rtd/system/proc.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// The live process that holds the status semaphore a read found not free, as /proc shows it.
struct SemaphoreHolder {
    /// 0 when there is none that this process can see.
    pid_t pid = 0;
    /// Its program (its command line's first word when another user's); its user.
    std::string program;
    std::string user;
    /// Whether it is an RTD server, and then its folder ("" when it cannot be read) and the
    /// command that frees the semaphore ("orvo-rtdctl -C /srv/a restart").
    bool server = false;
    std::string folder;
    std::string command;
};

struct FolderFacts {
    /// The working folder, absolute ("(deleted)" or "(path too long)" when it cannot be named),
    /// what it is, and its owner.
    std::string folder;
    std::optional<RTD::FolderId> folderId;
    uid_t owner = 0;
    /// The module's read of the folder's status.
    RTD::StatusRead status;
    /// What that read did with the status semaphore.
    RTD::SemaphoreUse semaphore;
    /// Every RTD server process on the machine, any user's (another user's by its command
    /// line), in pid order.
    std::vector<RTD::ServerProcess> everyServer;
    /// Those of them working in the folder. Another user's, whose folder this user cannot read
    /// from /proc, is among them when the folder's key file and segment name it.
    std::vector<RTD::ServerProcess> servers;
    /// The server whose status segment is left here after it ended without removing it (killed
    /// or crashed); 0 for none.
    std::int64_t endedUncleanly = 0;
    /// The server of another folder that the folder's status segment names: their key files
    /// give the same key (ftok keeps 16 bits of the inode), so no server here could publish.
    /// Its pid and folder; 0 and "" for none.
    std::int64_t collidingPid = 0;
    std::string collidingFolder;
    /// A status segment under the folder's key that no server of this folder made: it belongs
    /// to another user than the key file's owner, or /proc shows its maker is no RTD server.
    /// Made under the same key by someone else (by chance or on purpose), it keeps the folder's
    /// server from publishing. Its owner and maker; none for none.
    struct ForeignSegment {
        uid_t owner = 0;
        std::int64_t maker = 0;
    };
    std::optional<ForeignSegment> foreignSegment;
    /// The owner of the folder's key file, when it is a regular file.
    std::optional<uid_t> keyFileOwner;
    /// This process's user when the facts were read.
    uid_t me = 0;
    /// Whether the server (pid()) was stopped by a signal or a debugger: it answers nothing.
    bool stopped = false;
    /// The live process that held the status semaphore when the read found it not free.
    SemaphoreHolder holder;
    /// Whether the semaphore's last holder had ended, or it was never given a count: the
    /// module's next read gives the count back.
    bool holderEnded = false;
    /// The file the status semaphore is keyed by (it lies in the TMPDIR).
    std::string semaphoreKeyFile;
    /// Whether users other than the TMPDIR's owner may write in it (a 1777 /tmp): only then can
    /// another user's semaphore be theirs by right, keyed by a key file they made there.
    bool temporaryFolderShared = false;
    /// The names of the users these facts name: the owner, the servers', the semaphore's, this
    /// process's.
    std::map<uid_t, std::string> userNames;

    enum class State {
        running,     ///< the editor sees the folder's server
        unseen,      ///< a server process works there, but the editor cannot see it
        notRunning,  ///< no server process works there
    };
    State state() const;
    /// The server's pid: the one its status names, else the first server process working
    /// there; 0 for none.
    std::int64_t pid() const;
    /// The name of user `uid` as read with the facts (its number when it has none).
    std::string userOf(uid_t uid) const;
    /// The first of the folder's servers that runs as another user, or nullptr.
    const RTD::ServerProcess* anotherUsersServer() const;
    /// Whether the status semaphore was still taken after the look's wait by a process that
    /// lives and is none of the folder's servers: a server started now could not publish its
    /// status (it waits for the semaphore without a limit). One whose holder has ended is
    /// not: the module's next read gives its count back.
    bool semaphoreHeldElsewhere() const;
};

/// The longest a look waits for the status semaphore, as the module's own reads do.
constexpr std::chrono::milliseconds kLookWait = Build::kStatusSemaphoreWait;

/// Reads the facts of the working folder, `program` being the RTD server program, waiting at
/// most `semaphoreWait` for the status semaphore (kLookWait, or less when a --wait ends sooner).
/// With `known`, those are the folder's servers (and every server), and /proc is not scanned:
/// a start watching the server it launched reads only the status, whatever the machine's
/// process count.
FolderFacts readFolderFacts(const std::string& program, std::chrono::milliseconds semaphoreWait,
                            const std::vector<RTD::ServerProcess>* known = nullptr);

/// What /proc shows of one RTD server process to any user: its owner, start and arguments
/// are readable even when its program and folder are not (another user's).
struct ProcessFacts {
    RTD::ServerProcess process;
    /// argv[0] first; none when it cannot be read (the process has ended).
    std::vector<std::string> commandLine;
    /// Seconds since the epoch; 0 when it cannot be read.
    double started = 0;
    /// Its user's name.
    std::string user;
    /// What its command line asks it to listen on (--host, --port): "localhost", 1234; "" and
    /// none for what it does not give.
    std::string host;
    std::optional<std::uint16_t> port;
    /// Stopped by a signal or a debugger: it answers nothing until it gets SIGCONT.
    bool stopped = false;
};

/// Reads what /proc shows of `process`.
ProcessFacts readProcessFacts(const RTD::ServerProcess& process);

/// One setting a server was started with that the settings file now gives otherwise:
///   {"listenPort", "1234", "1240"}; `startedWith` is none when its flag was not given.
struct SettingChange {
    std::string key;
    std::optional<std::string> startedWith;
    std::string now;
};

/// The settings a server's command line was given (the server flags of kSettingKeys) against
/// `now`, each in the text the server gets ("1234", "localhost", "1" for true); none when they
/// agree.
std::vector<SettingChange> settingChanges(const std::vector<std::string>& commandLine,
                                          const RTD::OrvoRTDSettings& now);

}  // namespace RtdCtl
}  // namespace Orvo
