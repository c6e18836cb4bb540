#include "rtdctl/commands/server_action.h"

#include "rtd/protocol/method_errors.h"
#include "rtd/protocol/status.h"
#include "rtd/server/server_stop.h"
#include "rtd/server/status_block.h"
#include "rtd/settings/settings.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/own_file.h"
#include "rtd/system/proc.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/global_options.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/machine/graceful_stop.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/machine/server_output.h"
#include "rtdctl/machine/users.h"
#include "rtdctl/report/folder_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace Orvo {
namespace RtdCtl {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using State = FolderFacts::State;

// How often a wait looks again.
constexpr milliseconds kPollInterval{100};
// How often a start looks among its children for the server it launched, until it is there.
constexpr milliseconds kChildPollInterval{10};

// "10 s", "0.5 s".
std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// A child of this process that has ended, reaped: the server it started, reparented to it.
std::optional<siginfo_t> endedChild() {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
        return std::nullopt;
    }
    return info;
}

// "ended with exit status 3", "was ended by SIGSEGV (core dumped)".
std::string howItEnded(const siginfo_t& ended) {
    if (ended.si_code == CLD_EXITED) {
        return "ended with exit status " + std::to_string(ended.si_status);
    }
    return "was ended by " + signalName(ended.si_status) +
           (ended.si_code == CLD_DUMPED ? " (core dumped)" : "");
}

// The settings check a start makes first, by the module's own loader: a module that cannot
// load its settings starts the server with no arguments at all, so that is refused unless
// --force. A file it ignores or cannot read only gets a warning: the server gets the defaults.
// Why the start is refused, or "".
// `values` gets each value the module will not use as written, each said in one warning.
std::string settingsRefusal(const Invocation& invocation, bool force,
                            std::vector<Diagnostic>& values) {
    const auto file = RTD::getEditorSettingsFile();
    const RTD::SettingsLoad load = RTD::loadSettings(file);
    if (!load.failsTheModule()) {
        if (const std::string warning = defaultsWarning(load, file.string()); !warning.empty()) {
            complain("warning: " + warning);
        }
        values = valuesNotAsWritten(checkSettingsFile(file, true, load));
        for (const Diagnostic& value : values) {
            complain("warning: " + value.message + "; run '" +
                     commandFor(invocation.line, "check") + "'");
        }
        return {};
    }
    const SettingsCheck check = checkSettingsFile(file, true, load);
    const auto firstError =
        std::find_if(check.diagnostics.begin(), check.diagnostics.end(),
                     [](const Diagnostic& d) { return d.kind == Diagnostic::Kind::error; });
    if (firstError != check.diagnostics.end()) {
        printError(formatDiagnostic(file.string(), *firstError, colourOnStandardError()));
    }
    if (!force) {
        return "not starting the RTD server: the module cannot load its settings; run '" +
               commandFor(invocation.line, "check") + "' for details";
    }
    complain(
        "warning: starting the RTD server anyway (--force): the module has no settings, so it "
        "starts the server with no arguments at all");
    return {};
}

// What stands where the server makes its key file, or a folder it cannot make it in, said as
// found: the server's own start would only fail. The exit status and why, or nullopt.
std::optional<std::pair<int, std::string>> keyFileRefusal(const FolderFacts& facts) {
    const std::string name = RTD::statusBlock::kSegmentName;
    const RTD::OwnFile file = RTD::openOwnFile(name.c_str(), O_RDONLY, 0, ::geteuid());
    if (file.verdict == RTD::FileVerdict::ours) {
        return std::nullopt;
    }
    if (file.verdict == RTD::FileVerdict::missing) {
        if (::faccessat(AT_FDCWD, ".", W_OK, AT_EACCESS) == 0) {
            return std::nullopt;
        }
        const int error = errno;
        return std::pair{error == EACCES || error == EPERM ? kNoPrivilege : kFailure,
                         "the server cannot make its key file " + name + " in " + facts.folder +
                             " (" + std::strerror(error) + ")"};
    }
    // Another user's, judged as such or one this user may not even open (0640).
    struct stat named {};
    if (file.verdict == RTD::FileVerdict::foreign ||
        (file.verdict == RTD::FileVerdict::unusable && file.error == EACCES &&
         ::lstat(name.c_str(), &named) == 0 && named.st_uid != ::geteuid())) {
        const uid_t owner =
            file.verdict == RTD::FileVerdict::foreign ? file.info.st_uid : named.st_uid;
        return std::pair{kFailure, "its key file " + facts.folder + "/" + name +
                                       " belongs to user " + userName(owner) +
                                       "; only that user or root can remove it"};
    }
    return std::pair{kFailure, "its key file " + facts.folder + "/" + name +
                                   " is not this user's own: " + RTD::whyNotOurs(file, "") +
                                   "; remove it, and the server makes its own"};
}

