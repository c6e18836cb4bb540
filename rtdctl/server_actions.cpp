// status, start, stop and restart: the RTD server of the working folder through the module,
// and every server on the machine through /proc.
#include "rtd/protocol/method_errors.h"
#include "rtd/protocol/status.h"
#include "rtd/server/server_process.h"
#include "rtd/server/server_processes.h"
#include "rtd/server/status_read.h"
#include "rtd/settings/settings.h"
#include "rtdctl/commands.h"
#include "rtdctl/module_client.h"
#include "rtdctl/settings_check.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

namespace Orvo {
namespace RtdCtl {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using RTD::StopOutcome;
using Clock = std::chrono::steady_clock;

// How long restart gives a stopped server to go before it starts the next one.
constexpr double kStopSeconds = 10;

struct Status {
    bool running = false;
    std::string host;
    std::uint64_t port = 0;
    std::int64_t pid = 0;
};

Status decode(const RTD::protocol::ServerStatus& read) {
    Status status;
    status.running = read.running;
    status.host = read.address ? RTD::protocol::ipv4Text(*read.address) : "";
    status.port = read.port;
    status.pid = read.pid;
    return status;
}

// The status a start or info reply carries; one that holds none throws.
Status decode(const Reply& reply) {
    const auto status = RTD::protocol::parseStatus(reply.data());
    if (!status) {
        throw std::runtime_error("the RTD module answers with no status: " + reply.text);
    }
    return decode(*status);
}

// The module's status of the working folder's server; an error reply throws.
Status readStatus(ModuleClient& module) {
    const Reply reply = module.call(RTD::protocol::Method::serverInfo);
    if (!reply.ok()) {
        throw std::runtime_error("the RTD module answers the status request with an error: " +
                                 reply.errorText());
    }
    return decode(reply);
}

std::string workingFolder() {
    return fs::current_path().string();
}

json statusJson(const Status& status) {
    return {{"running", status.running},
            {"host", status.host},
            {"port", status.port},
            {"pid", status.pid},
            {"working_folder", workingFolder()}};
}

std::string statusLine(const Status& status) {
    if (!status.running) {
        return "RTD server: not running\n";
    }
    return "RTD server: running (pid " + std::to_string(status.pid) + "), listening on " +
           status.host + ":" + std::to_string(status.port) + "\n";
}

std::string folderLine() {
    return "working folder: " + workingFolder() + "\n";
}

double waitSeconds(const Invocation& invocation) {
    return std::stod(invocation.line.value("wait"));
}

// "after 2.5 s"; for 0, that it looked once.
std::string waited(double seconds) {
    if (seconds == 0) {
        return "(--wait 0 checks once and does not wait)";
    }
    std::ostringstream text;
    text << "after " << seconds << " s";
    return text.str();
}

// Asks every 100 ms until `reached` holds or `seconds` have passed (0: asks once); the last
// answer.
template <typename T, typename Ask, typename Reached>
T waitUntil(double seconds, Ask ask, Reached reached) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::llround(seconds * 1000));
    for (;;) {
        T answer = ask();
        const auto now = Clock::now();
        if (reached(answer) || now >= deadline) {
            return answer;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - now));
    }
}

