// Where a server the tool starts writes: OrvoRTDServer.out in the working folder, opened by the
// log's rules (this user's own single-named regular file, never followed through a link, never
// waited on as a FIFO) and rolled to OrvoRTDServer.1.out at a start that finds it past
// 1,000,000 bytes. A server whose output has nowhere safe to go gets /dev/null:
//   ServerOutput output = openServerOutput();  // output.fd, or output.refusal says why not
#pragma once

#include "rtd/logging/record_format.h"
#include "rtd/system/descriptors.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// A file past this size is rolled at the next start: the module's log's size.
constexpr off_t kServerOutputRollSize = RTD::log::kMaxFileSize;

struct ServerOutput {
    /// Open for reading and appending; empty when the server gets /dev/null.
    RTD::UniqueFd fd;
    /// The file's absolute name.
    std::string path;
    /// Where this start's output begins in it.
    off_t start = 0;
    /// Why the file is not used: "it is a FIFO, not a regular file".
    std::string refusal;
    /// Why it was not rolled, when it should have been (it grows on).
    std::string rollFailure;
};

/// Opens (or makes) the working folder's OrvoRTDServer.out for a server about to start, rolled
/// first when it is past kServerOutputRollSize.
ServerOutput openServerOutput();

/// How many of its last lines of output the tool shows of a server whose start failed.
constexpr std::size_t kOutputLines = 10;

/// The last `n` lines written since `output.start`, oldest first, without their line ends, read
/// from the end as log --server -n reads them (LinesBackward); none without a file.
std::vector<std::string> lastLinesSinceStart(const ServerOutput& output, std::size_t n);

/// What the tool saw of its last start in a folder, kept beside the server's output in
/// OrvoRTDServer.last (this user's own file, made as the output is) so that a later status can
/// tell a failure after the fact, as systemctl status does.
struct StartOutcome {
    /// Seconds since the epoch.
    double time = 0;
    std::int64_t pid = 0;
    /// "published", "launched" (--no-wait), "not_published" (in time), "ended" (before it
    /// published).
    std::string outcome;
    /// For "ended": its exit status, or the signal that ended it ("SIGSEGV").
    std::optional<int> exitStatus;
    std::string signal;
    /// Where that start's output begins in OrvoRTDServer.out.
    off_t outputStart = 0;
};

/// The file's name in the working folder.
constexpr const char* kLastStartFile = "OrvoRTDServer.last";

/// Keeps `outcome` in the working folder's kLastStartFile: "" when done, else why not
/// ("it is a symbolic link, not a regular file").
std::string recordStart(const StartOutcome& outcome);
/// The outcome kept there, read only; none when there is none, when it is not this user's own
/// file with one name, or when it is unreadable: over 4 KiB, or a field missing, of another
/// type or out of its range ("time":"x", "time":1e300).
std::optional<StartOutcome> lastStart();
/// The servers the tool itself stopped in the folder, kept in kLastStartFile beside the last
/// start's outcome (a later start replaces both), so that a later status tells a server the
/// tool killed from one that crashed.
struct ToolStop {
    /// Seconds since the epoch.
    double time = 0;
    /// Each server that ended, and the signal it was sent last: {731, "SIGKILL"}.
    std::vector<std::pair<std::int64_t, std::string>> ended;
};

/// Keeps `stop` in the working folder's kLastStartFile, beside the start kept there: "" when
/// done, else why not.
std::string recordStop(const ToolStop& stop);
/// The stop kept there, read only; none when there is none, or it is not this user's own.
std::optional<ToolStop> lastStop();

/// "pid 731 ended with exit status 3 before it published its status".
std::string describe(const StartOutcome& outcome);

/// The last `n` lines of the working folder's OrvoRTDServer.out written since `from`, read from
/// its end within a bound, oldest first; none when it is not this user's own file.
std::vector<std::string> lastOutputLines(off_t from, std::size_t n);

}  // namespace RtdCtl
}  // namespace Orvo
