// Starting a program that outlives the host, from a host with many threads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Orvo {
namespace RTD {

struct Launch {
    /// 0 once the program runs, or the error number of the pipe, fork or exec that failed
    /// (ECHILD when the child between us and the program ended without a word).
    int error = 0;
    /// The program's process id, once it runs.
    pid_t pid = 0;
};

/// Starts `program` with `arguments` (argv[1..]) detached from this process: in a session of
/// its own and not our child, in our working folder, with our environment and standard
/// streams (/dev/null for one we have closed), no other descriptor of ours, every signal at
/// its default disposition but SIGPIPE (ignored), and none blocked:
///   launchDetached("/bin/true", {}).error == 0;  launchDetached("/etc", {}).error == EACCES
Launch launchDetached(const std::string& program, const std::vector<std::string>& arguments);

/// Whether `pid` is a program this process launched (one of the last few dozen). A host that
/// reaps orphans (a subreaper) becomes such a program's parent; its other children are its
/// own. Async-signal-safe.
bool launchedHere(pid_t pid);

}  // namespace RTD
}  // namespace Orvo
