// What the RTD server and the module share to publish and read the server's status. The
// server keeps a shared-memory segment attached while it runs; its first 24 bytes are three
// little-endian 64-bit words, written and read under the status semaphore:
//   word 0: IPv4 address (low 32 bits)   word 1: port (low 16 bits)   word 2: process id
#pragma once

namespace Orvo {
namespace RTD {
namespace statusBlock {

/// Native key of the segment: a key file of that name in the shared working folder.
constexpr const char* kSegmentName = "d2e0bf41-25e6-4dc4-8600-96d648d2c40f";
/// Name of the system semaphore every status read and the server serialise on.
constexpr const char* kSemaphoreName = "01f11aa1-f4cf-41e2-b0fc-b09eca96a47f";
/// The key file the server's Qt keys that semaphore by, in the temporary folder: "qipc_systemsem_",
/// the name's letters, and the SHA-1 of the name in hex.
constexpr const char* kSemaphoreKeyFile =
    "qipc_systemsem_faafcfebfcbecaafdd574164a32c86d8d76b455231939f9cf3acb6a2";
/// The project id Qt gives ftok() for both keys.
constexpr int kKeyProject = 'Q';

constexpr int kWordSize = 8;
constexpr int kAddressWord = 0;
constexpr int kPortWord = 1;
constexpr int kPidWord = 2;
/// A shorter segment means a running server whose block is not read.
constexpr int kSize = 3 * kWordSize;

}  // namespace statusBlock
}  // namespace RTD
}  // namespace Orvo
