// The once-per-process set-up of the module's settings (OrvoRTDSettings::instance()) and of its
// log, which is configured by them: the first thing every request does.
#pragma once

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// Loads the settings and sets the log up at their level, once per process. Returns the
/// settings, or null (after printing "Error on plog initialization" and a line end) when
/// they could not be loaded; the next call then tries again.
OrvoRTDSettings* initLogger();

}  // namespace RTD
}  // namespace Orvo
