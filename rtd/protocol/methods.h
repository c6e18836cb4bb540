// The module's request methods, in one table that the dispatcher, orvo-rtdctl, the host
// stand-in, the benchmarks and the tests all read, and the request text that names one:
//   requestText(Method::version) == R"({"method":"orvo_rtd_version","args":null})"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace protocol {

enum class Method { version, serverStart, serverKill, serverInfo, readParams };

struct MethodEntry {
    Method id;
    /// The name a request carries in "method", compared byte for byte.
    const char* name;
    /// What the host stand-in takes on its command line instead.
    const char* shortName;
};

/// In the order the dispatcher compares a request's method with them.
inline constexpr MethodEntry kMethods[] = {
    {Method::version, "orvo_rtd_version", "version"},
    {Method::serverStart, "orvo_rtd_server_start", "start"},
    {Method::serverKill, "orvo_rtd_server_kill", "kill"},
    {Method::serverInfo, "orvo_rtd_server_info", "info"},
    {Method::readParams, "orvo_rtd_read_params", "params"},
};

/// The method of that name, exactly (no case folding, no trimming), or nullopt.
std::optional<Method> findMethod(std::string_view name);
/// The method of that short name ("info"), or nullopt.
std::optional<Method> findMethodByShortName(std::string_view shortName);
/// "orvo_rtd_server_info" for Method::serverInfo.
const char* methodName(Method method);

/// The request for a method: it reads no arguments, but "args" must be there.
std::string requestText(Method method);

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