Status waitForStatus(ModuleClient& module, bool running, double seconds) {
    return waitUntil<Status>(
        seconds, [&module] { return readStatus(module); },
        [running](const Status& status) { return status.running == running; });
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// "user alice", from the owner of /proc/PID.
std::string ownerOf(std::int64_t pid) {
    struct stat owner {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) {
        return "an unknown user";
    }
    return "user " + userName(owner.st_uid);
}

bool runsProgram(std::int64_t pid, const std::string& program) {
    int error = 0;
    return RTD::isProgram(RTD::executableOf(static_cast<pid_t>(pid), error), program);
}

// Why the stop of `pid` was refused, in words, from the module's own checks:
//   not stopping pid 1: its program is /usr/lib/systemd/systemd, not /opt/.../OrvoRTDServer
std::string refusal(std::int64_t pid, const std::string& program, const std::string& moduleWords) {
    const StopOutcome check = RTD::checkServerProcess(pid, program);
    const std::string head = "not stopping pid " + std::to_string(pid) + ": ";
    switch (check.verdict) {
        case StopOutcome::Verdict::invalidPid:
            return head + "not a valid process id" +
                   (pid <= 0 ? " (0 and below would signal a process group)" : "");
        case StopOutcome::Verdict::notServer:
            return head + "its program is " + check.executable + ", not " + program;
        case StopOutcome::Verdict::failed: {
            if (check.error == ESRCH) {
                return head + "no such process";
            }
            int error = 0;
            RTD::executableOf(static_cast<pid_t>(pid), error);
            return head + "cannot read its program (" +
                   std::strerror(error != 0 ? error : check.error) + "); it belongs to " +
                   ownerOf(pid);
        }
        case StopOutcome::Verdict::server:
            break;
    }
    return "cannot stop pid " + std::to_string(pid) + ": " + moduleWords + " (it belongs to " +
           ownerOf(pid) + ")";
}

// The settings check a start makes first, by the module's own loader: a module that cannot
// load its settings starts the server with no arguments at all, so that is refused unless
// --force. A file it ignores or cannot read only gets a warning: the server gets the defaults.
bool settingsAllowStart(const Invocation& invocation) {
    const fs::path file = RTD::getEditorSettingsFile();
    const RTD::SettingsLoad load = RTD::loadSettings(file);
    if (!load.failsTheModule()) {
        if (const std::string warning = defaultsWarning(load, file.string()); !warning.empty()) {
            complain("warning: " + warning);
        }
        return true;
    }
    const SettingsCheck check = checkSettingsFile(file, true);
    const auto firstError =
        std::find_if(check.diagnostics.begin(), check.diagnostics.end(),
                     [](const Diagnostic& d) { return d.kind == Diagnostic::Kind::error; });
    if (firstError != check.diagnostics.end()) {
        printError(formatDiagnostic(file.string(), *firstError, colourOnStandardError()));
    }
    if (!invocation.line.has("force")) {
        complain(
            "not starting the RTD server: the module cannot load its settings; run "
            "'orvo-rtdctl check' for details");
        return false;
    }
    complain(
        "warning: starting the RTD server anyway (--force): the module has no settings, so it "
        "starts the server with no arguments at all");
    return true;
}

// Why the module refused a start, in the tool's words: "/opt/x/OrvoRTDServer not found".
std::string plainWords(const Reply& reply) {
    const auto error = RTD::protocol::parseMethodError(reply.errorText());
    if (error && std::holds_alternative<RTD::protocol::ProgramMissing>(*error)) {
        return std::get<RTD::protocol::ProgramMissing>(*error).program + " not found";
    }
    return reply.errorText();
}

// The pid of the server the module named when it refused a start because a server of the
// folder runs; 0 for any other refusal.
std::int64_t startedPid(const Reply& reply) {
    const auto error = RTD::protocol::parseMethodError(reply.errorText());
    if (error && std::holds_alternative<RTD::protocol::AlreadyStarted>(*error)) {
        return std::get<RTD::protocol::AlreadyStarted>(*error).pid;
    }
    return 0;
}

int alreadyRunning(Invocation& invocation, const Status& status) {
    if (invocation.json) {
        json document = statusJson(status);
        document["action"] = "none";
        invocation.out.printJson(document);
    } else {
        invocation.out.print("RTD server already running (pid " + std::to_string(status.pid) +
                             ")\n" + folderLine());
    }
    return kSuccess;
}

// Starts the server when none runs, then waits as --wait asks. `document` holds what was done
// before (a restart's stop).
int startAndWait(Invocation& invocation, ModuleClient& module, json document,
                 const std::string& action) {
    const Reply reply = module.call(RTD::protocol::Method::serverStart);
    if (!reply.ok()) {
        const Status now = readStatus(module);
        if (now.running) {
            return alreadyRunning(invocation, now);  // another start came first
        }
        if (const std::int64_t pid = startedPid(reply)) {
            // One of this folder that has not published its status yet.
            Status starting;
            starting.running = true;
            starting.pid = pid;
            return alreadyRunning(invocation, starting);
        }
        complain("cannot start the RTD server: " + plainWords(reply));
        return kFailure;
    }
    Status status = decode(reply);
    if (!invocation.json) {
        invocation.out.print("RTD server started\n");
    }
    int result = kSuccess;
    if (invocation.line.has("wait")) {
        const double seconds = waitSeconds(invocation);
        status = waitForStatus(module, true, seconds);
        if (!status.running) {
            result = kNotRunning;
        }
        if (!invocation.json) {
            invocation.out.print(status.running
                                     ? statusLine(status)
                                     : "RTD server: not running yet " + waited(seconds) + "\n");
        }
    }
    if (invocation.json) {
        document.update(statusJson(status));
        document["action"] = action;
        invocation.out.printJson(document);
    } else {
        invocation.out.print(folderLine());
    }
    return result;
}

enum class Stop { stopped, gone, refused };

// Asks the module to stop the server `before` names; `why` says why it refused.
Stop stopServer(ModuleClient& module, const Status& before, const std::string& program,
                std::string& why) {
    const Reply reply = module.call(RTD::protocol::Method::serverKill);
    if (reply.ok()) {
        return Stop::stopped;
    }
    if (!readStatus(module).running) {
        return Stop::gone;  // ended meanwhile
    }
    why = refusal(before.pid, program, reply.errorText());
    return Stop::refused;
}

// Stops the folder's server: the one its status names, or else one that has not published
// its status yet (the module cannot name it, yet it runs and refuses starts). `stopped` gets
// its pid.
Stop stopFolderServer(ModuleClient& module, const Status& before, const std::string& program,
                      std::int64_t& stopped, std::string& why) {
    if (before.running) {
        stopped = before.pid;
        return stopServer(module, before, program, why);
    }
    for (const RTD::ServerProcess& process :
         RTD::findServerProcessesIn(program, RTD::workingFolderOf(::getpid()))) {
        const StopOutcome outcome = RTD::killServerProcess(process.pid, program);
        if (outcome.verdict == StopOutcome::Verdict::server) {
            stopped = process.pid;
            return Stop::stopped;
        }
        if (outcome.verdict == StopOutcome::Verdict::failed && outcome.error == ESRCH) {
            continue;  // ended meanwhile
        }
        why =
            refusal(process.pid, program, RTD::protocol::errorText(*outcome.refusal(process.pid)));
        return Stop::refused;
    }
    return Stop::gone;
}

// stop --pid N: one RTD server process, with the module's own checks, without the module.
int stopPid(Invocation& invocation) {
    const std::int64_t pid = std::stoll(invocation.line.value("pid"));
    const std::string program = serverProgramBeside(invocation.library);
    boost::system::error_code error;
    const std::string folder =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
    const Status block = decode(
        folder.empty()
            ? RTD::protocol::ServerStatus{}
            : RTD::lookAtFolder(folder, program,
                                static_cast<uid_t>(RTD::ownerOfProcess(static_cast<pid_t>(pid))))
                  .status);
    const StopOutcome outcome = RTD::killServerProcess(pid, program);
    if (outcome.verdict != StopOutcome::Verdict::server) {
        complain(refusal(pid, program, RTD::protocol::errorText(*outcome.refusal(pid))));
        return kFailure;
    }
    if (!invocation.json) {
        invocation.out.print("RTD server stopped (pid " + std::to_string(pid) + ")\n");
    }
    const auto stillRuns = [pid, &program] { return runsProgram(pid, program); };
    bool running = stillRuns();
    int result = kSuccess;
    if (invocation.line.has("wait")) {
        const double seconds = waitSeconds(invocation);
        running = waitUntil<bool>(seconds, stillRuns, [](bool runs) { return !runs; });
        result = running ? kNotRunning : kSuccess;
        if (!invocation.json) {
            invocation.out.print(running
                                     ? "RTD server: pid " + std::to_string(pid) +
                                           " still running " + waited(seconds) + "\n"
                                     : "RTD server: pid " + std::to_string(pid) + " has ended\n");
        }
    }
    if (invocation.json) {
        const bool visible = block.running && block.pid == pid;
        invocation.out.printJson(
            {{"action", "stopped"},
             {"stopped_pid", pid},
             {"running", running},
             {"pid", running ? pid : 0},
             {"host", visible ? block.host : ""},
             {"port", visible ? block.port : 0},
             {"working_folder", folder.empty() ? json(nullptr) : json(folder)}});
    } else {
        invocation.out.print("working folder: " + (folder.empty() ? "?" : folder) + "\n");
    }
    return result;
}

}  // namespace

