// Arbitrary bytes as the content of the status segment a running server keeps: the read must
// find it attached, with the address, port and process id decoded from the first 24 bytes (none
// from a shorter segment) as Qt reads them, whatever the bytes; and the status text the info
// method answers with must read back as the same status.
#include "rtd/protocol/status.h"
#include "rtd/server/status_block.h"
#include "rtd/server/status_segment.h"

#include <QHostAddress>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace block = Orvo::RTD::statusBlock;
using nlohmann::json;

// Stops the run with the input's story.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

quint64 word(const uint8_t* data, int index) {
    return qFromLittleEndian<quint64>(data + block::kWordSize * index);
}

// What the status text must say of a segment holding `data`.
json expected(const uint8_t* data, size_t size) {
    if (size < static_cast<size_t>(block::kSize)) {
        return {{"host", ""}, {"pid", 0}, {"port", 0}, {"running", true}};
    }
    const QHostAddress host(static_cast<quint32>(word(data, block::kAddressWord)));
    return {{"host", host.toString().toStdString()},
            {"pid", static_cast<qint64>(word(data, block::kPidWord))},
            {"port", static_cast<quint16>(word(data, block::kPortWord))},
            {"running", true}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private segment: the read itself does not care how it was found.
    const int id = ::shmget(IPC_PRIVATE, size == 0 ? 1 : size, IPC_CREAT | 0600);
    if (id < 0) {
        fail("shmget failed");
    }
    void* segment = ::shmat(id, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        fail("shmat failed");
    }
    std::memcpy(segment, data, size);
    const Orvo::RTD::SegmentContent content = Orvo::RTD::readStatusSegment(id);
    ::shmdt(segment);
    ::shmctl(id, IPC_RMID, nullptr);

    const Orvo::RTD::protocol::ServerStatus status = Orvo::RTD::statusOf(content);
    const std::string text = Orvo::RTD::protocol::statusText(status);
    if (json::parse(text) != expected(data, size)) {
        fail("status " + text + " for " + std::to_string(size) + " bytes, expected " +
             expected(data, size).dump());
    }
    if (Orvo::RTD::protocol::parseStatus(text) != status) {
        fail("status " + text + " does not read back as itself");
    }
    return 0;
}
