// What the tests of the RTD server share: the module's test variant drives the server stand-in
// with real processes, shared memory and semaphores. Each case has its own working folder, so
// its status segment is its own.
#pragma once

#include "rtd/server/status_block.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rtd_server_test {

namespace fs = boost::filesystem;
using nlohmann::json;
using orvo_test::alive;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

using orvo_test::kNoServer;
using orvo_test::kNotStarted;
using orvo_test::kServer;
using orvo_test::serversIn;

inline const std::string kDestructor = "OrvoRTDPlugin::~OrvoRTDPlugin()\n";
inline const std::string kKilled = R"({"data":"","error":null})";
inline const char* const kSegmentName = Orvo::RTD::statusBlock::kSegmentName;
inline const char* const kSemaphoreFileName = Orvo::RTD::statusBlock::kSemaphoreKeyFile;

inline std::string isStarted(long long pid) {
    return R"({"data":null,"error":")" + kServer + "is started (pid=" + std::to_string(pid) +
           ")\"}";
}

// The status segment of `folder` as the system shows it, without attaching to it.
inline std::optional<shmid_ds> segmentIn(const std::string& folder) {
    const key_t key = orvo_test::statusKey(folder + "/" + kSegmentName);
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) {
        return std::nullopt;
    }
    return info;
}

inline std::string statusReply(const std::string& host, long long pid, int port, bool running) {
    return json{
        {"data", json{{"host", host}, {"pid", pid}, {"port", port}, {"running", running}}.dump()},
        {"error", nullptr}}
        .dump();
}

class ServerTest : public orvo_test::OwnSemaphoreTest {
protected:
    std::vector<int> children;  // stand-ins this test started itself
    const std::string segmentKeyFile = work / kSegmentName;

    void SetUp() override { writeSettings(R"({"logLevel":"none"})"); }

    void TearDown() override {
        orvo_test::endProcesses(children, work.path());
        ask("info");  // releases the block of one that had to be killed
    }

    ProcessResult host(const std::vector<std::string>& requests,
                       const orvo_test::Environment& env = {},
                       const std::string& library = ORVO_RTD_LIBRARY, int timeoutSeconds = 30) {
        // A status read that hangs fails the test.
        orvo_test::ProcessOptions options = childOptions(env);
        options.argv = {ORVO_HOST_STANDIN, "--library", library};
        options.argv.insert(options.argv.end(), requests.begin(), requests.end());
        options.timeoutSeconds = timeoutSeconds;
        return orvo_test::runProcess(options);
    }

    // One request in its own host process: its reply line.
    std::string ask(const std::string& request, int timeoutSeconds = 30) {
        const auto result = host({request}, {}, ORVO_RTD_LIBRARY, timeoutSeconds);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const std::string failedLoad = "Error on plog initialization\n";
        const std::size_t from = result.out.rfind(failedLoad, 0) == 0 ? failedLoad.size() : 0;
        return result.out.substr(from, result.out.find('\n', from) - from);
    }

    json status() { return json::parse(json::parse(ask("info"))["data"].get<std::string>()); }

    // Runs `body` in a fresh process with this case's HOME and folder, the library loaded;
    // `execute` sends one request and gives its reply.
    using Execute = std::function<std::string(const std::string& method)>;
    ProcessResult withLibrary(const std::function<int(const Execute&)>& body,
                              const orvo_test::Environment& env = {},
                              const std::string& library = ORVO_RTD_LIBRARY) {
        return orvo_test::runInChild(
            [&body, &library] {
                orvo_test::LoadedModule module(library);
                const int code =
                    body([&module](const std::string& method) { return module.call(method); });
                std::fflush(stdout);
                return code;
            },
            childOptions(env));
    }

    bool waitForRunning(bool running) {
        return orvo_test::waitUntil([&] { return status()["running"] == running; });
    }

    // A server stand-in started by the test in the shared working folder.
    // A server stand-in this test starts itself in `where`, ended with the case.
    int spawnStandin(const orvo_test::Environment& env = {},
                     const std::vector<std::string>& arguments = {}, std::string where = "") {
        orvo_test::ProcessOptions options;
        options.argv = {kServer};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.env = env;
        options.cwd = where.empty() ? work.path() : where;
        const int pid = orvo_test::spawnProcess(options);
        children.push_back(pid);
        return pid;
    }

    // The same, listening on 127.0.0.1:4321, once the module sees it running.
    int startStandin(const orvo_test::Environment& env = {}) {
        const int pid = spawnStandin(env, {"--host", "127.0.0.1", "--port", "4321"});
        EXPECT_TRUE(waitForRunning(true));
        return pid;
    }
};

}  // namespace rtd_server_test