// The server this process started: its child since the launch made this process the
// subreaper. Any server of the folder when that cannot be told.
std::int64_t startedPid(const FolderFacts& facts) {
    for (const RTD::ServerProcess& server : facts.servers) {
        const auto stat = RTD::statOf(server.pid);
        if (stat && stat->parent == ::getpid()) {
            return server.pid;
        }
    }
    return facts.pid();
}

// Whether the launched server has become this process's child (as the subreaper) and runs the
// server program in the folder: told from this process's own list of children, without
// reading all of /proc. nullopt when that list cannot be read.
std::optional<bool> serverIsOurChild(const std::string& program,
                                     const std::optional<RTD::FolderId>& folder) {
    const std::string self = std::to_string(::getpid());
    std::ifstream children(RTD::procPath(::getpid(), ("task/" + self + "/children").c_str()));
    if (!children) {
        return std::nullopt;
    }
    for (pid_t child = 0; children >> child;) {
        if (RTD::isServerIn(child, program, folder)) {
            return true;
        }
    }
    return false;
}

// Keeps what this start came to for a later status; a file that cannot be kept is said.
void keepOutcome(const ServerOutput& output, std::int64_t pid, const char* outcome,
                 const siginfo_t* ended = nullptr) {
    StartOutcome kept;
    kept.time = static_cast<double>(std::time(nullptr));
    kept.pid = pid;
    kept.outcome = outcome;
    if (ended != nullptr && ended->si_code == CLD_EXITED) {
        kept.exitStatus = ended->si_status;
    } else if (ended != nullptr) {
        kept.signal = signalName(ended->si_status);
    }
    kept.outputStart = output.start;
    if (const std::string why = recordStart(kept); !why.empty()) {
        complain(std::string("warning: cannot keep the start's outcome in ") + kLastStartFile +
                 ": " + why);
    }
}

// A started server that ended before it published its status: how, and its last lines.
int startFailed(ServerAction& action, const ServerOutput& output, const siginfo_t& ended,
                ActionReport report) {
    keepOutcome(output, ended.si_pid, "ended", &ended);
    const std::vector<std::string> lines = lastLinesSinceStart(output, kOutputLines);
    std::string message = "the RTD server (pid " + std::to_string(ended.si_pid) + ") " +
                          howItEnded(ended) + " before it published its status";
    std::string detail;
    if (!output.fd) {
        message += "; its output went to /dev/null";
    } else if (lines.empty()) {
        message += "; it wrote nothing to " + output.path;
    } else if (!action.invocation().json) {  // the document has them in "output"
        message += "; its last lines in " + output.path + ":";
        for (const std::string& line : lines) {
            detail += "  " + escapeControls(line) + "\n";
        }
    }
    // A start that failed started nothing; a restart's stop still happened.
    report.action = report.stoppedOne() ? std::optional<std::string>("stopped") : std::nullopt;
    report.running = false;
    report.published = false;
    report.pid = ended.si_pid;
    if (ended.si_code == CLD_EXITED) {
        report.exitStatus = ended.si_status;
    } else {
        report.signal = signalName(ended.si_status);
    }
    report.output = lines;
    const int status = action.fail(kNotStarted, message, report);
    printError(detail);
    return status;
}

}  // namespace

