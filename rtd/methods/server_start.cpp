#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/protocol/method_errors.h"
#include "rtd/server/start_lock.h"
#include "rtd/server/status_read.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/detached_launch.h"
#include "rtd/system/proc.h"
#include "rtd/system/standard_output.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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
    if (settings == nullptr) {
        return line;
    }
    std::vector<const SettingKey*> options;
    for (const SettingKey& key : kSettingKeys) {
        if (key.serverFlag != nullptr) {
            options.push_back(&key);
        }
    }
    std::sort(options.begin(), options.end(), [](const SettingKey* a, const SettingKey* b) {
        return a->serverPosition < b->serverPosition;
    });
    for (const SettingKey* key : options) {
        line.add(key->serverFlag, settingText(*key, *settings));
    }
    return line;
}

}  // namespace

MethodResult serverStart(const OrvoRTDSettings* settings, const RequestDeadline& deadline) {
    const std::string program = serverProgramPath();
    if (!boost::filesystem::exists(program)) {
        return protocol::ProgramMissing{program};
    }

    {
        // The folder's own lock, held from the check until the server has been exec'd: no
        // other start in this folder (in any thread or process, whatever status semaphore it
        // uses) can pass the check meanwhile. Taking it makes the segment's key file as the
        // server's Qt would: a new key file may get the key of a segment a killed server left
        // elsewhere, which the status read below then finds and removes.
        const StartLock start(::geteuid(), deadline);
        if (start.keyFile().verdict != KeyFileVerdict::ours) {
            return protocol::KeyFileRefused{program, describe(start.keyFile())};
        }
        if (start.busy()) {
            return protocol::StartBusy{program};
        }
        protocol::ServerStatus before;
        {
            const StatusLock lock(deadline);
            before = readServerStatus(lock, program).status;
        }
        if (before.running) {
            return protocol::AlreadyStarted{program, before.pid};
        }
        // One started in this folder that has not published yet, or that the status cannot
        // show (another user's): a folder never gets a second server.
        const auto starting = findServerProcessesIn(program, folderIdAt("."));
        if (!starting.empty()) {
            return protocol::AlreadyStarted{program, starting.front().pid};
        }

        const CommandLine line = serverCommandLine(program, settings);
        writeStandardOutput("program: " + line.text + "\n");
        if (const int error = launchDetached(program, line.arguments).error) {
            return protocol::LaunchFailed{program, error};
        }
    }

    // The check above found no block: the status read right after the start is the info
    // method's own, within what is left of the request's waits.
    return serverInfo(deadline);
}

}  // namespace RTD
}  // namespace Orvo