int runStart(Invocation& invocation) {
    ModuleClient module(invocation.library, invocation.verbose);
    const Status before = readStatus(module);
    if (before.running) {
        return alreadyRunning(invocation, before);
    }
    if (!settingsAllowStart(invocation)) {
        return kNotConfigured;
    }
    return startAndWait(invocation, module, json::object(), "started");
}

int runStop(Invocation& invocation) {
    if (invocation.line.has("pid")) {
        return stopPid(invocation);
    }
    ModuleClient module(invocation.library, invocation.verbose);
    const Status before = readStatus(module);
    std::string why;
    std::int64_t stopped = 0;
    const Stop stop =
        stopFolderServer(module, before, serverProgramBeside(invocation.library), stopped, why);
    if (stop == Stop::refused) {
        complain(why);
        return kFailure;
    }
    if (!invocation.json) {
        invocation.out.print(stop == Stop::stopped
                                 ? "RTD server stopped (pid " + std::to_string(stopped) + ")\n"
                                 : "RTD server not running\n");
    }
    int result = kSuccess;
    Status after;
    if (stop == Stop::stopped && invocation.line.has("wait")) {
        const double seconds = waitSeconds(invocation);
        after = waitForStatus(module, false, seconds);
        result = after.running ? kNotRunning : kSuccess;
        if (!invocation.json) {
            invocation.out.print(after.running
                                     ? "RTD server: still running (pid " +
                                           std::to_string(after.pid) + ") " + waited(seconds) + "\n"
                                     : statusLine(after));
        }
    } else if (invocation.json) {
        after = readStatus(module);
    }
    if (invocation.json) {
        json document = statusJson(after);
        document["action"] = stop == Stop::stopped ? "stopped" : "none";
        if (stop == Stop::stopped) {
            document["stopped_pid"] = stopped;
        }
        invocation.out.printJson(document);
    } else {
        invocation.out.print(folderLine());
    }
    return result;
}

