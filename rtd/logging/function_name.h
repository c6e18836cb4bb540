#pragma once

#include <string>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace log {

/// The name a log line shows for a function: its qualified name without return type and
/// argument list, in GCC's words whichever compiler built the module, e.g.
/// "static Foo& Orvo::RTD::Foo::instance()" => "Orvo::RTD::Foo::instance",
/// "bool (anonymous namespace)::check(const json &)" => "{anonymous}::check".
std::string functionName(std::string_view prettyFunction);

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