ServerAction::ServerAction(Invocation& invocation, Action command)
    : invocation_(invocation),
      command_(command),
      options_(ActionOptions::read(invocation.line, command)),
      program_(serverProgramBeside(invocation.library)) {}

FolderFacts ServerAction::look(const Deadline& deadline,
                               const std::vector<RTD::ServerProcess>* known) const {
    return readFolderFacts(program_, deadline.semaphoreWait(), known);
}

void ServerAction::warnOfSemaphore(const FolderFacts& facts) {
    if (facts.semaphore.outcome == RTD::SemaphoreUse::Outcome::notFree && !toldSemaphore_) {
        toldSemaphore_ = true;
        complain("warning: the status semaphore is " + semaphoreText(facts));
    }
}

std::optional<int> ServerAction::refuseAnotherUsers(const FolderFacts& facts, const char* verb) {
    const std::string what = std::string("not ") + verb + " the RTD server of " + facts.folder;
    if (const std::string hint = rootMustActAs(facts.owner); !hint.empty()) {
        return fail(kNoPrivilege,
                    what + " as root: the folder belongs to user " + facts.userOf(facts.owner) +
                        "; " + hint,
                    ActionReport::inFolder(facts.folder));
    }
    const RTD::ServerProcess* other = facts.anotherUsersServer();
    if (other == nullptr) {
        return std::nullopt;
    }
    ActionReport report;
    report.saw(facts);
    const std::string owner = facts.userOf(other->uid);
    const std::string hint = rootMustActAs(other->uid);
    return fail(kNoPrivilege,
                what + ": it runs as another user, unseen (pid " + std::to_string(other->pid) +
                    ", user " + owner + "); " +
                    (!hint.empty() ? hint
                     : other->uid == 0
                         ? std::string("only root can act on it")
                         : "only that user, or root with --user " + owner + ", can act on it"),
                report);
}

void ServerAction::print(const std::string& text) {
    if (!invocation_.json) {
        invocation_.out.print(text);
    }
}

int ServerAction::fail(int status, const std::string& message, const ActionReport& report) {
    return invocation_.fail(status, message, document(report));
}

int ServerAction::succeed(const ActionReport& report) {
    if (invocation_.json) {
        invocation_.print(document(report));
    }
    return kSuccess;
}

void ServerAction::settingsChecked(const std::vector<Diagnostic>& values) {
    notAsWritten_ = valuesJson(values);
}

nlohmann::json ServerAction::document(const ActionReport& report) const {
    nlohmann::json document = report.toJson(command_);
    if (document.contains("settings_not_as_written")) {
        document["settings_not_as_written"] = notAsWritten_;
    }
    return document;
}

ActionOptions ActionOptions::read(const ParsedLine& line, Action command) {
    ActionOptions options;
    const std::optional<double> wait = line.get(command == Action::stop ? kWaitStop : kWaitStart);
    options.noWait = line.has(kNoWait);
    if (wait && options.noWait) {
        throw UsageError("--wait and --no-wait exclude each other", line.command);
    }
    if (command == Action::stop) {
        options.wait = wait;
    } else if (command == Action::start || !options.noWait) {
        options.wait = wait.value_or(kDefaultWaitSeconds);
    }
    options.force = line.has(kForce);
    options.timeout = line.get(kTimeout).value_or(kDefaultTimeoutSeconds);
    options.signal = line.get(kSignal).value_or(SIGTERM);
    options.pid = line.get(kPid);
    options.folderNamed = line.has(kWorkingFolder);
    return options;
}

std::string folderLine(const std::string& folder) {
    return "working folder: " + (folder.empty() ? "?" : escapeControls(folder)) + "\n";
}

