/*
 * Helpers for tests that load a module library and drive it through its executeJsonRequest entry
 * point, and for clearing the System V IPC objects a status block leaves behind. LoadedModule
 * wraps a method name in a request, logs each request and reply pair, and unwraps the server info
 * reply. ModuleTest runs module bodies or commands in child processes with HOME set to its home
 * folder and the working folder set to its work folder. OwnSemaphoreTest points TMPDIR at its own
 * tmp folder while it lives and removes its semaphore when it is destroyed.
 */
#include "tests/support/module_test.h"

#include "rtd/server/status_block.h"
#include "standins/host/reply_log.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

namespace orvo_test {

LoadedModule::LoadedModule(const std::string& library)
    : library_(library),
      execute_(library_.get<bool(const std::string&, std::string&)>("executeJsonRequest")) {}

std::string LoadedModule::call(const std::string& method) {
    // The method name is pasted into the JSON unescaped, and args is always null.
    return send(R"({"method":")" + method + R"(","args":null})");
}

std::string LoadedModule::send(const std::string& request) {
    std::string reply;
    execute_(request, reply);
    logReply(request, reply);
    return reply;
}

nlohmann::json LoadedModule::status() {
    const auto reply = nlohmann::json::parse(call("orvo_rtd_server_info"));
    // The "data" field holds JSON as a string, so the reply is parsed twice. at() throws when
    // "data" is missing.
    return nlohmann::json::parse(reply.at("data").get<std::string>());
}

std::string workBase() {
    return boost::filesystem::is_directory("/dev/shm")
               ? std::string("/dev/shm")
               : boost::filesystem::temp_directory_path().string();
}

key_t statusKey(const std::string& keyFile) {
    return ::ftok(keyFile.c_str(), Orvo::RTD::statusBlock::kKeyProject);
}

void removeLeftSegment(const std::string& folder) {
    const key_t key = statusKey(folder + "/" + Orvo::RTD::statusBlock::kSegmentName);
    // A key of -1 means ftok failed, for example when the key file is absent. shmget with size 0
    // and no flags only looks up an existing segment.
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds segment{};
    // The segment is removed only when no process is attached, so one still in use is kept.
    if (id >= 0 && ::shmctl(id, IPC_STAT, &segment) == 0 && segment.shm_nattch == 0) {
        ::shmctl(id, IPC_RMID, nullptr);
    }
}

void ModuleTest::writeSettings(const std::string& content) {
    boost::filesystem::create_directories(boost::filesystem::path(settingsFile).parent_path());
    writeFile(settingsFile, content);
}

ProcessOptions ModuleTest::childOptions(const Environment& env) const {
    ProcessOptions options;
    options.env["HOME"] = home.path();
    options.env.insert(env.begin(), env.end());
    options.cwd = work.path();
    return options;
}

ProcessResult ModuleTest::withModule(const std::string& library,
                                     const std::function<int(LoadedModule&)>& body,
                                     const Environment& env) const {
    return runInChild(
        [&library, &body] {
            LoadedModule module(library);
            const int code = body(module);
            // Flushes here so text the body printed is written out before the child's code is
            // returned.
            std::fflush(stdout);
            return code;
        },
        childOptions(env));
}

ProcessResult ModuleTest::run(const std::vector<std::string>& argv, const Environment& env,
                              int timeoutSeconds) const {
    ProcessOptions options = childOptions(env);
    options.argv = argv;
    options.timeoutSeconds = timeoutSeconds;
    return runProcess(options);
}

OwnSemaphoreTest::OwnSemaphoreTest()
    : semaphoreKeyFile(tmp / Orvo::RTD::statusBlock::kSemaphoreKeyFile) {
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
}

OwnSemaphoreTest::~OwnSemaphoreTest() {
    ::semctl(semaphoreId(), 0, IPC_RMID);
    ::unsetenv("TMPDIR");
}

int OwnSemaphoreTest::semaphoreId() const {
    // With flags 0, semget only finds an existing set and returns -1 when there is none.
    return ::semget(statusKey(semaphoreKeyFile), 1, 0);
}

}  // namespace orvo_test
