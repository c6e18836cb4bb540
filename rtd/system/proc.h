// What /proc shows of the processes on this machine: which run a program, where, as whom.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RTD {

/// A folder as the file system knows it: the same whichever path (a link, a bind mount, another
/// mount namespace's) reaches it, and still itself when deleted or named beyond PATH_MAX.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FolderId& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FolderId& other) const { return !(*this == other); }
};

/// The folder `path` names ("." for the working folder), from stat(2); nullopt when it cannot be
/// read or is no folder.
std::optional<FolderId> folderIdAt(const std::string& path);

/// The working folder of `pid`, from stat(2) of /proc/PID/cwd, which reaches it however long its
/// path and after it was deleted; nullopt when it cannot be read (another user's process, or
/// one that has ended).
std::optional<FolderId> workingFolderIdOf(pid_t pid);

struct ServerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    /// Its working folder's path, for showing and for looking at its files; "" when it cannot
    /// be named (see workingFolderOf).
    std::string workingFolder;
    /// Its working folder, where its status segment's key file is: what tells which folder's
    /// server it is. None when it cannot be read.
    std::optional<FolderId> folder;
    /// False for a process found by its command line only: another user's, whose program
    /// (and folder) this one may not read.
    bool programKnown = true;
};

/// Which processes a search counts as the server's.
enum class ProgramMatch {
    /// Those whose /proc/PID/exe is the program: what the module counts.
    executable,
    /// Also those this one may not inspect whose command line starts with the program (anyone
    /// can start a process so named): what an administrator's listing shows.
    orCommandLine,
};

/// The path of `entry` in `pid`'s folder of /proc; "" names the folder itself:
///   procPath(42, "exe") == "/proc/42/exe"
std::string procPath(pid_t pid, const char* entry = "");

/// Whether `pid` has ended: no process has that id any more (a zombie has not ended). One that
/// is not ours to signal still lives.
bool processEnded(pid_t pid);
/// Whether `pid` has exited: ended, or a zombie, of which only its parent's wait is left (its
/// semaphore adjustments and attachments are given back). False for an id no process can have.
bool processExited(std::int64_t pid);

/// The executable `pid` runs, as /proc/PID/exe names it (a replaced file's " (deleted)" cut
/// off); "" with `error` set to ESRCH (no such process, or a zombie) or EACCES when it cannot
/// be read.
std::string executableOf(pid_t pid, int& error);

/// Whether `executable` is `program`, once both are resolved:
///   isProgram("/opt/x/OrvoRTDServer", "/opt/x/../x/OrvoRTDServer") == true
bool isProgram(const std::string& executable, const std::string& program);

/// Every process whose executable is `program`, in pid order; processes this one may not
/// inspect are left out unless `match` asks for them.
std::vector<ServerProcess> findServerProcesses(const std::string& program,
                                               ProgramMatch match = ProgramMatch::executable);

/// The arguments `pid` was started with, argv[0] first, as /proc/PID/cmdline holds them.
std::vector<std::string> commandLineOf(pid_t pid);

/// What /proc/PID/stat says of a process.
struct ProcessStat {
    char state = 0;
    pid_t parent = 0;
    /// Clock ticks after the boot.
    unsigned long long startTicks = 0;
};

/// /proc/PID/stat of `pid`, or nullopt when there is no such process.
std::optional<ProcessStat> statOf(pid_t pid);

/// The fields of a /proc/PID/stat line, whose program name may hold blanks and brackets; nullopt
/// when it is not such a line:
///   parseStat("42 (a) b) S 1 ...") has state 'S' and parent 1
std::optional<ProcessStat> parseStat(const std::string& line);

/// When `pid` started, in seconds since the epoch (from /proc/PID/stat and the boot time);
/// 0 when that cannot be read.
double startTimeOf(pid_t pid);

/// Those of them whose working folder is `folder` (none when it is nullopt): the servers of
/// that folder, whether or not they have published their status yet.
std::vector<ServerProcess> findServerProcessesIn(const std::string& program,
                                                 const std::optional<FolderId>& folder);

/// The path of `pid`'s working folder as /proc/PID/cwd names it; "" when it cannot be read, when
/// the folder was deleted, or when its path is too long to be named:
///   workingFolderOf(::getpid()) == "/home/anna/Documents"
std::string workingFolderOf(pid_t pid);

/// The same for showing: a folder that cannot be named reads "(deleted)" or "(path too long)".
std::string workingFolderNameOf(pid_t pid);

/// The user `pid` runs as (its effective user), or -1 when there is no such process.
long long ownerOfProcess(pid_t pid);

/// Whether `pid` lives but /proc keeps it from this process (mounted with hidepid): its folder
/// is missing or its command line closed, yet the process is there to signal or refuse a signal.
bool processHidden(pid_t pid);

/// Whether /proc hides other users' processes from this one: mounted with hidepid (1, 2,
/// noaccess, invisible, ptraceable), and this process neither root nor in its gid= group.
///   "proc /proc proc rw,hidepid=invisible" seen by an ordinary user => true
bool otherUsersProcessesHidden();

/// The same, from a line of /proc/self/mountinfo's "/proc" (its options after " - "), for an
/// ordinary user `groups` names the groups of: nullopt for a line that is no proc mount.
std::optional<bool> hidesOtherUsers(const std::string& mountLine, const std::vector<gid_t>& groups);

/// Whether `pid` is a living process (not a zombie) running `program` in `folder` (never when
/// `folder` is nullopt).
bool isServerIn(pid_t pid, const std::string& program, const std::optional<FolderId>& folder);

/// The same, and run by `user`: a server of that user's in that folder, the only kind whose
/// status the module believes, and the only kind it signals.
bool isServerOf(pid_t pid, const std::string& program, const std::optional<FolderId>& folder,
                uid_t user);

}  // namespace RTD
}  // namespace Orvo
