// orvo-rtdctl: the RTD server and the RTD module's settings from a shell.
#include "rtd/settings/settings.h"
#include "rtdctl/module_client.h"
#include "rtdctl/settings_check.h"

#include <args.hxx>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

using nlohmann::json;
using Orvo::RtdCtl::ModuleClient;
using Orvo::RtdCtl::Reply;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;  // and, after a stop that waited, "still running"

constexpr const char* kVersion = ORVO_RTDCTL_VERSION;
constexpr const char* kDescription =
    "Shows, starts and stops the RTD server and checks the RTD module's settings, through the "
    "installed module, as the editor does. The server is found through a key file in the "
    "working folder: run this in the editor's working folder to see the editor's server.";
constexpr const char* kEpilog =
    "Exit status: 0 success (status: running); 1 failure; 2 usage; 3 not running "
    "(start --wait: not yet running; stop --wait: still running).";

struct CommandLine {
    args::ArgumentParser parser{kDescription, kEpilog};
    args::Group globals{"Options:"};
    args::GlobalOptions globalOptions{parser, globals};
    args::HelpFlag help{globals, "help", "Show this help and exit", {'h', "help"}};
    args::Flag version{globals, "version", "Show the tool's version and exit", {"version"}};
    args::ValueFlag<std::string> library{
        globals,
        "PATH",
        "The RTD module to drive (default: " ORVO_RTDCTL_DEFAULT_LIBRARY ")",
        {"library"},
        ORVO_RTDCTL_DEFAULT_LIBRARY};
    args::Flag asJson{globals, "json", "Print the module's reply as it came", {"json"}};
    args::Flag verbose{globals,
                       "verbose",
                       "Show the module's own log records (on standard error)",
                       {'v', "verbose"}};

    args::Group commands{parser, "Commands:"};
    args::Command status{commands, "status", "Is the server running, where, with which pid"};
    args::Command start{commands, "start", "Start the server"};
    args::ValueFlag<double> startWait{start, "SECONDS", "Wait until the server runs", {"wait"}};
    args::Command stop{commands, "stop", "Stop the server (SIGKILL)"};
    args::ValueFlag<double> stopWait{stop, "SECONDS", "Wait until the server is gone", {"wait"}};
    args::Command settings{commands, "settings", "The settings the module runs with"};
    args::Command check{commands, "check", "Check a settings file (default: the module's)"};
    args::Positional<std::string> checkFile{check, "FILE", "The settings file to check"};
    args::Command moduleVersion{commands, "version", "The module's version and the tool's"};
    args::Command request{commands, "request", "Send one JSON request, print the reply"};
    args::Positional<std::string> requestText{request, "JSON", "The request",
                                              args::Options::Required};
};

int failure(const std::string& message) {
    std::cerr << "orvo-rtdctl: " << message << "\n";
    return kFailed;
}

// {"host":"127.0.0.1","pid":731,"port":1234,"running":true} => true, with the line printed.
bool printStatus(const Reply& reply) {
    const json status = json::parse(reply.data.get<std::string>());
    if (status.value("running", false)) {
        std::cout << "RTD server: running (pid " << status["pid"] << "), listening on "
                  << status["host"].get<std::string>() << ":" << status["port"] << "\n";
    } else {
        std::cout << "RTD server: not running\n";
    }
    std::cout << "working folder: " << boost::filesystem::current_path().string() << "\n";
    return status.value("running", false);
}

// Whether a status reply says the server runs.
bool saysRunning(const Reply& reply) {
    return reply.ok() && json::parse(reply.data.get<std::string>()).value("running", false);
}

bool isRunning(ModuleClient& module) {
    return saysRunning(module.call("orvo_rtd_server_info"));
}

// Asks for the status every 100 ms until it is `running` or the time is up.
bool waitFor(ModuleClient& module, bool running, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::llround(seconds * 1000));
    while (isRunning(module) != running) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

int status(ModuleClient& module, bool asJson) {
    const Reply reply = module.call("orvo_rtd_server_info");
    if (asJson) {
        std::cout << reply.text << "\n";
    }
    if (!reply.ok()) {
        return failure(reply.errorText());
    }
    if (asJson) {
        return saysRunning(reply) ? kOk : kNotRunning;
    }
    return printStatus(reply) ? kOk : kNotRunning;
}

