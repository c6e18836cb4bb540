// The server status that the info and start methods answer with, as compact JSON text inside
// the reply's "data":
//   {"host":"127.0.0.1","pid":731,"port":443,"running":true}
//   {"host":"","pid":0,"port":0,"running":false}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace protocol {

struct ServerStatus {
    bool running = false;
    /// The IPv4 address the server listens on, 127.0.0.1 as 0x7f000001; none unless its status
    /// block was read whole ("host" is then "").
    std::optional<std::uint32_t> address;
    std::uint16_t port = 0;
    std::int64_t pid = 0;

    bool operator==(const ServerStatus& other) const {
        return running == other.running && address == other.address && port == other.port &&
               pid == other.pid;
    }
    bool operator!=(const ServerStatus& other) const { return !(*this == other); }
};

/// Dotted decimal, first octet from the most significant byte: 0x7f000001 => "127.0.0.1".
std::string ipv4Text(std::uint32_t address);

/// The status as the reply's "data" carries it.
std::string statusText(const ServerStatus& status);

/// The status a reply's "data" holds, or nullopt when it is no such object.
std::optional<ServerStatus> parseStatus(std::string_view text);

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
