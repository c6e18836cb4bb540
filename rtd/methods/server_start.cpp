#include "rtd/methods/methods.h"
#include "rtd/server/detached_launch.h"
#include "rtd/server/server_program.h"
#include "rtd/server/server_status.h"
#include "rtd/settings/settings.h"

#include <boost/filesystem/operations.hpp>

#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

// The server's command line: the console shows it as one string; the server gets it as a
// list, one argument per flag and per value, so no value can add, merge or drop arguments.
struct CommandLine {
    std::string text;
    std::vector<std::string> arguments;

    void add(const char* flag, const std::string& value) {
        text += std::string(" ") + flag + " " + value;
        arguments.emplace_back(flag);
        arguments.push_back(value);
    }
};

CommandLine serverCommandLine(const std::string& program, const OrvoRTDSettings* settings) {
    CommandLine line{program, {}};
    if (settings != nullptr) {
        line.add("--host", settings->listenHost);
        line.add("--port", std::to_string(settings->listenPort));
        line.add("--rtdhost", settings->RTDserverHost);
        line.add("--rtdport", std::to_string(settings->RTDserverPort));
        line.add("--rtduse", settings->useJSONtoRTD ? "1" : "0");
        line.add("--readtimems", std::to_string(settings->ReadTime_ms));
    }
    return line;
}

}  // namespace

MethodResult serverStart(const OrvoRTDSettings* settings) {
    const std::string program = serverProgramPath();
    if (!boost::filesystem::exists(program)) {
        return {false, "File " + program + "not found."};
    }

    const ServerStatus before = readServerStatus();
    if (before.running) {
        return {false, program + "is started (pid=" + std::to_string(before.pid) + ")"};
    }

    const CommandLine line = serverCommandLine(program, settings);
    std::cout << "program: " << line.text << std::endl;
    if (const int error = launchDetached(program, line.arguments)) {
        return {false, "Failed to start " + program + ": " + std::system_category().message(error)};
    }

    // The check above found no block: the status read right after the start is the info
    // method's own.
    return serverInfo();
}

}  // namespace RTD
}  // namespace Orvo
