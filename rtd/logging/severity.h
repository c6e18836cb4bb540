// Severity of the module's log records.
#pragma once

#include <cstdint>

namespace Orvo {
namespace RTD {

/// From most to least severe; a logger at level L writes records whose severity is <= L.
enum class Severity : std::int32_t {
    none = 0,
    fatal = 1,
    error = 2,
    warning = 3,
    info = 4,
    debug = 5,
    verbose = 6,
};

}  // namespace RTD
}  // namespace Orvo
