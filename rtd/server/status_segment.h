// The status segment as System V shows it, read without Qt's QSharedMemory, whose detach
// deletes the segment's key file (and a key file deleted under a server that is creating its
// segment loses that server: ftok() of a new file gives a new key).
#pragma once

#include <QtGlobal>

#include <string>

namespace Orvo {
namespace RTD {

/// What one look at the segment found.
struct SegmentContent {
    bool attached = false;
    /// False when the segment is shorter than the block: the words below are then 0.
    bool wholeBlock = false;
    quint32 address = 0;
    quint16 port = 0;
    qint64 pid = 0;
};

/// The id of the segment whose native key (Qt's key file, relative to the working folder) is
/// `keyFile`, or -1 when there is no key file or no segment.
int findStatusSegment(const std::string& keyFile);

/// Attaches segment `id` read-only, copies the block out and detaches. Removes nothing.
SegmentContent readStatusSegment(int id);

}  // namespace RTD
}  // namespace Orvo
