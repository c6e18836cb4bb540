/*
 * Looks up methods in kMethods by request name, by short name, and from a method back to its name,
 * each by a linear scan in table order. requestText builds the request for a method, with "args"
 * present but null.
 */
#include "rtd/protocol/methods.h"

namespace Orvo {
namespace RTD {
namespace protocol {

// The comparison is exact, byte for byte; the first entry whose name matches wins.
std::optional<Method> findMethod(std::string_view name) {
    for (const MethodEntry& entry : kMethods) {
        if (name == entry.name) {
            return entry.id;
        }
    }
    return std::nullopt;
}

std::optional<Method> findMethodByShortName(std::string_view shortName) {
    for (const MethodEntry& entry : kMethods) {
        if (shortName == entry.shortName) {
            return entry.id;
        }
    }
    return std::nullopt;
}

const char* methodName(Method method) {
    for (const MethodEntry& entry : kMethods) {
        if (entry.id == method) {
            return entry.name;
        }
    }
    return "";
}

std::string requestText(Method method) {
    // The name goes in unescaped; every name in the table is lowercase letters and underscores, so
    // the JSON stays well formed.
    return std::string(R"({"method":")") + methodName(method) + R"(","args":null})";
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
