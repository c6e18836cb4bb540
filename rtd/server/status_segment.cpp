#include "rtd/server/status_segment.h"

#include "rtd/server/status_block.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Orvo {
namespace RTD {
namespace {

std::uint64_t word(const void* block, int index) {
    std::uint64_t little = 0;
    std::memcpy(&little, static_cast<const char*>(block) + statusBlock::kWordSize * index,
                sizeof little);
    return le64toh(little);
}

// ftok(): the project id, the low 8 bits of the device and the low 16 bits of the inode.
key_t keyOf(const struct stat& file) {
    return static_cast<key_t>((file.st_ino & 0xffff) | ((file.st_dev & 0xff) << 16) |
                              (static_cast<unsigned>(statusBlock::kKeyProject & 0xff) << 24));
}

}  // namespace

KeyFile openKeyFile(const std::string& folder, const char* name, uid_t user, bool create) {
    const std::string path = folder.empty() ? name : folder + "/" + name;
    OwnFile file;
    if (create) {
        file = openOwnFile(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0640, user);
    }
    if (!file.fd) {
        file = openOwnFile(path.c_str(), O_RDONLY, 0, user);
    }
    KeyFile opened;
    opened.check.verdict = file.verdict;
    opened.check.error = file.error;
    if (file.verdict == FileVerdict::foreign) {
        opened.check.owner = file.info.st_uid;
    } else if (file.verdict == FileVerdict::ours) {
        opened.check.key = keyOf(file.info);
        opened.fd = std::move(file.fd);
    }
    return opened;
}

// These words travel in start replies ("Failed to start <program>: the key file ... is a
// symbolic link") and warning records, as they are.
std::string describe(const KeyFileCheck& file) {
    const std::string name = std::string("the key file ") + statusBlock::kSegmentName;
    switch (file.verdict) {
        case KeyFileVerdict::link:
            return name + " is a symbolic link";
        case KeyFileVerdict::hardLinked:
            return name + " has other names too (hard links)";
        case KeyFileVerdict::foreign:
            return name + " belongs to user " + std::to_string(file.owner);
        case KeyFileVerdict::notRegular:
            return name + " is not a regular file";
        case KeyFileVerdict::unusable:
            return name + " cannot be opened (" + std::system_category().message(file.error) + ")";
        case KeyFileVerdict::missing:
            return name + " is missing";
        case KeyFileVerdict::ours:
            break;
    }
    return name + " is this user's own";
}

int findStatusSegment(key_t key) {
    return key == -1 ? -1 : ::shmget(key, 0, 0);
}

SegmentContent readStatusSegment(int id) {
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) {
        return {};
    }
    return readStatusSegment(id, info.shm_segsz);
}

SegmentContent readStatusSegment(int id, std::size_t size) {
    SegmentContent content;
    void* block = ::shmat(id, nullptr, SHM_RDONLY);
    if (block == reinterpret_cast<void*>(-1)) {
        return content;
    }
    // A child the host forks while the block is read would otherwise inherit the attachment
    // and keep the segment (and a block naming an ended server) alive for as long as it lives.
    ::madvise(block, size, MADV_DONTFORK);
    content.attached = true;
    if (size >= static_cast<size_t>(statusBlock::kSize)) {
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

}  // namespace RTD
}  // namespace Orvo
