// The module's lines on the host's standard output (console records, "program: ..." at a
// start, the request object's farewell). A host whose standard output is a pipe its reader
// has closed would die of SIGPIPE on the first of them; a guest must not end its host, so the
// write is made with SIGPIPE held back in the writing thread and the signal it raised is
// taken away again, as libraries writing to sockets do:
//   writeStandardOutput([&](std::ostream& out) { out << "program: " << line << '\n'; });
#pragma once

#include <functional>
#include <ostream>

namespace Orvo {
namespace RTD {

/// Runs `write` on std::cout and flushes it. A SIGPIPE the write raises never reaches the
/// host; one already pending stays pending. The host's SIGPIPE disposition, its threads' masks,
/// errno and std::cout's state are as before; a line that could not be written is dropped.
void writeStandardOutput(const std::function<void(std::ostream&)>& write) noexcept;

}  // namespace RTD
}  // namespace Orvo
