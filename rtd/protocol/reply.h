// The three reply shapes, each a JSON object with exactly "data" and "error", rendered and
// parsed here only:
//   success        {"data":"0.0.1","error":null}
//   method error   {"data":null,"error":"Failed get settings."}
//   request error  {"data":null,"error":["Unknown input JSON method: x"]}
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace protocol {

struct Reply {
    enum class Shape { success, methodError, requestError };
    Shape shape = Shape::success;
    /// The result text of a success, the message of an error.
    std::string text;

    static Reply success(std::string data) { return {Shape::success, std::move(data)}; }
    static Reply methodError(std::string message) {
        return {Shape::methodError, std::move(message)};
    }
    static Reply requestError(std::string message) {
        return {Shape::requestError, std::move(message)};
    }
    bool ok() const { return shape == Shape::success; }
};

/// Compact, members in byte order, UTF-8 as is. Bytes that are not UTF-8 (a parse error can
/// quote them from a request) become U+FFFD instead of failing the reply.
std::string render(const Reply& reply);

/// The reply `text` holds, or nullopt when it is none of the three shapes.
std::optional<Reply> parseReply(std::string_view text);

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
