// Arbitrary bytes as the content of the status segment a running server keeps: the info
// method must answer running, with the address, port and process id decoded from the first
// 24 bytes (none from a shorter segment), whatever the bytes.
#include "rtd/protocol/methods.h"
#include "rtd/protocol/reply.h"
#include "rtd/server/status_block.h"
#include "tests/support/scratch_home.h"

#include <QHostAddress>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" bool executeJsonRequest(const std::string& request, std::string& result);

namespace {

namespace block = Orvo::RTD::statusBlock;
using nlohmann::json;
using Orvo::RTD::protocol::Method;
using Orvo::RTD::protocol::requestText;

// Stops the run with the input's story.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

quint64 word(const uint8_t* data, int index) {
    return qFromLittleEndian<quint64>(data + block::kWordSize * index);
}

// What the reply must say of a segment holding `data`.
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo_test::useScratchHome(R"({"logLevel":"none"})");
    std::ofstream(block::kSegmentName).flush();  // the key file a server's Qt would make
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The segment of a server that runs: this process stays attached while the module reads.
    const key_t key = ::ftok(block::kSegmentName, 'Q');
    const int id = ::shmget(key, size == 0 ? 1 : size, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0) {
        fail("shmget failed");
    }
    void* segment = ::shmat(id, nullptr, 0);
    if (segment == reinterpret_cast<void*>(-1)) {
        fail("shmat failed");
    }
    std::memcpy(segment, data, size);

    std::string reply;
    executeJsonRequest(requestText(Method::serverInfo), reply);
    ::shmdt(segment);
    ::shmctl(id, IPC_RMID, nullptr);

    if (!Orvo::RTD::protocol::parseReply(reply)) {
        fail("malformed reply: " + reply);
    }
    const json status = json::parse(json::parse(reply)["data"].get<std::string>());
    if (status != expected(data, size)) {
        fail("reply " + reply + " for " + std::to_string(size) + " bytes, expected " +
             expected(data, size).dump());
    }
    return 0;
}
