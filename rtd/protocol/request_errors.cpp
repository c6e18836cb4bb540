/*
 * Maps each RequestError alternative to its message and a message back to its alternative. Both
 * directions share one constant for each fixed text or prefix, so they use the same words.
 * errorText visits the variant with Words. parseRequestError first tries the texts that must match
 * whole, then the prefixes, whose remainder becomes the payload.
 */
#include "rtd/protocol/request_errors.h"

namespace Orvo {
namespace RTD {
namespace protocol {
namespace {

constexpr std::string_view kRequestDataNull = "Request data is null";
constexpr std::string_view kMethodOrArgsMissing = "Request ont contains param 'method' or 'args'";
constexpr std::string_view kUnknownMethod = "Unknown input JSON method: ";
constexpr std::string_view kJsonException = "JSON Exception: ";
constexpr std::string_view kException = "Exception: ";
constexpr std::string_view kUnknownException = "Unknown exception";

// There is one overload per alternative, so std::visit fails to compile if an alternative is added
// to RequestError without its words here.
struct Words {
    std::string operator()(const RequestDataNull&) const { return std::string(kRequestDataNull); }
    std::string operator()(const MethodOrArgsMissing&) const {
        return std::string(kMethodOrArgsMissing);
    }
    std::string operator()(const UnknownMethod& e) const {
        return std::string(kUnknownMethod) + e.name;
    }
    std::string operator()(const JsonException& e) const {
        return std::string(kJsonException) + e.what;
    }
    std::string operator()(const Exception& e) const { return std::string(kException) + e.what; }
    std::string operator()(const UnknownException&) const { return std::string(kUnknownException); }
};

// substr clamps its count to the text's length, so a text shorter than head just compares unequal
// and never throws.
bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

}  // namespace

std::string errorText(const RequestError& error) {
    return std::visit(Words{}, error);
}

std::optional<RequestError> parseRequestError(std::string_view message) {
    if (message == kRequestDataNull) {
        return RequestDataNull{};
    }
    if (message == kMethodOrArgsMissing) {
        return MethodOrArgsMissing{};
    }
    if (message == kUnknownException) {
        return UnknownException{};
    }
    // Whatever follows the prefix is the name, possibly empty: "Unknown input JSON method: " gives
    // UnknownMethod{""}.
    if (startsWith(message, kUnknownMethod)) {
        return UnknownMethod{std::string(message.substr(kUnknownMethod.size()))};
    }
    if (startsWith(message, kJsonException)) {
        return JsonException{std::string(message.substr(kJsonException.size()))};
    }
    // A JsonException text starts with "JSON", not "Exception: ", so the two prefixes never both
    // match and their order does not change the result.
    if (startsWith(message, kException)) {
        return Exception{std::string(message.substr(kException.size()))};
    }
    return std::nullopt;
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
