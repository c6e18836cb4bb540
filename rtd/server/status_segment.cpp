#include "rtd/server/status_segment.h"

#include "rtd/server/status_block.h"

#include <QtEndian>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

namespace Orvo {
namespace RTD {
namespace {

quint64 word(const void* block, int index) {
    return qFromLittleEndian<quint64>(static_cast<const uchar*>(block) +
                                      statusBlock::kWordSize * index);
}

}  // namespace

int findStatusSegment(const std::string& keyFile) {
    // Qt keys a native-key segment exactly so.
    const key_t key = ::ftok(keyFile.c_str(), 'Q');
    return key == -1 ? -1 : ::shmget(key, 0, 0);
}

SegmentContent readStatusSegment(int id) {
    SegmentContent content;
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) {
        return content;
    }
    void* block = ::shmat(id, nullptr, SHM_RDONLY);
    if (block == reinterpret_cast<void*>(-1)) {
        return content;
    }
    // A child the host forks while the block is read would otherwise inherit the attachment
    // and keep the segment (and a block naming an ended server) alive for as long as it lives.
    ::madvise(block, info.shm_segsz, MADV_DONTFORK);
    content.attached = true;
    if (info.shm_segsz >= static_cast<size_t>(statusBlock::kSize)) {
        content.wholeBlock = true;
        content.address = static_cast<quint32>(word(block, statusBlock::kAddressWord));
        content.port = static_cast<quint16>(word(block, statusBlock::kPortWord));
        content.pid = static_cast<qint64>(word(block, statusBlock::kPidWord));
    }
    ::shmdt(block);
    return content;
}

}  // namespace RTD
}  // namespace Orvo
