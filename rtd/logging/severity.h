// Severity of the module's log records, and its names in the settings file.
#pragma once

#include <nlohmann/json.hpp>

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

// "info" <-> Severity::info. A JSON value naming no entry (another word or letter case, a
// number, null) reads as none, and a value outside the table is written as "none".
NLOHMANN_JSON_SERIALIZE_ENUM(Severity, {
                                           {Severity::none, "none"},
                                           {Severity::fatal, "fatal"},
                                           {Severity::error, "error"},
                                           {Severity::warning, "warning"},
                                           {Severity::info, "info"},
                                           {Severity::debug, "debug"},
                                           {Severity::verbose, "verbose"},
                                       })

}  // namespace RTD
}  // namespace Orvo
