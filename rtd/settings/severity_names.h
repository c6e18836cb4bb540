// How a severity is written in the settings file.
#pragma once

#include "rtd/logging/severity.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RTD {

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
