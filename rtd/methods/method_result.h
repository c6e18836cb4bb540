#pragma once

#include "rtd/protocol/method_errors.h"

#include <string>
#include <variant>

namespace Orvo {
namespace RTD {

/// What a method handler produces: its result text, or the error it failed with, which the
/// reply renders in its words:
///   MethodResult ok = std::string("0.0.1");
///   MethodResult failed = protocol::NotStarted{};
using MethodResult = std::variant<std::string, protocol::MethodError>;

}  // namespace RTD
}  // namespace Orvo