int runRestart(Invocation& invocation) {
    ModuleClient module(invocation.library, invocation.verbose);
    // Before anything is stopped: a restart that cannot start must leave the server running.
    if (!settingsAllowStart(invocation)) {
        return kNotConfigured;
    }
    const Status before = readStatus(module);
    json document = json::object();
    std::string action = "started";
    const std::string program = serverProgramBeside(invocation.library);
    std::string why;
    std::int64_t stopped = 0;
    const Stop stop = stopFolderServer(module, before, program, stopped, why);
    if (stop == Stop::refused) {
        complain(why);
        return kFailure;
    }
    if (stop == Stop::stopped) {
        if (!invocation.json) {
            invocation.out.print("RTD server stopped (pid " + std::to_string(stopped) + ")\n");
        }
        document["stopped_pid"] = stopped;
        action = "restarted";
        // Gone from the status and from the process table: a start refuses while it runs.
        const Status gone = waitForStatus(module, false, kStopSeconds);
        const bool runs = waitUntil<bool>(
            kStopSeconds, [&] { return runsProgram(stopped, program); },
            [](bool stillRuns) { return !stillRuns; });
        if (gone.running || runs) {
            complain("not starting the RTD server: pid " +
                     std::to_string(gone.running ? gone.pid : stopped) + " still runs " +
                     waited(kStopSeconds));
            return kFailure;
        }
    }
    return startAndWait(invocation, module, document, action);
}

}  // namespace RtdCtl
}  // namespace Orvo
