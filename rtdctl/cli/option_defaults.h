// What the options are when they are not given, and their bounds: the handlers act on these and
// the help states them from here.
#pragma once

#include <cstddef>

namespace Orvo {
namespace RtdCtl {

/// The longest --wait and --timeout: a day.
constexpr double kMaxWaitSeconds = 86400;
/// The wait of start, stop and restart without --wait, and with --wait alone.
constexpr double kDefaultWaitSeconds = 10;
/// How long a server has to end after the first signal before SIGKILL, without --timeout.
constexpr double kDefaultTimeoutSeconds = 5;
/// The log records status shows without -n, as systemctl shows the last journal lines.
constexpr std::size_t kStatusRecords = 5;
/// The records log -f shows before it follows, without -n, as journalctl does.
constexpr std::size_t kFollowRecords = 10;

}  // namespace RtdCtl
}  // namespace Orvo
