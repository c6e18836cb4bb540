// What every benchmark program of the RTD module needs: its own HOME and working folder, a
// settings file at the level the run asks for, and the module's console log out of the way.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace orvo_bench {

/// Writes $HOME/.Orvo/editor/OrvoRTD_settings.json with {"logLevel": level} in a fresh folder,
/// makes it HOME and the working folder, and sends standard output to /dev/null.
/// Returns the folder.
std::string prepare(const std::string& level);

/// Runs the registered benchmarks, reporting on the original standard output.
int run(int argc, char** argv);

}  // namespace orvo_bench
