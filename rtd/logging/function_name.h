#pragma once

#include <string_view>

namespace Orvo {
namespace RTD {
namespace log {

/// The name a log line shows for a function: its qualified name without return type and
/// argument list, e.g. "static Foo& Orvo::RTD::Foo::instance()" => "Orvo::RTD::Foo::instance".
std::string_view functionName(std::string_view prettyFunction);

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
