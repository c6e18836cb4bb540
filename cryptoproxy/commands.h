// What each Tessro command calls in the crypto library and what it reports.
#pragma once

#include "cryptoproxy/command_line.h"

#include <ostream>
#include <string>

namespace Orvo {
namespace Crypto {

/// Tessro's own version text.
std::string getTessroVersion();

/// Runs the one selected command (if all its arguments were given) and writes its report.
/// Library failures propagate as exceptions; nothing is written for a failed call.
void runSelectedCommand(CommandLine& cli, std::ostream& out);

}  // namespace Crypto
}  // namespace Orvo
