/*
 * Converts a ServerStatus to the JSON text carried in a reply's data, and back. The address is
 * held in host order and written in dotted form. An absent address is written as an empty host,
 * and an empty host reads back as no address.
 */
#include "rtd/protocol/status.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

namespace Orvo {
namespace RTD {
namespace protocol {

using nlohmann::json;

std::string ipv4Text(std::uint32_t address) {
    // htonl gives the network byte order that inet_ntop reads: 0x7f000001 becomes bytes 7f 00 00
    // 01.
    const in_addr network{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &network, text, sizeof text);
    return text;
}

std::string statusText(const ServerStatus& status) {
    // nlohmann's json keeps object members sorted by key, so the text always reads host, pid,
    // port, running.
    return json{{"running", status.running},
                {"host", status.address ? ipv4Text(*status.address) : std::string()},
                {"port", status.port},
                {"pid", status.pid}}
        .dump();
}

std::optional<ServerStatus> parseStatus(std::string_view text) {
    const json data = json::parse(text.begin(), text.end(), nullptr, false);
    // The port must be an unsigned integer, so -1 or 443.5 is rejected, and the pid must be an
    // integer.
    if (!data.is_object() || !data.contains("running") || !data["running"].is_boolean() ||
        !data.contains("host") || !data["host"].is_string() || !data.contains("port") ||
        !data["port"].is_number_unsigned() || !data.contains("pid") ||
        !data["pid"].is_number_integer()) {
        return std::nullopt;
    }
    ServerStatus status;
    status.running = data["running"].get<bool>();
    const std::string host = data["host"].get<std::string>();
    if (!host.empty()) {
        in_addr network{};
        if (::inet_pton(AF_INET, host.c_str(), &network) != 1) {
            return std::nullopt;
        }
        status.address = ntohl(network.s_addr);
    }
    // The range is checked on the 64-bit value before narrowing, since get<std::uint16_t> would
    // turn 65536 into 0.
    if (data["port"].get<std::uint64_t>() > UINT16_MAX) {
        return std::nullopt;
    }
    status.port = data["port"].get<std::uint16_t>();
    status.pid = data["pid"].get<std::int64_t>();
    return status;
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
