// A process of its own for the module: a fresh folder that is both HOME (for the settings
// file) and the working folder (for the log and the status segment's key file). For programs
// that run the module in-process for long: benchmarks and fuzzers.
#pragma once

#include <string>

namespace orvo_test {

/// Makes a fresh folder HOME and the working folder, with $HOME/.Orvo/editor/
/// OrvoRTD_settings.json holding `settings` (no file when empty); removed when the process
/// exits. Returns the folder.
///   useScratchHome(R"({"logLevel":"none"})")
std::string useScratchHome(const std::string& settings);

/// Sends this process's standard output to /dev/null, where the module's console records and
/// its "program: " line go; returns a descriptor of the former standard output.
int silenceStandardOutput();

}  // namespace orvo_test
