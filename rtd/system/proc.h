// What /proc shows of the processes on this machine: which run a program, where, as whom.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RTD {

struct ServerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    /// Its working folder, where its status segment's key file is; "" when it cannot be read.
    std::string workingFolder;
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

/// When `pid` started, in seconds since the epoch (from /proc/PID/stat and the boot time);
/// 0 when that cannot be read.
double startTimeOf(pid_t pid);

/// Those of them whose working folder is `folder` (none when `folder` is ""): the servers of
/// that folder, whether or not they have published their status yet.
std::vector<ServerProcess> findServerProcessesIn(const std::string& program,
                                                 const std::string& folder);

/// The working folder of `pid` as /proc/PID/cwd names it, "" when it cannot be read:
///   workingFolderOf(::getpid()) == "/home/anna/Documents"
std::string workingFolderOf(pid_t pid);

/// The user `pid` runs as (the owner of /proc/PID), or -1 when there is no such process.
long long ownerOfProcess(pid_t pid);

/// Whether `pid` is a living process (not a zombie) running `program` in `folder`.
bool isServerIn(pid_t pid, const std::string& program, const std::string& folder);

/// The same, and run by `user`: a server of that user's in that folder, the only kind whose
/// status the module believes, and the only kind it signals.
bool isServerOf(pid_t pid, const std::string& program, const std::string& folder, uid_t user);

}  // namespace RTD
}  // namespace Orvo
