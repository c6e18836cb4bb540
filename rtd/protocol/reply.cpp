/*
 * Converts a Reply to its JSON object and back. render places the text under "data" or "error"
 * according to the shape. parseReply accepts only objects whose two members match one of the three
 * layouts, so a reply whose text is valid UTF-8 parses back to an equal Reply.
 */
#include "rtd/protocol/reply.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {
namespace protocol {

using nlohmann::json;

std::string render(const Reply& reply) {
    // Both start as JSON null; only the member that the shape names is overwritten, so the other
    // always renders as null.
    json data = nullptr;
    json error = nullptr;
    switch (reply.shape) {
        case Reply::Shape::success:
            data = reply.text;
            break;
        case Reply::Shape::methodError:
            error = reply.text;
            break;
        case Reply::Shape::requestError:
            error = json::array({reply.text});
            break;
    }
    return json{{"data", std::move(data)}, {"error", std::move(error)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::optional<Reply> parseReply(std::string_view text) {
    // With false as its last argument, parse returns a discarded value instead of throwing on
    // malformed text, and that value is no object, so it is rejected below.
    const json reply = json::parse(text.begin(), text.end(), nullptr, false);
    // Checking size() != 2 turns away any extra member, for example
    // {"data":"x","error":null,"id":1}.
    if (!reply.is_object() || reply.size() != 2 || !reply.contains("data") ||
        !reply.contains("error")) {
        return std::nullopt;
    }
    const json& data = reply["data"];
    const json& error = reply["error"];
    if (data.is_string() && error.is_null()) {
        return Reply::success(data.get<std::string>());
    }
    if (data.is_null() && error.is_string()) {
        return Reply::methodError(error.get<std::string>());
    }
    // A request error is an array of exactly one string, so ["a","b"] or [1] falls through to
    // nullopt.
    if (data.is_null() && error.is_array() && error.size() == 1 && error[0].is_string()) {
        return Reply::requestError(error[0].get<std::string>());
    }
    return std::nullopt;
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
