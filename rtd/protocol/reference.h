// The protocol for a reader outside the module: what each method's success carries, and each
// error text with the methods that give it and when. The examples are rendered by errorText,
// so they are the module's own words; docs/protocol/ (the error catalogue and the JSON
// Schemas) is generated from these tables by orvo-protocol-reference and compared with them
// by the tests.
#pragma once

#include "rtd/protocol/methods.h"
#include "rtd/protocol/reply.h"

#include <string>
#include <vector>

namespace Orvo {
namespace RTD {
namespace protocol {

/// What a method's success reply carries in "data".
struct SuccessReference {
    Method method;
    /// "version", "status", "settings" or "empty": the schema "data" follows.
    const char* data;
    const char* when;
};

/// One kind of error text.
struct ErrorReference {
    /// The value's name: "AlreadyStarted".
    const char* name;
    /// Reply::Shape::methodError or Reply::Shape::requestError.
    Reply::Shape shape;
    /// The methods that give it; none for a request error, which any request may get.
    std::vector<Method> methods;
    /// The text for example values.
    std::string example;
    /// ECMA-262 pattern every text of this kind matches and no text of another kind does, or
    /// empty when the text is always the example or one of `texts`.
    std::string pattern;
    const char* when;
    /// Every text of this kind, where they are a fixed few; else none.
    std::vector<std::string> texts = {};
};

/// One entry per method, in kMethods' order.
const std::vector<SuccessReference>& successReference();

/// One entry per MethodError and RequestError alternative, in their order.
const std::vector<ErrorReference>& errorReference();

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
