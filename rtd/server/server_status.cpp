/*
 * Converts a status-segment read into a ServerStatus and serialises it as JSON. peekServerStatus
 * locates the segment through the key file in a given folder and reads it.
 */
#include "rtd/server/server_status.h"

#include "rtd/server/status_block.h"
#include "rtd/server/status_segment.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {

ServerStatus statusOf(const SegmentContent& content) {
    ServerStatus status;
    status.running = content.attached;
    if (content.wholeBlock) {
        // The QHostAddress is built from the block's 32-bit IPv4 word as a host-order number.
        status.host = QHostAddress(content.address);
        status.port = content.port;
        status.pid = content.pid;
    }
    return status;
}

ServerStatus peekServerStatus(const std::string& folder) {
    return statusOf(readStatusSegment(findStatusSegment(folder + "/" + statusBlock::kSegmentName)));
}

std::string ServerStatus::toJson() const {
    return nlohmann::json{
        {"running", running}, {"host", host.toString().toStdString()}, {"port", port}, {"pid", pid}}
        .dump();
}

}  // namespace RTD
}  // namespace Orvo
