#pragma once

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// Loads the settings and sets the log up, once per process. Returns the settings, or null
/// (after printing "Error on plog initialization") when they could not be loaded; the next
/// call then tries again.
OrvoRTDSettings* initLogger();

}  // namespace RTD
}  // namespace Orvo
