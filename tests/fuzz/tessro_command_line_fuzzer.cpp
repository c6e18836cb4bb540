// Arbitrary bytes as Tessro's command line (arguments separated by NUL bytes) through the
// parser its command table builds, its help text and the choice of what to run: a parse ends
// in a command, help or a usage error, never a crash, and never selects two commands to run.
// No library call is made.
#include "cryptoproxy/command_line.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = {"Tessro"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) {
        arguments.push_back(current);
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Orvo::Crypto::CommandLine cli;
    std::ostringstream out;
    try {
        cli.parser().ParseCLI(static_cast<int>(arguments.size()), argv.data());
    } catch (const args::Help&) {
        out << cli.parser();
        return 0;
    } catch (const args::Error& e) {
        out << e.what() << "\n" << cli.parser();
        return 0;
    }
    if (cli.selected().size() > 1) {
        std::abort();  // one run, one library call
    }
    return 0;
}