int startOrStop(ModuleClient& module, bool start, std::optional<double> wait, bool asJson) {
    const Reply reply = module.call(start ? "orvo_rtd_server_start" : "orvo_rtd_server_kill");
    if (asJson) {
        std::cout << reply.text << "\n";
    }
    if (!reply.ok()) {
        return failure(reply.errorText());
    }
    if (!asJson) {
        std::cout << (start ? "RTD server started\n" : "RTD server stopped\n");
    }
    if (!wait) {
        return kOk;
    }
    const bool reached = waitFor(module, start, *wait);
    if (!asJson) {
        printStatus(module.call("orvo_rtd_server_info"));
    }
    return reached ? kOk : kNotRunning;
}

int settings(ModuleClient& module, bool asJson) {
    const Reply reply = module.call("orvo_rtd_read_params");
    if (asJson) {
        std::cout << reply.text << "\n";
    }
    if (!reply.ok()) {
        return failure(reply.errorText() + " (check the file with: orvo-rtdctl check)");
    }
    if (!asJson) {
        std::cout << "settings file: " << Orvo::RTD::getEditorSettingsFile().string() << "\n"
                  << Orvo::RtdCtl::describeSettings(json::parse(reply.data.get<std::string>()));
    }
    return kOk;
}

int check(const std::string& given) {
    const boost::filesystem::path file =
        given.empty() ? Orvo::RTD::getEditorSettingsFile() : boost::filesystem::path(given);
    const auto result = Orvo::RtdCtl::checkSettingsFile(file);
    std::cout << file.string() << ": " << (result.valid ? "valid" : "invalid");
    if (!result.warnings.empty()) {
        std::cout << ", " << result.warnings.size()
                  << (result.warnings.size() == 1 ? " warning" : " warnings");
    }
    std::cout << "\n";
    for (const auto& error : result.errors) {
        std::cout << "error: " << error << "\n";
    }
    for (const auto& warning : result.warnings) {
        std::cout << "warning: " << warning << "\n";
    }
    if (result.valid) {
        std::cout << "the module runs with:\n" << Orvo::RtdCtl::describeSettings(result.values);
    }
    return result.valid ? kOk : kFailed;
}

int run(CommandLine& cli) {
    if (cli.check) {
        return check(args::get(cli.checkFile));
    }
    ModuleClient module(args::get(cli.library), cli.verbose);
    const bool asJson = cli.asJson;
    if (cli.status) {
        return status(module, asJson);
    }
    if (cli.start || cli.stop) {
        auto& wait = cli.start ? cli.startWait : cli.stopWait;
        return startOrStop(module, cli.start,
                           wait ? std::optional<double>(args::get(wait)) : std::nullopt, asJson);
    }
    if (cli.settings) {
        return settings(module, asJson);
    }
    if (cli.moduleVersion) {
        const Reply reply = module.call("orvo_rtd_version");
        if (asJson) {
            std::cout << reply.text << "\n";
        } else {
            std::cout << "libOrvoRTD " << (reply.ok() ? reply.data.get<std::string>() : "?") << " ("
                      << args::get(cli.library) << ")\norvo-rtdctl " << kVersion << "\n";
        }
        return reply.ok() ? kOk : failure(reply.errorText());
    }
    std::cout << module.send(args::get(cli.requestText)).text << "\n";
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cli;
    cli.parser.Prog("orvo-rtdctl");
    try {
        cli.parser.ParseCLI(argc, argv);
    } catch (const args::Help&) {
        std::cout << cli.parser;
        return kOk;
    } catch (const args::Error& e) {
        if (!cli.version) {  // --version alone needs no command
            std::cerr << "orvo-rtdctl: " << e.what() << "\n"
                      << "Try 'orvo-rtdctl --help' for more information.\n";
            return kUsage;
        }
    }
    if (cli.version) {
        std::cout << "orvo-rtdctl " << kVersion << "\n";
        return kOk;
    }
    for (auto* wait : {&cli.startWait, &cli.stopWait}) {
        if (*wait && args::get(*wait) < 0) {
            std::cerr << "orvo-rtdctl: --wait takes a number of seconds, 0 or more\n";
            return kUsage;
        }
    }
    try {
        return run(cli);
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
