// What every test of the RTD module needs: a fresh home (for the settings file) and working
// folder (for the log and the status segment's key file), the module loaded in a child
// process that uses both, and programs run with both.
#pragma once

#include "rtd/protocol/method_errors.h"
#include "rtd/protocol/reply.h"
#include "rtd/protocol/status.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <boost/dll/shared_library.hpp>
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo_test {

using Environment = std::map<std::string, std::optional<std::string>>;

/// The module's replies when no server runs: to info, and to kill.
///   {"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null}
inline const std::string kNoServer = Orvo::RTD::protocol::render(
    Orvo::RTD::protocol::Reply::success(Orvo::RTD::protocol::statusText({})));
///   {"data":null,"error":"RTD client not started."}
inline const std::string kNotStarted =
    Orvo::RTD::protocol::render(Orvo::RTD::protocol::Reply::methodError(
        Orvo::RTD::protocol::errorText(Orvo::RTD::protocol::NotStarted{})));

#ifdef ORVO_RTD_SERVER_STANDIN
/// The server stand-in, in a test program that uses it. Inline: tables of cases are made of it
/// before main().
inline const std::string kServer = ORVO_RTD_SERVER_STANDIN;

/// The server stand-ins running in `folder`, whoever runs them (zombies are gone).
inline std::vector<int> serversIn(const std::string& folder) {
    return serversIn(folder, kServer);
}
#endif

/// The System V key of a status segment's or semaphore's key file, as the server's Qt makes it.
key_t statusKey(const std::string& keyFile);

/// Removes the status segment of `folder` when nobody is attached to it (a killed server left
/// it): ftok() keys come from inode numbers, so it could come back under a later case's key and
/// keep that case's server from creating its own.
void removeLeftSegment(const std::string& folder);

/// The module loaded in this process and called through its exported executeJsonRequest:
///   LoadedModule module(ORVO_RTD_LIBRARY);
///   module.call("orvo_rtd_version") == R"({"data":"0.0.1","error":null})"
class LoadedModule {
public:
    explicit LoadedModule(const std::string& library);

    /// Sends {"method": method, "args": null}; the reply.
    std::string call(const std::string& method);
    /// Sends the text as it stands; the reply.
    std::string send(const std::string& request);
    /// The "data" of a status reply, parsed: {"host":"","pid":0,"port":0,"running":false}.
    nlohmann::json status();

    boost::dll::shared_library& library() { return library_; }

private:
    boost::dll::shared_library library_;
    std::function<bool(const std::string&, std::string&)> execute_;
};

/// "/dev/shm" where it is a folder, else the system's temporary folder.
std::string workBase();

class ModuleTest : public ::testing::Test {
protected:
    /// Removes a status segment a killed server left in the working folder.
    ~ModuleTest() override { removeLeftSegment(work.path()); }

    TempDir home;
    /// On tmpfs where there is one. The status segment's key is ftok() of a key file in this
    /// folder, made of the low 16 bits of its inode: on ext4 a file of another case running
    /// at the same time (or the one deleted just before) often gets a colliding key, while
    /// tmpfs numbers new files one after the other.
    TempDir work{workBase()};
    const std::string settingsFile = home / ".Orvo/editor/OrvoRTD_settings.json";

    /// Writes the settings file, making its folders.
    void writeSettings(const std::string& content);

    /// A child process with this case's HOME and working folder, and `env` on top.
    ProcessOptions childOptions(const Environment& env = {}) const;

    /// Runs `body` in a fresh child process with this case's HOME and working folder and
    /// `library` loaded; its standard output and exit status come back.
    ProcessResult withModule(const std::string& library,
                             const std::function<int(LoadedModule&)>& body,
                             const Environment& env = {}) const;

    /// Runs a program with this case's HOME and working folder.
    ProcessResult run(const std::vector<std::string>& argv, const Environment& env = {},
                      int timeoutSeconds = 60) const;
};

/// A ModuleTest whose case (and every process it starts) has a temporary folder of its own, so
/// a status semaphore of its own, made afresh by the case's first status read and removed with
/// the case. On tmpfs, like the working folder, so that its key is not another case's.
class OwnSemaphoreTest : public ModuleTest {
protected:
    OwnSemaphoreTest();
    ~OwnSemaphoreTest() override;

    TempDir tmp{workBase()};
    const std::string semaphoreKeyFile;

    /// The id of the case's status semaphore, or -1.
    int semaphoreId() const;
};

}  // namespace orvo_test
