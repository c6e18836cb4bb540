// The command table, the options, and the commands that do not drive the server: settings,
// check, version, request and help.
#include "rtdctl/commands.h"

#include "orvo/build_facts.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/machine/graceful_stop.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/machine/users.h"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using Kind = Diagnostic::Kind;

// Takes the version from the build facts; runVersion reports it as the tool's own version.
constexpr const char* kVersion = Build::kVersion;

// "10", "0.5": a number of the help as the options take it.
std::string number(double value) {
    // Default stream formatting prints 10.0 as "10" and 0.5 as "0.5", so help texts show no
    // trailing zeros.
    std::ostringstream text;
    text << value;
    return text.str();
}

// These are defined above the descriptions that use them, because namespace-scope objects in one
// file are initialised in order.
const std::string kWaitRange = "0 to " + number(kMaxWaitSeconds);
const std::string kDefaultWait = number(kDefaultWaitSeconds);

// Only decimal digits (and a fraction): strtod would also take "0x10", "1e3" and "inf".
bool decimalNumber(const std::string& text, bool fraction) {
    // With `fraction`, the value splits at the first point: "1.5" gives "1" and "5". A lone "1."
    // or ".5" has an empty side and is refused, as is "1.2.3".
    const std::size_t point = fraction ? text.find('.') : std::string::npos;
    const std::string whole = text.substr(0, point);
    // With no point, the second part is set to "1" so that it passes, and only the whole number is
    // tested.
    const std::string part = point == std::string::npos ? "1" : text.substr(point + 1);
    const auto digits = [](const std::string& word) {
        return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && digits(part);
}

// A sign, exponent or hex form fails the digit test before strtod sees it, so a negative time can
// never pass.
std::string refuseSeconds(const std::string& value) {
    const std::string refusal = "takes " + kWaitRange + " seconds";
    if (!decimalNumber(value, true)) {
        return refusal;
    }
    const double seconds = std::strtod(value.c_str(), nullptr);
    // A value equal to kMaxWaitSeconds passes; anything above it is refused.
    return seconds <= kMaxWaitSeconds ? "" : refusal;
}

std::string refuseSignal(const std::string& value) {
    return parseSignal(value) ? "" : "takes a signal name such as TERM or RTMIN+1, or a number";
}

std::string refusePid(const std::string& value) {
    const bool negative = !value.empty() && value[0] == '-';
    // strtoll only sets errno on failure, so it is cleared first. A value out of range for long
    // long then shows up as ERANGE.
    errno = 0;
    std::strtoll(value.c_str(), nullptr, 10);
    // A single leading minus is allowed, so "-1" passes here, while "--1" and "+1" fail the digit
    // test.
    return decimalNumber(value.substr(negative ? 1 : 0), false) && errno == 0
               ? ""
               : "takes a process id";
}

std::string refuseUser(const std::string& value) {
    // The user database is consulted while the command line is parsed, so an unknown name is
    // refused before any command runs.
    return ::getpwnam(value.c_str()) != nullptr ? "" : "takes the name of a user of this machine";
}

std::string plural(std::size_t count, const std::string& word) {
    // Gives "1 error", "0 errors" and "2 warnings".
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A word as a shell reads it back: 'it'\''s' where it holds more than letters and such.
std::string shellWord(const std::string& word) {
    // A word made only of these characters is printed bare; an empty word is quoted as ''.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "@%+=:,./_-") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes
        // 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What the loader's outcome is called in JSON.
const char* outcomeName(RTD::SettingsLoad::Result result) {
    using Load = RTD::SettingsLoad::Result;
    switch (result) {
        case Load::loaded:
            return "loaded";
        case Load::noFile:
            return "no_file";
        case Load::emptyFile:
            return "empty_file";
        case Load::unreadable:
            return "unreadable";
        case Load::untrusted:
            return "untrusted";
        case Load::failed:
            // failed breaks out to the final return, which also gives "failed" for any value the
            // switch does not list.
            break;
    }
    return "failed";
}

// The module would have no settings: why, in the check's words and places.
int settingsFail(Invocation& invocation, const std::string& file, const RTD::SettingsLoad& load,
                 json document) {
    // The check is run again only to explain the failure; its diagnostics carry the lines and
    // columns the loader's reason lacks.
    const SettingsCheck check = checkSettingsFile(file, true, load);
    std::string errors;  // their first lines
    for (const Diagnostic& diagnostic : check.diagnostics) {
        if (diagnostic.kind == Kind::error) {
            const std::string text = formatDiagnostic(file, diagnostic);
            // Only the first line of each diagnostic goes into JSON; the quoted source line and
            // caret are left out.
            errors += (errors.empty() ? "" : "\n") + text.substr(0, text.find('\n'));
            if (!invocation.json) {
                printError(formatDiagnostic(file, diagnostic, colourOnStandardError()));
            }
        }
    }
    if (invocation.json) {
        document["outcome"] = "failed";
        document["values"] = nullptr;
        // The loader's own reason is used when the check found no error to name.
        document["error"] = errors.empty() ? load.reason : errors;
        invocation.print(document);
    } else {
        complain("the RTD module cannot load its settings from " + file);
    }
    return kFailure;
}

// Loads the module's settings file as the module would, and writes nothing: a request would
// log, and create the file when there is none.
int runSettings(Invocation& invocation) {
    const std::string file = RTD::getEditorSettingsFile().string();
    const RTD::SettingsLoad load = RTD::loadSettings(file);
    // Every key is present from the start, so a consumer always sees the same fields, with null
    // where nothing applies.
    json document = {{"file", file},
                     {"outcome", outcomeName(load.result)},
                     {"values", json(load.values)},
                     {"writes_default_file", nullptr},
                     {"warning", nullptr},
                     {"error", nullptr}};
    // When the module could not load its settings, the outcome is reported as a failure, with the
    // reasons found by the check.
    if (load.failsTheModule()) {
        return settingsFail(invocation, file, load, document);
    }
    const bool noFile = load.result == RTD::SettingsLoad::Result::noFile;
    // This is true only when there is no file and the loader reports its default file result as
    // written.
    const bool writes = noFile && load.defaultFile.result == RTD::DefaultFileWrite::Result::written;
    const std::string warning = defaultsWarning(load, file);
    if (invocation.json) {
        // writes_default_file stays null when a file exists, and is true or false only when there
        // is none.
        if (noFile) {
            document["writes_default_file"] = writes;
        }
        if (!warning.empty()) {
            document["warning"] = warning;
        }
        invocation.print(document);
        return kSuccess;
    }
    if (!warning.empty()) {
        complain("warning: " + warning);
    }
    std::string where = "settings file: " + file;
    if (writes) {
        where += " (missing: the RTD module writes it with these values on its first request)";
    } else if (noFile) {
        where += " (missing)";
    }
    // Everything but the warning goes to standard output.
    invocation.out.print(where + "\n" + describeSettings(json(load.values)));
    return kSuccess;
}

json diagnosticJson(const Diagnostic& diagnostic) {
    // Zero means there is no line or column, as for a whole-file problem, and becomes null in
    // JSON.
    const auto orNull = [](std::size_t n) { return n == 0 ? json(nullptr) : json(n); };
    return {{"line", orNull(diagnostic.line)},
            {"column", orNull(diagnostic.column)},
            {"key", diagnostic.key.empty() ? json(nullptr) : json(diagnostic.key)},
            {"message", diagnostic.message}};
}

int runCheck(Invocation& invocation) {
    const bool named = !invocation.line.operands.empty();
    const std::string file =
        named ? invocation.line.operands.front() : RTD::getEditorSettingsFile().string();
    // The default file is always the module's; a named file is asked whether it is the module's
    // file, which changes how it is checked and what is printed after the summary.
    const bool moduleFile = !named || isModuleSettingsFile(file);
    const SettingsCheck check = checkSettingsFile(file, moduleFile);
    const std::size_t errors = check.count(Kind::error);
    const std::size_t warnings = check.count(Kind::warning);
    const bool strict = invocation.line.has("strict");
    // Warnings never fail on their own: a valid file with 2 warnings succeeds without --strict and
    // fails with it.
    const int result = check.valid && !(strict && warnings > 0) ? kSuccess : kFailure;
    // Summaries read like "f: invalid, 1 error, 2 warnings" or "f: valid, 2 warnings (--strict:
    // warnings fail)".
    std::string summary =
        file + (check.valid ? ": valid" : ": invalid, " + plural(errors, "error"));
    if (warnings > 0) {
        summary += ", " + plural(warnings, "warning");
    }
    if (check.valid && strict && warnings > 0) {
        summary += " (--strict: warnings fail)";
    }
    if (invocation.json) {
        json document = {{"file", file},
                         {"valid", check.valid},
                         {"errors", json::array()},
                         {"warnings", json::array()},
                         {"values", check.values},
                         {"error", result == kSuccess ? json(nullptr) : json(summary)}};
        for (const Diagnostic& diagnostic : check.diagnostics) {
            // Diagnostics are sorted by kind: errors go to "errors", and every other kind to
            // "warnings".
            document[diagnostic.kind == Kind::error ? "errors" : "warnings"].push_back(
                diagnosticJson(diagnostic));
        }
        invocation.print(document);
        return result;
    }
    const bool colour = colourOnStandardError();
    // In text mode the diagnostics go to standard error and the summary to standard output, so
    // each can be redirected apart.
    for (const Diagnostic& diagnostic : check.diagnostics) {
        printError(formatDiagnostic(file, diagnostic, colour));
    }
    invocation.out.print(summary + "\n");
    if (!moduleFile) {
        invocation.out.print("the module reads " + RTD::getEditorSettingsFile().string() + "\n");
    } else if (check.valid) {
        invocation.out.print("the module runs with:\n" + describeSettings(check.values));
    }
    return result;
}

// Asks the module's own function, not a request: a request writes log records, and the
// settings file when there is none.
int runVersion(Invocation& invocation) {
    json document = {{"library", invocation.library}, {"module", nullptr}, {"tool", kVersion}};
    std::string moduleVersion;
    try {
        // Any runtime_error from loading the module or calling its function ends the command; the
        // JSON keeps "module" as null.
        moduleVersion = readModuleVersion(invocation.library);
    } catch (const std::runtime_error& error) {
        return invocation.fail(kFailure, error.what(), document);
    }
    if (invocation.json) {
        document["module"] = moduleVersion;
        invocation.print(document);
    } else {
        invocation.out.print("libOrvoRTD " + moduleVersion + " (" + invocation.library +
                             ")\norvo-rtdctl " + kVersion + "\n");
    }
    return kSuccess;
}

// The reply as it came; with --json, a reply that is no JSON reply at all is a failure of its
// own, so that the one document is still JSON.
int runRequest(Invocation& invocation) {
    // A request acts as the editor in the working folder: it writes the module's log there, and
    // may start or stop its server.
    struct stat folder {};
    // A folder that cannot be stat'ed skips the ownership test, and the request is sent anyway.
    if (::stat(".", &folder) == 0) {
        // A non-empty hint means the caller is root in another user's folder, and the hint says
        // how to act as that user.
        if (const std::string hint = rootMustActAs(folder.st_uid); !hint.empty()) {
            return invocation.fail(
                kNoPrivilege,
                "not sending the request in " + boost::filesystem::current_path().string() +
                    " as root: the folder belongs to user " + userName(folder.st_uid) + "; " + hint,
                {{"reply", nullptr}});
        }
    }
    ModuleClient module(invocation.library, invocation.verbose);
    // The parser requires exactly one operand for request, so front() always has a word.
    const Reply reply = module.send(invocation.line.operands.front());
    // Only with --json does an unreadable reply need its own document; in text mode the raw text
    // is printed as it came.
    if (invocation.json && !reply.reply) {
        return invocation.fail(kFailure, reply.errorText(), {{"reply", reply.text}});
    }
    invocation.out.print(reply.text + "\n");
    // The text is printed even when the reply is an error; the exit status alone marks the
    // failure.
    return reply.ok() ? kSuccess : kFailure;
}

int runHelp(Invocation& invocation) {
    const Command* command = nullptr;
    if (!invocation.line.operands.empty()) {
        command = findCommand(invocation.line.operands.front());
        if (command == nullptr) {
            // An unknown name is a usage error with a suggestion, just as an unknown command would
            // be.
            throw unknownCommand(invocation.line.operands.front());
        }
    }
    printHelp(invocation.out, command, invocation.json);
    return kSuccess;
}

// Option fields in order: letter (0 for none), long name, value name (null for a flag), value used
// when the option is given bare (null when a value is required), help text, refusal check.
const Option kWorkingFolder{'C',
                            "working-folder",
                            "DIR",
                            nullptr,
                            "Work in DIR as if started there: the server shown, started or "
                            "stopped is DIR's, and relative paths start from DIR",
                            nullptr};
// kLibrary keeps only c_str() of this string, so the string must live as long as the option. Both
// are namespace-scope objects of this file.
const std::string kLibraryDescription = std::string("The RTD module to drive (default: ") +
                                        Build::kInstalledModule +
                                        "); the server program is the OrvoRTDServer beside it";
const Option kLibrary{0, "library", "PATH", nullptr, kLibraryDescription.c_str(), nullptr};
const Option kUser{0,
                   "user",
                   "NAME",
                   nullptr,
                   "Run the command as user NAME, as runuser -u NAME would (root only): after "
                   "-C, with that user's groups, HOME, USER and LOGNAME",
                   refuseUser};
const Option kJson{0, "json", nullptr, nullptr, "Print one JSON document instead of text", nullptr};
const Option kVerbose{
    'v',    "verbose", nullptr, nullptr, "Show the module's own log records, on standard error",
    nullptr};
const Option kHelp{'h', "help", nullptr, nullptr, "Show this help and exit", nullptr};
const Option kQuiet{
    'q', "quiet", nullptr, nullptr, "Print nothing: the exit status is the answer", nullptr};
const Option kVersionOption{'V',    "version", nullptr, nullptr, "Show the tool's version and exit",
                            nullptr};

const Option kAll{0,
                  "all",
                  nullptr,
                  nullptr,
                  "Every RTD server process on the machine instead, whatever its folder",
                  nullptr};
const std::string kWaitStartDescription =
    "Wait at most SECONDS (" + kWaitRange + "; " + kDefaultWait +
    " by default and without a value) for the server to publish its status, the tool's status "
    "reads included; the module's start request keeps its own waits";
// start and stop each have their own --wait object with its own text. A bare --wait, or one
// followed by a non-number, uses kDefaultWait.
const Option kWaitStart{
    0, "wait", "SECONDS", kDefaultWait.c_str(), kWaitStartDescription.c_str(), refuseSeconds};
const Option kNoWait{0,
                     "no-wait",
                     nullptr,
                     nullptr,
                     "Return once the server is launched, without waiting for its status",
                     nullptr};
const std::string kWaitStopDescription = "Take at most SECONDS in all (" + kWaitRange + "; " +
                                         kDefaultWait +
                                         " without a value): SIGKILL comes sooner than --timeout "
                                         "when need be";
const Option kWaitStop{
    0, "wait", "SECONDS", kDefaultWait.c_str(), kWaitStopDescription.c_str(), refuseSeconds};
const std::string kTimeoutDescription =
    "How long the server has to end after the first signal before it is killed (SIGKILL): " +
    kWaitRange + ", " + number(kDefaultTimeoutSeconds) + " by default";
// --timeout has no bare form, so it always needs SECONDS.
const Option kTimeout{0, "timeout", "SECONDS", nullptr, kTimeoutDescription.c_str(), refuseSeconds};
const Option kSignal{0,
                     "signal",
                     "SIG",
                     nullptr,
                     "The first signal, instead of TERM: a name such as TERM, SIGTERM, INT or "
                     "HUP, or a number",
                     refuseSignal};
const Option kForce{0,
                    "force",
                    nullptr,
                    nullptr,
                    "Start even when the module cannot load its settings: it then starts the "
                    "server with no arguments at all",
                    nullptr};
const Option kPid{0,
                  "pid",
                  "PID",
                  nullptr,
                  "Stop this RTD server process, in any folder, after the same checks as the "
                  "module's stop",
                  refusePid};
const Option kStrict{0, "strict", nullptr, nullptr, "Fail on warnings too", nullptr};

std::string refuseCount(const std::string& value) {
    // strtoull only marks overflow through errno, so errno is cleared first; a count too big for
    // unsigned long long is refused.
    char* end = nullptr;
    errno = 0;
    std::strtoull(value.c_str(), &end, 10);
    // The digit test refuses "-1", "+3" and "", which strtoull alone would accept or read as zero.
    const bool number =
        !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    return number && *end == '\0' && errno == 0 ? "" : "takes a count";
}

const std::string kStatusLinesDescription =
    "Then the last N records of the folder's log (default " + std::to_string(kStatusRecords) +
    "; 0 for none)";
// status and log each define their own -n, with different texts; the parser only finds the one of
// the command named.
const Option kStatusLines{'n', "lines", "N", nullptr, kStatusLinesDescription.c_str(), refuseCount};
const std::string kLogLinesDescription =
    "Only the last N records (lines with --server), of those --level, --since and --until let "
    "through; with --follow, " +
    std::to_string(kFollowRecords) + " unless given (0: only new ones)";
const Option kLogLines{'n', "lines", "N", nullptr, kLogLinesDescription.c_str(), refuseCount};
const Option kFollow{'f',
                     "follow",
                     nullptr,
                     nullptr,
                     "Then show what is written, across rolled files, until interrupted",
                     nullptr};
const std::string kLevelDescription = "Only records of LEVEL and more severe: " + logLevelList() +
                                      "; the file's words (WARN, VERB) and syslog's (warn, err, "
                                      "crit, notice) name the nearest level";
const Option kLevel{0, "level", "LEVEL", nullptr, kLevelDescription.c_str(), nullptr};
const Option kSince{0,
                    "since",
                    "TIME",
                    nullptr,
                    "Only records written at TIME or later: 'YYYY-MM-DD HH:MM[:SS]' (local "
                    "time), 'HH:MM[:SS]' (today), ISO 8601 with T, Z or an offset, today, "
                    "yesterday, now, or an age such as 30s, 10min, -2h or '1 day ago'",
                    nullptr};
const Option kUntil{0,
                    "until",
                    "TIME",
                    nullptr,
                    "Only records written at TIME or earlier, TIME as for --since",
                    nullptr};
const Option kServer{0,
                     "server",
                     nullptr,
                     nullptr,
                     "The output of a server the tool started (OrvoRTDServer.out) instead",
                     nullptr};

}  // namespace

// Builds a command line that reaches the same folder and user as this one, e.g. "orvo-rtdctl -C a
// -C 'my dir' --user bob start".
std::string commandFor(const ParsedLine& line, const std::string& command) {
    std::string text = "orvo-rtdctl";
    const auto folders = line.given.find("working-folder");
    if (folders != line.given.end()) {
        // Every -C is repeated in order, since each one is read relative to the folder before it.
        for (const std::string& folder : folders->second) {  // each relative to the one before
            text += " -C " + shellWord(folder);
        }
    }
    if (line.has("user")) {
        // Only the last --user given is repeated, as value() returns it.
        text += " --user " + shellWord(line.value("user"));
    }
    return text + " " + command;
}

const std::vector<const Option*>& globalOptions() {
    // This order is the order of the Options section in every help text.
    static const std::vector<const Option*> options = {
        &kWorkingFolder, &kUser, &kLibrary, &kJson, &kVerbose, &kQuiet, &kHelp, &kVersionOption};
    return options;
}

const std::vector<Command>& commands() {
    // Command fields in order: name, operand synopsis, fewest and most operands, summary line,
    // help text, own options and run function, then a last value that is kFailure for every
    // command but status. The order of the list is the order the help shows.
    static const std::vector<Command> table = {
        {"status",
         "",
         0,
         0,
         "Whether and how the server runs, its last records",
         "Shows the RTD server of the working folder as the machine holds it: every server "
         "process working there (from /proc, whoever runs it) and the folder's status, read "
         "without changing anything. For the server: its pid, user, start time, listen "
         "address and command line; a warning when the settings file has changed since it "
         "started, or when another RTD server listens on the same address and port; then the "
         "folder's last log records. Exit status 0 when the editor sees the server, 3 when "
         "none runs, 4 when one runs that the editor cannot see (the reason is shown). With "
         "--all: every RTD server process on the machine, with its user and folder, and "
         "whether its folder's status shows it (visible) or not (no status); another user's "
         "are listed too, though only root can read their folder.",
         {&kAll, &kStatusLines},
         runStatus,
         kUnknown},
        {"start",
         "",
         0,
         0,
         "Start the server unless it runs; wait for its status",
         "Starts the RTD server in the working folder with the module's settings and waits until "
         "it has published its status; exit status 0 also when a server process already works "
         "in the folder. The settings are loaded first as the module loads them: a module that "
         "cannot load them would start the server with no arguments at all, so that is refused "
         "(exit status 6). A file the module ignores gets a warning, and the server the "
         "defaults. The server's output goes to OrvoRTDServer.out in the folder; a server that "
         "ends before it publishes its status is reported with its exit status and last lines, "
         "as is one that has not published in time (exit status 7). A status semaphore that a "
         "live process other than the folder's servers holds is refused (exit status 1): a "
         "server started then could never publish its status. As root, a folder of another "
         "user is refused (exit status 4): act as that user with --user.",
         {&kWaitStart, &kNoWait, &kForce},
         runStart,
         kFailure},
        {"stop",
         "",
         0,
         0,
         "Stop the server (SIGTERM, then SIGKILL), if it runs",
         "Stops every RTD server process working in the folder: each gets SIGTERM (or --signal) "
         "once the module's checks pass (it runs the server program, in this folder), and "
         "SIGKILL when it still runs after --timeout seconds. Exit status 0 also when none "
         "runs; 4 for a server of another user's, or as root in a folder of another user's.",
         {&kTimeout, &kSignal, &kWaitStop, &kPid},
         runStop,
         kFailure},
        {"restart",
         "",
         0,
         0,
         "Stop the server, then start it as start does",
         "Stops the folder's RTD server processes as stop does, then starts one as start does. "
         "Whatever would keep start from starting (the settings, no server program, a status "
         "semaphore held elsewhere) is checked before anything is stopped; --wait bounds the "
         "stop and the wait for the status, not the module's start request.",
         {&kWaitStart, &kNoWait, &kTimeout, &kSignal, &kForce},
         runRestart,
         kFailure},
        {"log",
         "",
         0,
         0,
         "The module's log records of the working folder",
         "Shows the records of the module's log in the working folder (OrvoRTD.log and the "
         "files rolled from it), oldest first, each as the file holds it, control characters "
         "escaped (ESC as \\e, others as \\xHH); with --json, one JSON object a record a line, "
         "its time in ISO 8601 with the local offset. The files are only read, the last records "
         "from their ends, and only this user's own files with one name: a FIFO, a link, a hard "
         "link or another user's file in their place is skipped and said so. No log at all is "
         "said on standard error, with exit status 0.",
         {&kLogLines, &kFollow, &kLevel, &kSince, &kUntil, &kServer},
         runLog,
         kFailure},
        {"settings",
         "",
         0,
         0,
         "The settings the module runs with, and their file",
         "Shows the settings the module runs with and the file they come from, loaded as the "
         "module loads them; when there is no file, the defaults the module writes there; when "
         "the module cannot load them, why (exit status 1). Reads the file only; the module "
         "is not loaded.",
         {},
         runSettings,
         kFailure},
        {"check",
         "FILE",
         0,
         1,
         "Check a settings file (default: the module's)",
         "Checks a settings file with the module's own loading code, by default the file the "
         "module reads. Every error (what makes loading fail) and warning (what loads but is "
         "almost certainly a mistake) goes to standard error as FILE:LINE:COLUMN: error: TEXT, "
         "with the line and a caret under the column; the summary and the values the module "
         "would run with (for another file: which file the module reads) go to standard "
         "output. The file is only read.",
         {&kStrict},
         runCheck,
         kFailure},
        {"version",
         "",
         0,
         0,
         "The module's version and the tool's",
         "Shows the module's version, the module's file, and the tool's version. The module is "
         "loaded and asked through its exported version function: nothing is written.",
         {},
         runVersion,
         kFailure},
        {"request",
         "JSON",
         1,
         1,
         "Send one JSON request, print the reply as it came",
         "Sends one request to the module and prints its reply as it came. Exit status 1 when "
         "the reply is an error.",
         {},
         runRequest,
         kFailure},
        {"help",
         "COMMAND",
         0,
         1,
         "Show the help of the tool or of one command",
         "Shows the help of the tool, or of one command with every option it takes.",
         {},
         runHelp,
         kFailure},
    };
    return table;
}

bool looksAtTheFolder(const ParsedLine& line) {
    const std::string name = line.command != nullptr ? line.command->name : "";
    // "check FILE" looks at a named file, not the folder, and --all looks at every folder, so both
    // give false.
    return (name == "status" || name == "log" || name == "settings" || name == "check") &&
           !line.has("all") && line.operands.empty();
}

void printHelp(Output& out, const Command* command, bool json) {
    if (json) {
        // Help in JSON always takes the help command's shape, whichever command was asked about.
        out.printJson(shaped(findCommand("help"), false,
                             {{"command", command != nullptr ? nlohmann::json(command->name)
                                                             : nlohmann::json(nullptr)},
                              {"help", helpText(command)}}));
    } else {
        out.print(helpText(command));
    }
}

int Invocation::fail(int status, const std::string& message, nlohmann::json document) const {
    // The message is always complained, even with --json; the JSON document carries the same text
    // under "error".
    complain(message);
    if (json) {
        document["error"] = message;
        print(document);
    }
    // Returns the status, so a run function can end with "return invocation.fail(...)".
    return status;
}

void Invocation::print(nlohmann::json document) const {
    // --all changes the shape of status, so it is passed along with the command.
    out.printJson(shaped(line.command, line.has("all"), std::move(document)));
}

std::optional<DocumentShape> documentShape(const Command* command, bool all) {
    const std::string name = command != nullptr ? command->name : "";
    const std::vector<std::string> server = {"action", "running", "published",     "pid",
                                             "host",   "port",    "working_folder"};
    const std::vector<std::string> stopped = {"stopped_pid", "stopped_pids", "killed_pids"};
    const std::vector<std::string> started = {"exit_status", "signal", "output"};
    const auto joined = [](std::vector<std::string> keys,
                           std::initializer_list<std::vector<std::string>> more) {
        for (const auto& part : more) {
            keys.insert(keys.end(), part.begin(), part.end());
        }
        keys.push_back("error");
        // Every shape ends with "error", so a failure can always add it and a success shows it as
        // null.
        return keys;
    };
    // status --all lists many processes, so its shape is an array of rows, each with the same
    // keys.
    if (name == "status" && all) {
        return DocumentShape{
            true, joined({"pid", "user", "running", "visible", "host", "port", "working_folder",
                          "started", "uptime_seconds", "command_line", "note", "settings_changed"},
                         {})};
    }
    if (name == "status") {
        return DocumentShape{false, joined({"working_folder",
                                            "owner",
                                            "state",
                                            "running",
                                            "visible",
                                            "pid",
                                            "host",
                                            "port",
                                            "started",
                                            "uptime_seconds",
                                            "settings_changed",
                                            "settings_error",
                                            "shared_port_with",
                                            "servers",
                                            "why_unseen",
                                            "key_collision",
                                            "semaphore",
                                            "last_start",
                                            "ended_uncleanly_pid",
                                            "servers_elsewhere",
                                            "records"},
                                           {})};
    }
    if (name == "start") {
        // start adds the keys of a process it launched to the server keys; restart adds both those
        // and the keys of the stopped processes.
        return DocumentShape{false, joined(server, {started})};
    }
    if (name == "restart") {
        return DocumentShape{false, joined(server, {started, stopped})};
    }
    if (name == "stop") {
        return DocumentShape{false, joined(server, {stopped})};
    }
    if (name == "settings") {
        return DocumentShape{
            false, joined({"file", "outcome", "values", "writes_default_file", "warning"}, {})};
    }
    if (name == "check") {
        return DocumentShape{false, joined({"file", "valid", "errors", "warnings", "values"}, {})};
    }
    if (name == "version") {
        return DocumentShape{false, joined({"library", "module", "tool"}, {})};
    }
    if (name == "help") {
        return DocumentShape{false, joined({"command", "help"}, {})};
    }
    // Commands with no shape, such as log and request, get their documents printed as built.
    return std::nullopt;
}

nlohmann::json shaped(const Command* command, bool all, nlohmann::json document) {
    const std::optional<DocumentShape> shape = documentShape(command, all);
    if (!shape) {
        return document;
    }
    const auto fill = [&shape](nlohmann::json& row) {
        for (const std::string& key : shape->keys) {
            // Only missing keys are added, as null; keys already set and keys outside the shape
            // are left as they are.
            if (!row.contains(key)) {
                row[key] = nullptr;
            }
        }
    };
    if (shape->array && document.is_object()) {
        // A single object for an array shape is wrapped: status --all with one result still prints
        // [ {...} ].
        document = nlohmann::json::array({document});
    }
    if (document.is_array()) {
        for (nlohmann::json& row : document) {
            fill(row);
        }
    } else {
        fill(document);
    }
    return document;
}

}  // namespace RtdCtl
}  // namespace Orvo
