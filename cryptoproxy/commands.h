// What each Tessro command calls in the crypto library: the table of commands is commands()
// in command_line.h.
#pragma once

#include <string>

namespace Orvo {
namespace Crypto {

/// Tessro's own version text.
std::string getTessroVersion();

}  // namespace Crypto
}  // namespace Orvo