std::optional<int> refuseStart(ServerAction& action, const FolderFacts& facts, const char* verb) {
    Invocation& invocation = action.invocation();
    ActionReport report;
    report.saw(facts);
    struct stat installed {};
    if (::stat(action.program().c_str(), &installed) != 0) {
        return action.fail(kNotInstalled,
                           "cannot start the RTD server: " + missingServerProgram(action.program()),
                           ActionReport::inFolder(facts.folder));
    }
    if (const std::string collides = collision(facts); !collides.empty()) {
        return action.fail(kFailure, std::string("not ") + verb + " the RTD server: " + collides,
                           report);
    }
    if (const auto refusal = keyFileRefusal(facts)) {
        return action.fail(refusal->first,
                           std::string("not ") + verb + " the RTD server: " + refusal->second,
                           report);
    }
    if (facts.semaphoreHeldElsewhere()) {
        return action.fail(
            kFailure,
            std::string("not ") + verb + " the RTD server: the status semaphore is " +
                semaphoreHolder(facts) + ", so a server started now could not publish its status" +
                semaphoreRemedy(facts),
            report);
    }
    action.warnOfSemaphore(facts);
    std::vector<Diagnostic> values;
    const std::string refusal = settingsRefusal(invocation, action.options().force, values);
    action.settingsChecked(values);
    if (!refusal.empty()) {
        return action.fail(kNotConfigured, refusal, report);
    }
    return std::nullopt;
}

FolderFacts awaitSeen(ServerAction& action, FolderFacts facts, const Deadline& deadline) {
    while (facts.state() == State::unseen && !action.options().noWait && !deadline.passed()) {
        std::this_thread::sleep_for(std::min(kPollInterval, deadline.left()));
        facts = action.look(deadline);
    }
    return facts;
}

int alreadyRunning(ServerAction& action, const FolderFacts& facts, ActionReport report) {
    action.warnOfSemaphore(facts);
    report.saw(facts);
    if (facts.state() == State::unseen || facts.stopped) {
        // Not healthy: a script's `status || start` must not believe it healed the folder.
        report.action = report.stoppedOne() ? std::optional<std::string>("stopped") : std::nullopt;
        return action.fail(
            kFailure,
            "the RTD server (pid " + std::to_string(facts.pid()) + ") runs, but " +
                (facts.stopped ? std::string("it is stopped by a signal: it answers nothing")
                               : "the editor cannot see it: " + whyUnseen(facts)) +
                "; restart it: " + commandFor(action.invocation().line, "restart"),
            report);
    }
    report.action = report.stoppedOne() ? "stopped" : "none";
    std::string drift;
    if (facts.state() == State::running) {
        const auto file = RTD::getEditorSettingsFile();
        const RTD::SettingsLoad load = RTD::loadSettings(file);
        const auto commandLine = RTD::commandLineOf(static_cast<pid_t>(facts.pid()));
        if (!load.failsTheModule() && !commandLine.empty()) {
            for (const SettingChange& change : settingChanges(commandLine, load.values)) {
                drift += (drift.empty() ? "" : ", ") + changeText(change);
            }
        }
    }
    action.print("RTD server already running (pid " + std::to_string(facts.pid()) + ")" +
                 (drift.empty()
                      ? ""
                      : "; settings changed since its start (" + drift + "): restart to apply") +
                 "\n" + folderLine(facts.folder));
    return action.succeed(report);
}

