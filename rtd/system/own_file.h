// Files in folders others may write to (a shared working folder): opened without following a
// link or waiting on a FIFO (fs.protected_fifos is 0 on Debian), then judged on the descriptor,
// so that nothing can be swapped in between the check and the use:
//   OwnFile log = openOwnFile("OrvoRTD.log", O_WRONLY | O_APPEND | O_CREAT, 0644, ::geteuid());
//   if (log.verdict == FileVerdict::ours) write(log.fd.get(), ...);
#pragma once

#include "rtd/system/descriptors.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace RTD {

/// What a name turned out to be, in the order it is checked.
enum class FileVerdict {
    ours,        // `user`'s own regular file under this one name
    missing,     // nothing of that name (and none made)
    link,        // a symbolic link, never followed
    hardLinked,  // a file with other names too, which could be another folder's file
    foreign,     // another user's regular file
    notRegular,  // a FIFO, folder, device or socket
    unusable,    // it cannot be opened or looked at for another reason (see `error`)
};

/// A file as openOwnFile found it.
struct OwnFile {
    /// Open for a regular file (ours, hardLinked, foreign); a caller uses it only for the
    /// verdicts it accepts, and it closes with the OwnFile otherwise.
    UniqueFd fd;
    FileVerdict verdict = FileVerdict::missing;
    /// fstat of the descriptor. For a link, or a socket (which cannot be opened), only the
    /// type bits of st_mode are set.
    struct stat info {};
    /// What kept it from opening (missing, link, unusable), or from being looked at.
    int error = 0;
};

/// Opens `path` with `flags` | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY (and close-on-exec, above the
/// standard streams, as openOwn does) and judges the descriptor against `user`.
OwnFile openOwnFile(const char* path, int flags, mode_t mode, uid_t user);

/// What a file of that mode is, when it is not a regular one:
///   notARegularFile(S_IFIFO) == "a FIFO, not a regular file"
std::string notARegularFile(mode_t mode);

/// The user's name, or the number when the user has none: "nobody", "1001".
std::string userName(uid_t uid);

/// Why a file that is not `ours` is not used, `owner` naming its owner for `foreign`:
///   "it is a symbolic link, not a regular file", "it belongs to user nobody",
///   "it has other names (2 links)", "Permission denied"
std::string whyNotOurs(const OwnFile& file, const std::string& owner);

/// A small file read whole from its descriptor, or why not.
struct WholeFile {
    enum class Result { read, tooLarge, failed };
    Result result = Result::read;
    std::string text;
    /// tooLarge: its size, as fstat gave it or as far as it was read.
    std::uint64_t size = 0;
    /// failed: the read's errno.
    int error = 0;
};

/// Reads a regular file from its start to its end, bounded before it reads: a file that fstat
/// says is over `limit` bytes (a sparse file costs nothing to make, its size to read), or that
/// grows past it while read, is tooLarge and kept no further than `limit` + 1 bytes.
WholeFile readWholeFile(int fd, std::size_t limit);

/// Why a file over a limit is not read:
///   tooLargeText(3221225472, 262144) == "it is 3221225472 bytes, over the limit of 262144"
std::string tooLargeText(std::uint64_t size, std::size_t limit);

/// What rollFiles did.
struct Roll {
    /// The current name made anew; empty when the roll stopped.
    UniqueFd fd;
    /// Every file moved up a name: a failure came at the new file.
    bool moved = false;
    /// Why it stopped, and the error: "OrvoRTD.1.log cannot be renamed to OrvoRTD.2.log".
    std::string failure;
    int error = 0;
};

/// Rolls the files `names` (oldest first, the current one last) one name up, the oldest
/// replaced and missing ones passed by, then makes the current name afresh with `flags` |
/// O_CREAT | O_EXCL: a name someone put there meanwhile is not taken over. A rename that fails
/// (another user's file in a sticky folder) stops the roll there; the files moved so far keep
/// their new names.
///   rollFiles({"OrvoRTD.2.log", "OrvoRTD.1.log", "OrvoRTD.log"}, O_WRONLY | O_APPEND, 0644)
Roll rollFiles(const std::vector<std::string>& names, int flags, mode_t mode);

}  // namespace RTD
}  // namespace Orvo
