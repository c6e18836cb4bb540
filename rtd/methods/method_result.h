#pragma once

#include <string>

namespace Orvo {
namespace RTD {

/// What a method handler produces: on success its result text, on failure the error message.
struct MethodResult {
    bool ok = false;
    std::string text;
};

}  // namespace RTD
}  // namespace Orvo
