// The status block the RTD server publishes in shared memory, and how the module reads it.
#pragma once

#include "../request/method_result.h"

#include <QHostAddress>

#include <string>

namespace Orvo {
namespace RTD {

/// Native key of the server's status segment (a key file in the shared working directory).
constexpr const char* kStatusSegmentName = "d2e0bf41-25e6-4dc4-8600-96d648d2c40f";
/// Name of the system semaphore every status read and the server serialise on.
constexpr const char* kStatusSemaphoreName = "01f11aa1-f4cf-41e2-b0fc-b09eca96a47f";

/// Reads the block under the status semaphore. `running` is true when the segment could be
/// attached; host and port are written only when a whole block (24 bytes) was read, so callers
/// set them to a null address and 0 first. Releases a block left by a dead server.
MethodResult readServerStatus(bool& running, QHostAddress& host, quint16& port, qint64& pid);

/// {"host":"127.0.0.1","pid":731,"port":443,"running":true}
std::string serverStatusText(bool running, const QHostAddress& host, quint16 port, qint64 pid);

}  // namespace RTD
}  // namespace Orvo
