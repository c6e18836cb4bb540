// What a request answers when it reaches no method, as values with their exact words both
// ways; a request error reply carries the text as its array's one element:
//   errorText(UnknownMethod{"x"}) == "Unknown input JSON method: x"
//   parseRequestError("Request data is null") holds RequestDataNull{}
// The words are what hosts have always received, misspelling included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Orvo {
namespace RTD {
namespace protocol {

/// "Request data is null": the request object was given no data but a length.
struct RequestDataNull {
    bool operator==(const RequestDataNull&) const { return true; }
};
/// "Request ont contains param 'method' or 'args'": the request is JSON, but no object with
/// both members.
struct MethodOrArgsMissing {
    bool operator==(const MethodOrArgsMissing&) const { return true; }
};
/// "Unknown input JSON method: <name>": "method" names none of the methods.
struct UnknownMethod {
    std::string name;
    bool operator==(const UnknownMethod& other) const { return name == other.name; }
};
/// "JSON Exception: <the parser's words>": the request is no JSON, or "method" is no string.
struct JsonException {
    std::string what;
    bool operator==(const JsonException& other) const { return what == other.what; }
};
/// "Exception: <what>": the request failed otherwise (it did not fit in memory).
struct Exception {
    std::string what;
    bool operator==(const Exception& other) const { return what == other.what; }
};
/// "Unknown exception": the request failed in a way that has no words.
struct UnknownException {
    bool operator==(const UnknownException&) const { return true; }
};

using RequestError = std::variant<RequestDataNull, MethodOrArgsMissing, UnknownMethod,
                                  JsonException, Exception, UnknownException>;

/// The message a request error reply carries.
std::string errorText(const RequestError& error);

/// The error a request error reply's message names, or nullopt for other words.
std::optional<RequestError> parseRequestError(std::string_view message);

/// The reply to a request whose error reply could not even be built (no memory left): the
/// rendered UnknownException, ready made.
inline constexpr const char* kLastResortReply = R"({"data":null,"error":["Unknown exception"]})";

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
