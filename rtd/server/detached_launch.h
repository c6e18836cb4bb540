// Starting a program that outlives the host, from a host with many threads.
#pragma once

#include <string>
#include <vector>

namespace Orvo {
namespace RTD {

/// Starts `program` with `arguments` (argv[1..]) detached from this process: in a session of
/// its own and not our child, in our working folder, with our environment and standard
/// streams (/dev/null for one we have closed), no other descriptor of ours, every signal at
/// its default disposition but SIGPIPE (ignored), and none blocked. Returns 0 once the program
/// runs, or the error number of the pipe, fork or exec that failed (ECHILD when the child
/// between us and the program ended without a word):
///   launchDetached("/bin/true", {}) == 0;  launchDetached("/etc", {}) == EACCES
int launchDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace RTD
}  // namespace Orvo
