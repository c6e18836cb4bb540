#include "rtd/server/status_segment.h"

#include "rtd/server/status_block.h"

#include <endian.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstring>

namespace Orvo {
namespace RTD {
namespace {

std::uint64_t word(const void* block, int index) {
    std::uint64_t little = 0;
    std::memcpy(&little, static_cast<const char*>(block) + statusBlock::kWordSize * index,
                sizeof little);
    return le64toh(little);
}

}  // namespace

int findStatusSegment(const std::string& keyFile) {
    // Qt keys a native-key segment exactly so.
    const key_t key = ::ftok(keyFile.c_str(), statusBlock::kKeyProject);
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
        content.address = static_cast<std::uint32_t>(word(block, statusBlock::kAddressWord));
        content.port = static_cast<std::uint16_t>(word(block, statusBlock::kPortWord));
        content.pid = static_cast<std::int64_t>(word(block, statusBlock::kPidWord));
    }
    ::shmdt(block);
    return content;
}

protocol::ServerStatus statusOf(const SegmentContent& content) {
    protocol::ServerStatus status;
    status.running = content.attached;
    if (content.wholeBlock) {
        status.address = content.address;
        status.port = content.port;
        status.pid = content.pid;
    }
    return status;
}

protocol::ServerStatus peekServerStatus(const std::string& folder) {
    return statusOf(readStatusSegment(findStatusSegment(folder + "/" + statusBlock::kSegmentName)));
}

}  // namespace RTD
}  // namespace Orvo