namespace {

// The module refused the start request: another start came first, or it could not launch.
int startRefused(ServerAction& action, const Reply& reply, const std::string& folder,
                 const Deadline& deadline, ActionReport report) {
    const auto error = RTD::protocol::parseMethodError(reply.errorText());
    if (error && std::holds_alternative<RTD::protocol::AlreadyStarted>(*error)) {
        // Another start came first.
        return alreadyRunning(action, action.look(deadline), report);
    }
    report.forgetServer(folder);
    report.action = report.stoppedOne() ? std::optional<std::string>("stopped") : std::nullopt;
    if (error && std::holds_alternative<RTD::protocol::ProgramMissing>(*error)) {
        // Removed since refuseStart looked.
        return action.fail(
            kNotInstalled,
            "cannot start the RTD server: " +
                missingServerProgram(std::get<RTD::protocol::ProgramMissing>(*error).program),
            report);
    }
    return action.fail(kFailure, "cannot start the RTD server: " + reply.errorText(), report);
}

// Watches the server the module launched until it has published its status, it has ended or
// the deadline has passed (with --no-wait: until it is found), as the subreaper of it when
// `subreaper`.
int watchStart(ServerAction& action, const ServerOutput& output, const Deadline& deadline,
               bool subreaper, ActionReport report) {
    const bool wait = !action.options().noWait;
    std::int64_t pid = 0;
    // /proc is scanned until the launched server is found (once, as a rule); from then on only
    // the status is read, and its pidfd says at once when it ends.
    std::optional<std::vector<RTD::ServerProcess>> launched;
    RTD::UniqueFd pidfd;
    const std::optional<RTD::FolderId> here = RTD::folderIdAt(".");
    for (;;) {
        if (const auto ended = endedChild()) {
            return startFailed(action, output, *ended, report);
        }
        // Until the server has been exec'd there is nothing a look at /proc could find: each
        // look costs in proportion to the machine's processes.
        if (subreaper && wait && pid == 0 && !deadline.passed() &&
            serverIsOurChild(action.program(), here) == std::optional<bool>(false)) {
            std::this_thread::sleep_for(std::min(kChildPollInterval, deadline.left()));
            continue;
        }
        const FolderFacts facts =
            action.look(wait ? deadline : Deadline(0), launched ? &*launched : nullptr);
        action.warnOfSemaphore(facts);
        if (pid == 0) {
            pid = startedPid(facts);
            if (pid != 0) {
                launched = facts.servers;
                pidfd = RTD::pidfdOwn(static_cast<pid_t>(pid));
            }
        }
        report.saw(facts);
        report.pid = pid != 0 ? std::optional<std::int64_t>(pid) : std::nullopt;
        const std::string started =
            "RTD server started" + (pid != 0 ? " (pid " + std::to_string(pid) + ")" : "") + "\n";
        if (!wait || facts.state() == State::running) {
            keepOutcome(output, pid, facts.state() == State::running ? "published" : "launched");
            action.print(started +
                         (facts.state() == State::running ? serverLine(facts) : std::string()) +
                         folderLine(facts.folder));
            return action.succeed(report);
        }
        if (deadline.passed()) {
            keepOutcome(output, pid, "not_published");
            report.action =
                report.stoppedOne() ? std::optional<std::string>("stopped") : std::nullopt;
            return action.fail(kNotStarted,
                               "the RTD server started" +
                                   (pid != 0 ? " (pid " + std::to_string(pid) + ")" : "") +
                                   " but it has not published its status within " +
                                   secondsText(*action.options().wait),
                               report);
        }
        const milliseconds pause = std::min(kPollInterval, deadline.left());
        if (pidfd) {
            pollfd end{pidfd.get(), POLLIN, 0};
            ::poll(&end, 1, static_cast<int>(pause.count()));  // readable: it has ended
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
}

}  // namespace

int launch(ServerAction& action, const std::string& folder, const Deadline& deadline,
           ActionReport report) {
    Invocation& invocation = action.invocation();
    report.action = report.stoppedOne() ? "restarted" : "started";
    ServerOutput output = openServerOutput();
    if (!output.refusal.empty()) {
        complain("warning: not writing the server's output to " + output.path + ": " +
                 output.refusal + "; it goes to /dev/null");
    }
    if (!output.rollFailure.empty()) {
        complain("warning: " + output.rollFailure);
    }
    // The module launches the server detached (it forks twice): as the subreaper, this process
    // becomes its parent, and learns when and how it ends.
    const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    if (!subreaper) {
        complain(std::string("warning: cannot watch the server's end: ") + std::strerror(errno));
    }
    ModuleClient module(invocation.library, invocation.verbose);
    const Reply reply = module.startServer(output.fd ? output.fd.get() : -1);
    if (!reply.ok()) {
        return startRefused(action, reply, folder, deadline, report);
    }
    return watchStart(action, output, deadline, subreaper, report);
}

int stopAll(ServerAction& action, const std::vector<std::int64_t>& pids, const std::string& folder,
            const Deadline& deadline, ActionReport& report, std::string& failure) {
    using Outcome = StoppedProcess::Outcome;
    const double timeout = action.options().timeout;
    StopPlan plan;
    plan.program = action.program();
    // The folder acted on is the working one: what it is, however it is named.
    if (!folder.empty()) {
        plan.folder = RTD::folderIdAt(".");
        plan.folderName = folder;
    }
    plan.signal = action.options().signal;
    const auto begin = Clock::now();
    const auto afterTimeout = begin + milliseconds(std::llround(timeout * 1000));
    plan.killAt = deadline.cap(afterTimeout);
    // What the server was given: --timeout, or what --wait left of it (nothing when it ran out
    // before the stop began), to a tenth of a second.
    const milliseconds left =
        std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(plan.killAt - begin));
    const double grace = plan.killAt == afterTimeout
                             ? timeout
                             : std::round(static_cast<double>(left.count()) / 100) / 10;
    std::vector<std::int64_t> stopped;
    std::vector<std::int64_t> killed;
    std::vector<std::int64_t> remaining;
    int status = kSuccess;
    for (const StoppedProcess& process : stopProcesses(pids, plan)) {
        const std::string pid = std::to_string(process.pid);
        if (process.outcome == Outcome::ended || process.outcome == Outcome::killed) {
            stopped.push_back(process.pid);
            action.print("RTD server stopped (pid " + pid + ")\n");
            if (process.outcome == Outcome::killed) {
                killed.push_back(process.pid);
                complain("warning: pid " + pid + " still ran " + secondsText(grace) + " after " +
                         signalName(plan.signal) + ": killed it (SIGKILL)");
            }
            continue;
        }
        remaining.push_back(process.pid);
        const bool denied = process.outcome == Outcome::refused &&
                            process.check.verdict == RTD::StopOutcome::Verdict::failed &&
                            process.check.error == EPERM;
        if (status == kSuccess) {
            status = denied ? kNoPrivilege : kFailure;
            failure = whyNotStopped(process, plan);
        } else {
            complain(whyNotStopped(process, plan));
        }
    }
    if (!folder.empty() && !stopped.empty()) {
        // Kept for a later status: the server this tool ended did not crash.
        ToolStop kept;
        kept.time = static_cast<double>(std::time(nullptr));
        for (const std::int64_t pid : stopped) {
            const bool wasKilled = std::find(killed.begin(), killed.end(), pid) != killed.end();
            kept.ended.emplace_back(pid, signalName(wasKilled ? SIGKILL : plan.signal));
        }
        if (const std::string why = recordStop(kept); !why.empty()) {
            complain(std::string("warning: cannot keep the stop in ") + kLastStartFile + ": " +
                     why);
        }
    }
    report.stoppedPid =
        stopped.empty() ? std::nullopt : std::optional<std::int64_t>(stopped.front());
    report.stoppedPids = stopped;
    report.killedPids = killed;
    if (remaining.empty()) {
        report.running = false;
        report.published = false;
        report.pid.reset();
        report.host.reset();
        report.port.reset();
    } else if (!folder.empty()) {  // servers of the folder, all of them
        if (report.pid != remaining.front()) {
            report.published = false;
            report.pid = remaining.front();
            report.host.reset();
            report.port.reset();
        }
        report.running = true;
    }
    return status;
}

std::optional<int> refuseRootFolder(ServerAction& action, const char* verb) {
    // / by what it is, not by its name: a bind mount of it is / too.
    if (action.options().folderNamed || RTD::folderIdAt(".") != RTD::folderIdAt("/")) {
        return std::nullopt;
    }
    return action.fail(kFailure,
                       std::string("not ") + verb +
                           " an RTD server in /: it would write its log, output and key file "
                           "there; give its folder with -C DIR (-C / for / itself)",
                       ActionReport::inFolder("/"));
}

}  // namespace RtdCtl
}  // namespace Orvo
