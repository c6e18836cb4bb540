// The status segment as System V shows it, read without Qt's QSharedMemory, whose detach
// deletes the segment's key file (and a key file deleted under a server that is creating its
// segment loses that server: ftok() of a new file gives a new key).
#pragma once

#include "rtd/protocol/status.h"

#include <cstdint>
#include <string>

namespace Orvo {
namespace RTD {

/// What one look at the segment found.
struct SegmentContent {
    bool attached = false;
    /// False when the segment is shorter than the block: the words below are then 0.
    bool wholeBlock = false;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::int64_t pid = 0;
};

/// The id of the segment whose native key (Qt's key file, relative to the working folder) is
/// `keyFile`, or -1 when there is no key file or no segment.
int findStatusSegment(const std::string& keyFile);

/// Attaches segment `id` read-only, copies the block out and detaches. Removes nothing.
SegmentContent readStatusSegment(int id);

/// What a look at the status segment found: running when it was attached, the words only
/// from a whole block.
protocol::ServerStatus statusOf(const SegmentContent& content);

/// The status published in `folder`, read without the status semaphore and without releasing
/// anything: a look at another folder's server that changes nothing there.
protocol::ServerStatus peekServerStatus(const std::string& folder);

}  // namespace RTD
}  // namespace Orvo
