#include "rtd/request/reply.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {
namespace {

using nlohmann::json;

// Compact, members in byte order, UTF-8 as is. Bytes that are not UTF-8 (a parse error can
// quote them from the request) become U+FFFD instead of failing the reply.
std::string serialise(json data, json error) {
    return json{{"data", std::move(data)}, {"error", std::move(error)}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string successReply(const std::string& data) {
    return serialise(data, nullptr);
}

std::string methodErrorReply(const std::string& message) {
    return serialise(nullptr, message);
}

std::string requestErrorReply(const std::string& message) {
    return serialise(nullptr, json::array({message}));
}

std::string replyFor(const MethodResult& result) {
    return result.ok ? successReply(result.text) : methodErrorReply(result.text);
}

}  // namespace RTD
}  // namespace Orvo
