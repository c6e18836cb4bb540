// The module's lines on the host's standard output (console records, "program: ..." at a
// start, the request object's farewell). They are a courtesy copy, as syslog's and journald's
// console copies are: a line that cannot be written at once (a pipe nobody reads, a terminal
// stopped with Ctrl-S) is dropped, never waited for. And a guest must not end its host: a
// write to a pipe or socket whose reader has gone raises SIGPIPE, which the module holds back
// in the writing thread and takes away again:
//   writeStandardOutput("program: " + line + "\n");
#pragma once

#include <string_view>

namespace Orvo {
namespace RTD {

/// Writes `text` through std::cout, flushed, or drops it (or, for text longer than a pipe's
/// page, its rest) when it cannot be written at once. Never waits for room, nor for another
/// thread's write. A SIGPIPE the write raises never reaches the host: the host's pending
/// signals, its SIGPIPE disposition, its threads' masks, errno and std::cout's state (and
/// stdout's error flag) are as before.
void writeStandardOutput(std::string_view text) noexcept;

/// Whether console lines get colours: standard output is a terminal and NO_COLOR is unset or
/// empty.
bool colourOnStandardOutput() noexcept;

}  // namespace RTD
}  // namespace Orvo
