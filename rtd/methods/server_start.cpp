#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/protocol/method_errors.h"
#include "rtd/server/server_processes.h"
#include "rtd/server/status_block.h"
#include "rtd/server/status_read.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/detached_launch.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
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

void makeSegmentKeyFile() {
    openOwn(statusBlock::kSegmentName, O_WRONLY | O_CREAT | O_EXCL, 0640);
}

}  // namespace

MethodResult serverStart(const OrvoRTDSettings* settings) {
    const std::string program = serverProgramPath();
    if (!boost::filesystem::exists(program)) {
        return {false, protocol::errorText(protocol::ProgramMissing{program})};
    }

    {
        // Held from the check until the server has been exec'd, so that no other start (in
        // any thread or process) can pass the check meanwhile; never while the server
        // publishes, which it may do under the same semaphore.
        const StatusLock lock(statusSemaphoreWait());
        // The segment's key comes from its key file's inode: a new file may get the key of a
        // segment a killed server left elsewhere, and the server could not create its own.
        // Made here (as the server's Qt would, and kept), the status read below finds such a
        // segment and removes it.
        makeSegmentKeyFile();
        const protocol::ServerStatus before = readServerStatus(lock, program);
        if (before.running) {
            return {false, protocol::errorText(protocol::AlreadyStarted{program, before.pid})};
        }
        // One started in this folder that has not published yet (or not attached its segment).
        const auto starting = findServerProcessesIn(program, workingFolderOf(::getpid()));
        if (!starting.empty()) {
            return {false,
                    protocol::errorText(protocol::AlreadyStarted{program, starting.front().pid})};
        }

        const CommandLine line = serverCommandLine(program, settings);
        std::cout << "program: " << line.text << std::endl;
        if (const int error = launchDetached(program, line.arguments).error) {
            return {false, protocol::errorText(protocol::LaunchFailed{program, error})};
        }
    }

    // The check above found no block: the status read right after the start is the info
    // method's own.
    return serverInfo();
}

}  // namespace RTD
}  // namespace Orvo
