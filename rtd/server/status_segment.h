// The status segment as System V shows it, read without Qt's QSharedMemory, whose detach
// deletes the segment's key file (and a key file deleted under a server that is creating its
// segment loses that server: ftok() of a new file gives a new key).
#pragma once

#include "rtd/protocol/status.h"
#include "rtd/system/own_file.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Orvo {
namespace RTD {

/// What the segment's key file in a working folder turned out to be: only `ours` gives a key.
using KeyFileVerdict = FileVerdict;

/// What the check of a key file found.
struct KeyFileCheck {
    KeyFileVerdict verdict = KeyFileVerdict::missing;
    /// Its owner (foreign), or the error number that kept it from opening (link, unusable).
    unsigned owner = 0;
    int error = 0;
    /// ftok(file, 'Q') as Qt computes it, from the descriptor's device and inode; -1 unless ours.
    key_t key = -1;
};

/// The key file, opened by openOwnFile, so that nothing can swap it between the check and the
/// key. The descriptor stays open only for ours.
struct KeyFile {
    KeyFileCheck check;
    UniqueFd fd;
};

/// Opens the key file `name` in `folder` ("" for the working folder) and checks that it is
/// `user`'s own regular file with one link. With `create`, a missing one is made first
/// (O_CREAT | O_EXCL, mode 0640, as the server's Qt makes it).
KeyFile openKeyFile(const std::string& folder, const char* name, uid_t user, bool create = false);

/// What is wrong with a key file that is not `ours`:
///   "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is a symbolic link"
std::string describe(const KeyFileCheck& file);

/// What one look at the segment found.
struct SegmentContent {
    bool attached = false;
    /// False when the segment is shorter than the block: the words below are then 0.
    bool wholeBlock = false;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::int64_t pid = 0;
};

/// The id of the segment with `key`, or -1.
int findStatusSegment(key_t key);

/// Attaches segment `id` read-only, copies the block out and detaches. Removes nothing.
SegmentContent readStatusSegment(int id);

/// The same for a segment whose size the caller already knows (from its IPC_STAT).
SegmentContent readStatusSegment(int id, std::size_t size);

/// What a look at the status segment found: running when it was attached, the words only
/// from a whole block.
protocol::ServerStatus statusOf(const SegmentContent& content);

}  // namespace RTD
}  // namespace Orvo
