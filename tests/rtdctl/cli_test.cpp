// The command line: answers, help and usage errors, one JSON document per call, refusals and
// errors in JSON, the standard streams, failed writes, and the manual page and the bash
// completion against the tool.
#include "tests/rtdctl/rtdctl_fixture.h"
#include "tests/support/completion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace rtdctl_test {
namespace {

// The repository, from this file's place in it. A compiler cache may name the file relative to
// the folder it was compiled in, where the tests also start; the completion runs elsewhere.
const fs::path kSource = ORVO_SOURCE_DIR;

// --- Command line, help and usage errors --------------------------------------------------

TEST_F(RtdCtlTest, CommandLinesAndTheirAnswers) {
    // Each case gives the tool's words, a prefix that standard output must start with, the exact
    // standard error and the exit status. Comparing only a prefix lets a long help or version text
    // be checked by its first line.
    struct Case {
        std::vector<std::string> arguments;
        std::string out;  // a prefix of standard output
        std::string err;
        int exitCode;
    };
    // The hint names the command's own help once a command was recognised, and the tool's --help
    // when none was, as the unknown-command and no-command cases below expect.
    const std::string tryStart = "Try 'orvo-rtdctl help start' for more information.\n";
    const std::string tryHelp = "Try 'orvo-rtdctl --help' for more information.\n";
    const std::string tryLog = "Try 'orvo-rtdctl help log' for more information.\n";
    const std::string levels = "fatal, error, warning, info, debug or verbose";
    const std::string times =
        "'YYYY-MM-DD HH:MM[:SS]', 'HH:MM[:SS]', ISO 8601, today, yesterday, now or an age such as "
        "30s, 10min, -2h or '1 day ago'";
    const std::string startUsage =
        "Usage: orvo-rtdctl [OPTIONS] start [--wait [SECONDS]] [--no-wait] [--force]\n";
    // Usage errors expect exit status 2 with a hint line, answers expect 0, and the folder and
    // server-program failures expect 4. The module load, check and error-reply cases expect 1, and
    // check's exit status follows the file's validity.
    const std::vector<Case> cases = {
        {{"statsu"},
         "",
         "orvo-rtdctl: unknown command 'statsu'; did you mean 'status'?\n" + tryHelp,
         2},
        {{}, "", "orvo-rtdctl: no command given\n" + tryHelp, 2},
        {{"start", "--forse"},
         "",
         "orvo-rtdctl: unknown option '--forse' for start; did you mean '--force'?\n" + tryStart,
         2},
        {{"help", "start"}, startUsage, "", 0},
        {{"start", "--help"}, startUsage, "", 0},
        {{"--help"}, "Usage: orvo-rtdctl [OPTIONS] COMMAND [ARGUMENTS]\n", "", 0},
        {{"help", "stat"},
         "",
         "orvo-rtdctl: unknown command 'stat'; did you mean 'start'?\n" + tryHelp,
         2},
        {{"-V"}, "orvo-rtdctl 0.0.1\n", "", 0},
        {{"status", "--version"}, "orvo-rtdctl 0.0.1\n", "", 0},
        {{"version"}, "libOrvoRTD 0.0.1 (" ORVO_RTD_LIBRARY ")\norvo-rtdctl 0.0.1\n", "", 0},
        {{"check", "a", "b"},
         "",
         "orvo-rtdctl: check takes [FILE]: 'b' is one too many\nTry 'orvo-rtdctl help check' "
         "for more information.\n",
         2},
        {{"request"},
         "",
         "orvo-rtdctl: request needs JSON\nTry 'orvo-rtdctl help request' for more "
         "information.\n",
         2},
        {{"start", "--wait=-1"},
         "",
         "orvo-rtdctl: --wait takes 0 to 86400 seconds, not '-1'\n" + tryStart,
         2},
        // A value that may be left out is not taken from a word that looks like an option.
        {{"start", "--wait", "-1"},
         "",
         "orvo-rtdctl: unknown option '-1' for start\n" + tryStart,
         2},
        {{"start", "--wait", "86401"},
         "",
         "orvo-rtdctl: --wait takes 0 to 86400 seconds, not '86401'\n" + tryStart,
         2},
        {{"start", "--wait", "1e10"},
         "",
         "orvo-rtdctl: --wait takes 0 to 86400 seconds, not '1e10'\n" + tryStart,
         2},
        {{"start", "--wait=soon"},
         "",
         "orvo-rtdctl: --wait takes 0 to 86400 seconds, not 'soon'\n" + tryStart,
         2},
        {{"stop", "--wait", "86400"}, "RTD server not running\n", "", 0},
        {{"stop", "--signal", "TERMINATE"},
         "",
         "orvo-rtdctl: --signal takes a signal name such as TERM or RTMIN+1, or a number, not "
         "'TERMINATE'\n"
         "Try 'orvo-rtdctl help stop' for more information.\n",
         2},
        {{"stop", "--signal", "0"},
         "",
         "orvo-rtdctl: --signal takes a signal name such as TERM or RTMIN+1, or a number, not "
         "'0'\nTry "
         "'orvo-rtdctl help stop' for more information.\n",
         2},
        {{"stop", "--signal", "sigint", "--timeout", "0"}, "RTD server not running\n", "", 0},
        {{"restart", "--timeout", "-1"},
         "",
         "orvo-rtdctl: --timeout takes 0 to 86400 seconds, not '-1'\nTry 'orvo-rtdctl help "
         "restart' for more information.\n",
         2},
        {{"--user", "nosuchuser", "status"},
         "",
         "orvo-rtdctl: --user takes the name of a user of this machine, not 'nosuchuser'\nTry "
         "'orvo-rtdctl help status' for more information.\n",
         2},
        {{"stop", "--timeout", "0x10"},
         "",
         "orvo-rtdctl: --timeout takes 0 to 86400 seconds, not '0x10'\nTry 'orvo-rtdctl help "
         "stop' for more information.\n",
         2},
        {{"stop", "--signal", "RTMIN+2", "--timeout", "0"}, "RTD server not running\n", "", 0},
        {{"stop", "--signal", "sigrtmax-1"}, "RTD server not running\n", "", 0},
        {{"stop", "--signal", "RTMAX+1"},
         "",
         "orvo-rtdctl: --signal takes a signal name such as TERM or RTMIN+1, or a number, not "
         "'RTMAX+1'\nTry 'orvo-rtdctl help stop' for more information.\n",
         2},
        {{"stop", "--pid", "twelve"},
         "",
         "orvo-rtdctl: --pid takes a process id, not 'twelve'\nTry 'orvo-rtdctl help stop' for "
         "more information.\n",
         2},
        {{"-C", "/nonexistent", "status"},
         "",
         "orvo-rtdctl: cannot work in '/nonexistent': No such file or directory\n",
         4},
        {{"-C/nonexistent", "status"},
         "",
         "orvo-rtdctl: cannot work in '/nonexistent': No such file or directory\n",
         4},
        {{"status", "-C"},
         "",
         "orvo-rtdctl: --working-folder needs DIR\nTry 'orvo-rtdctl help status' for more "
         "information.\n",
         2},
        {{"--json=yes", "status"}, "", "orvo-rtdctl: --json takes no value\n" + tryHelp, 2},
        {{"log", "--level", "DEBG"},
         "",
         "orvo-rtdctl: --level takes " + levels + ", not 'DEBG'; did you mean 'debug'?\n" + tryLog,
         2},
        {{"log", "--level", "none"},
         "",
         "orvo-rtdctl: --level takes " + levels + ", not 'none'\n" + tryLog,
         2},
        {{"log", "--since", "2026-02-30 10:00"},
         "",
         "orvo-rtdctl: --since takes " + times + ", not '2026-02-30 10:00'\n" + tryLog,
         2},
        {{"log", "--since", "10 fortnights"},
         "",
         "orvo-rtdctl: --since takes " + times + ", not '10 fortnights'\n" + tryLog,
         2},
        {{"log", "--until", "2300-01-01"},
         "",
         "orvo-rtdctl: --until takes a year from 1678 to 2261, not '2300-01-01'\n" + tryLog,
         2},
        {{"log", "--since", "2026-12-12T10:00+99:99"},
         "",
         "orvo-rtdctl: --since takes an offset from -14:00 to +14:00, not "
         "'2026-12-12T10:00+99:99'\n" +
             tryLog,
         2},
        {{"log", "-n", "ten"}, "", "orvo-rtdctl: --lines takes a count, not 'ten'\n" + tryLog, 2},
        {{"log", "--server", "--level", "error"},
         "",
         "orvo-rtdctl: --level does not apply to --server: the server's output is lines, not "
         "records\n" +
             tryLog,
         2},
        {{"-x", "status"}, "", "orvo-rtdctl: unknown option '-x'\n" + tryHelp, 2},
        {{"status", "now"},
         "",
         "orvo-rtdctl: status takes no operand: 'now' is one too many\nTry 'orvo-rtdctl help "
         "status' for more information.\n",
         2},
        // "--" ends the options after the command; before it, no command could follow.
        {{"check", "--", "--strict"},
         "--strict: invalid, 1 error\n",
         "--strict: error: cannot read the file: No such file or directory\n",
         1},
        {{"--", "status"}, "", "orvo-rtdctl: no command given before '--'\n" + tryHelp, 2},
        {{"--library", "/nonexistent/libOrvoRTD.so", "status"},
         "",
         "orvo-rtdctl: cannot tell the RTD server's status: no server program "
         "/nonexistent/OrvoRTDServer: the editor suite installs it beside the module, in "
         "/opt/orvo-office/lumenpad/OrvoModules\n",
         4},
        {{"--library", "/nonexistent/libOrvoRTD.so", "version"},
         "",
         "orvo-rtdctl: cannot load the RTD module: /nonexistent/libOrvoRTD.so: cannot open "
         "shared object file: No such file or directory\n",
         1},
        {{"request", R"({"method":"nope","args":null})"},
         R"({"data":null,"error":["Unknown input JSON method: nope"]})"
         "\n",
         "",
         1},
        {{"request", R"({"method":"orvo_rtd_version","args":null})"},
         R"({"data":"0.0.1","error":null})"
         "\n",
         "",
         0},
    };
    // Runs every case and reports all mismatches rather than stopping at the first, so one run
    // shows each broken answer.
    for (const auto& c : cases) {
        // Labels the case by its first and last word. An empty argument list gets "(none)",
        // because front() on an empty vector is undefined.
        SCOPED_TRACE(c.arguments.empty() ? "(none)"
                                         : c.arguments.front() + " " + c.arguments.back());
        // The fixture's helper runs the tool with these words and returns its standard output,
        // standard error and exit status.
        const auto result = rtdctl(c.arguments);
        // An empty expected prefix compares "" with "", so such a case places no demand on
        // standard output.
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        // Standard error is compared whole, so a message that gains a word or a second line fails
        // here.
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
    // A second -C is taken in the first, as with git -C; global options go after the command.
    const fs::path folder = fs::canonical(other.path());
    // The first -C goes to the parent and the second, given after the command, names the child
    // relative to it. For /tmp/x/other, "-C /tmp/x" then "-C other" must resolve to /tmp/x/other.
    const auto chained = rtdctl({"-C", folder.parent_path().string(), "status", "--json", "-C",
                                 folder.filename().string()});
    // The reported working_folder must be the chained folder; a missing member yields "" and fails
    // the comparison.
    EXPECT_EQ(json::parse(chained.out, nullptr, false).value("working_folder", ""), folder.string())
        << chained.out << chained.err;
    // A command's help is its `help`, and lists the global options too.
    const auto help = rtdctl({"help", "stop"}).out;
    // -h after the command must print exactly what `help stop` prints.
    EXPECT_EQ(rtdctl({"stop", "-h"}).out, help);
    // Global options must appear in a command's help next to its own, so one command's help is
    // enough to show the tool's whole usage.
    for (const char* option : {"--wait [SECONDS]", "--timeout SECONDS", "--signal SIG", "--pid PID",
                               "-C, --working-folder DIR", "--user NAME", "--library PATH",
                               "--json", "-v, --verbose", "-V, --version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// --- JSON: one document per call ------------------------------------------------------------

// status --all exits with the machine's worst server: other cases' servers, which may be
// starting (not yet seen) meanwhile, count too. 0 or 4.
constexpr int kMachineWide = -1;

// Each command run with --json must print one line holding one document, with fixed members,
// whatever the server's state.
TEST_F(RtdCtlTest, JsonIsOneDocumentWithDecodedObjects) {
    // The tool reports the folder canonically, so the expected value is made canonical too.
    const std::string folder = fs::canonical(work.path()).string();
    // One document on one line: parsed.
    const auto document = [this](const std::vector<std::string>& arguments, int exitCode) {
        // --json goes first, as a global option before the command.
        std::vector<std::string> withJson = {"--json"};
        withJson.insert(withJson.end(), arguments.begin(), arguments.end());
        const auto result = rtdctl(withJson);
        // kMachineWide accepts 0 or 4, because other tests' servers on the machine can change
        // status --all's exit status.
        if (exitCode == kMachineWide) {
            EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 4) << result.out << result.err;
        } else {
            EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
        }
        // The only newline must be the last character. Empty output would also pass, as npos
        // equals size()-1 wrapped around, but the throwing parse below then rejects it.
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        // This parse throws on malformed output, which fails the test where the document is
        // wanted.
        return json::parse(result.out);
    };
    // What does not apply is null. Servers of other cases may run elsewhere meanwhile.
    json notRunning = document({"status"}, 3);
    // servers_elsewhere counts servers of concurrently running tests, so it is checked only as a
    // number and then zeroed before the whole document is compared.
    EXPECT_TRUE(notRunning["servers_elsewhere"].is_number()) << notRunning;
    notRunning["servers_elsewhere"] = 0;
    // The whole document is compared, so a member that is added, dropped or renamed fails here;
    // members without a value are null, never absent.
    EXPECT_EQ(notRunning, (json{{"working_folder", folder},
                                {"owner", nullptr},
                                {"state", "not running"},
                                {"running", false},
                                {"visible", false},
                                {"stopped", false},
                                {"pid", nullptr},
                                {"host", nullptr},
                                {"port", nullptr},
                                {"started", nullptr},
                                {"uptime_seconds", nullptr},
                                {"settings_changed", nullptr},
                                {"settings_error", nullptr},
                                {"settings_not_as_written", json::array()},
                                {"shared_port_with", nullptr},
                                {"servers", json::array()},
                                {"why_unseen", nullptr},
                                {"key_collision", nullptr},
                                {"semaphore", nullptr},
                                {"last_start", nullptr},
                                {"last_stop", nullptr},
                                {"ended_uncleanly_pid", nullptr},
                                {"servers_elsewhere", 0},
                                {"records", json::array()},
                                {"error", nullptr}}));
    // What does not apply is null; the server as the folder's facts show it at the end.
    const json nothingStopped = {
        {"stopped_pid", nullptr}, {"stopped_pids", json::array()}, {"killed_pids", json::array()}};
    // A launch checked the settings first: none is read otherwise than written.
    const json startedOnly = {{"exit_status", nullptr},
                              {"signal", nullptr},
                              {"output", nullptr},
                              {"settings_not_as_written", json::array()}};
    // Builds the members that describe the folder's server. A null pid means no server, and then
    // running and published are false while host and port are null. Port 1234 matches the
    // listenPort that the settings command reports below.
    const auto server = [&folder](const json& pid) {
        return json{{"running", pid != nullptr},
                    {"published", pid != nullptr},
                    {"pid", pid},
                    {"host", pid != nullptr ? json("127.0.0.1") : json(nullptr)},
                    {"port", pid != nullptr ? json(1234) : json(nullptr)},
                    {"working_folder", folder},
                    {"error", nullptr}};
    };
    // Takes the document by value and merges with update(), where a member of `more` replaces one
    // of the same name. Nested calls layer the action-specific members over the server's.
    const auto with = [](json document, const json& more) {
        document.update(more);
        return document;
    };
    // stop with no server answers action "none", lists no stopped or killed pids and exits 0.
    EXPECT_EQ(document({"stop"}, 0),
              with(server(nullptr), with(nothingStopped, {{"action", "none"}})));

    const json started = document({"start"}, 0);  // the status after the wait
    // The pid of the started server is the reference for the status, restart and stop checks that
    // follow.
    const json pid = started["pid"];
    // ASSERT, because every later expectation compares against this pid.
    ASSERT_TRUE(pid.is_number()) << started;
    EXPECT_EQ(started, with(server(pid), with(startedOnly, {{"action", "started"}})));
    // The members a status document had before its fields grew keep their names.
    const auto some = [](const json& document, const std::vector<std::string>& keys) {
        // A key absent from the document becomes the string "missing", so its absence shows as a
        // readable mismatch instead of a thrown error.
        json picked = json::object();
        for (const std::string& key : keys) {
            picked[key] = document.value(key, json("missing"));
        }
        return picked;
    };
    // Only the members that status documents already carried are checked, so members added since
    // then do not break this comparison.
    EXPECT_EQ(some(document({"status"}, 0),
                   {"host", "pid", "port", "running", "working_folder", "state", "owner"}),
              (json{{"host", "127.0.0.1"},
                    {"pid", pid},
                    {"port", 1234},
                    {"running", true},
                    {"working_folder", folder},
                    {"state", "running"},
                    {"owner", thisUser()}}));
    // A second start finds the server running: action "none", and settings_not_as_written is null
    // because no launch checked the settings.
    EXPECT_EQ(document({"start"}, 0),
              with(server(pid),
                   with(startedOnly, {{"action", "none"}, {"settings_not_as_written", nullptr}})));
    // status --all prints an array of rows, one per server on the machine; only this test's row,
    // found by pid, is checked.
    bool listed = false;
    for (const json& row : document({"status", "--all"}, kMachineWide)) {
        if (row["pid"] == pid) {
            listed = true;
            EXPECT_EQ(some(row, {"host", "pid", "port", "running", "user", "visible",
                                 "working_folder", "note"}),
                      (json{{"host", "127.0.0.1"},
                            {"pid", pid},
                            {"port", 1234},
                            {"running", true},
                            {"user", thisUser()},
                            {"visible", true},
                            {"working_folder", folder},
                            {"note", nullptr}}));
        }
    }
    // The row must exist, else the loop above would have checked nothing.
    EXPECT_TRUE(listed);

    // restart must report a new pid, with the old one as stopped_pid and as the sole member of
    // stopped_pids.
    const json restarted = document({"restart"}, 0);
    const json newPid = restarted["pid"];
    EXPECT_NE(newPid, pid);
    EXPECT_EQ(restarted,
              with(server(newPid), with(startedOnly, {{"action", "restarted"},
                                                      {"stopped_pid", pid},
                                                      {"stopped_pids", json::array({pid})},
                                                      {"killed_pids", json::array()}})));
    // stop after the restart carries no launch members, only the stopped pid and an empty killed
    // list.
    EXPECT_EQ(document({"stop"}, 0), with(server(nullptr), {{"action", "stopped"},
                                                            {"stopped_pid", newPid},
                                                            {"stopped_pids", json::array({newPid})},
                                                            {"killed_pids", json::array()}}));

    // settings reports the file it read, the outcome and the loaded values.
    const json settings = document({"settings"}, 0);
    EXPECT_EQ(settings["file"], settingsFile);
    EXPECT_EQ(settings["outcome"], "loaded");
    EXPECT_EQ(settings["values"]["listenPort"], 1234);
    EXPECT_EQ(settings["values"]["logLevel"], "info");
    EXPECT_EQ(settings["error"], nullptr);
    EXPECT_EQ(document({"version"}, 0), (json{{"library", ORVO_RTD_LIBRARY},
                                              {"module", "0.0.1"},
                                              {"tool", "0.0.1"},
                                              {"error", nullptr}}));

    // check on the valid settings: no errors, no warnings and a null error.
    const json valid = document({"check"}, 0);
    EXPECT_EQ(valid["file"], settingsFile);
    EXPECT_EQ(valid["valid"], true);
    EXPECT_EQ(valid["errors"], json::array());
    EXPECT_EQ(valid["warnings"], json::array());
    EXPECT_EQ(valid["values"]["RTDserverPort"], 50251);
    // Rewrites the settings: listenPort as a string and an unknown key on the next line. It has no
    // effect on `valid`, which is already a parsed copy.
    writeSettings("{\"listenPort\": \"80\",\n \"colour\": 1}");
    // Checks the earlier document's error member, which the rewrite above cannot change.
    EXPECT_EQ(valid["error"], nullptr);
    // The new file fails check with exit status 1. Both keys sit at column 2: the first after "{",
    // the second after the leading space of line two. The error is an error and the unknown key a
    // warning. values is null once the file is invalid.
    EXPECT_EQ(
        document({"check"}, 1),
        (json{{"file", settingsFile},
              {"error", settingsFile + ": invalid, 1 error, 1 warning"},
              {"valid", false},
              {"errors",
               {{{"line", 1},
                 {"column", 2},
                 {"key", "listenPort"},
                 {"message", "listenPort: expected a number from 0 to 65535, found a string"}}}},
              {"warnings",
               {{{"line", 2},
                 {"column", 2},
                 {"key", "colour"},
                 {"message", "unknown key \"colour\"; the module ignores it"}}}},
              {"values", nullptr}}));
}

// Scripts get one JSON document for every refusal and error, with "error", and nothing at all
// with -q; the exit status tells the same either way.
TEST_F(RtdCtlTest, EveryRefusalAndErrorIsOneJsonDocumentAndQuietSaysNothing) {
    // listenPort as a string, so reading the settings fails validation.
    const auto invalidSettings = [this] { writeSettings(R"({"listenPort":"80"})"); };
    // make prepares the folder before the case runs and may be null. asNobody runs the tool as
    // another user.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::function<void()> make;
        bool asNobody;
    };
    // Each case is a failure, with the exit status it must give both under --json and under -q.
    const std::vector<Case> cases = {
        {"unknown command", {"statsu"}, 2, nullptr, false},
        {"no command", {}, 2, nullptr, false},
        {"unknown option", {"status", "--forse"}, 2, nullptr, false},
        {"a value refused", {"start", "--wait=-1"}, 2, nullptr, false},
        {"an operand too many", {"status", "now"}, 2, nullptr, false},
        {"records with --all", {"status", "--all", "-n", "3"}, 2, nullptr, false},
        {"help of no command", {"help", "stat"}, 2, nullptr, false},
        {"a level refused", {"log", "--level", "none"}, 2, nullptr, false},
        {"a level for the server's output",
         {"log", "--server", "--level", "error"},
         2,
         nullptr,
         false},
        {"no such folder", {"-C", "/nonexistent", "status"}, 4, nullptr, false},
        {"no such folder for version", {"-C", "/nonexistent", "version"}, 1, nullptr, false},
        {"no server program",
         {"--library", "/nonexistent/libOrvoRTD.so", "status"},
         4,
         nullptr,
         false},
        {"no module", {"--library", "/nonexistent/libOrvoRTD.so", "version"}, 1, nullptr, false},
        {"not the module", {"--library", ORVO_RIVAL_MODULE, "version"}, 1, nullptr, false},
        {"no module for a request",
         {"--library", "/nonexistent/libOrvoRTD.so", "request", "{}"},
         1,
         nullptr,
         false},
        {"an error reply", {"request", "{}"}, 1, nullptr, false},
        {"no such file to check", {"check", "/nonexistent.json"}, 1, nullptr, false},
        {"invalid settings to check", {"check"}, 1, invalidSettings, false},
        {"invalid settings", {"settings"}, 1, invalidSettings, false},
        {"a log that cannot be read",
         {"log"},
         1,
         [this] {
             // Writes a log with one record for the log command to read.
             orvo_test::writeFile(work / "OrvoRTD.log",
                                  "2026-01-01 10:00:00.000 INFO  [7] [f@1] text\n");
             // Owner-only permissions; with asNobody set, the tool runs as another user and cannot
             // read the file, so log must fail with 1.
             fs::permissions(work / "OrvoRTD.log", fs::owner_read | fs::owner_write);
         },
         true},
    };
    // Each case applies its setup, then runs the same command line twice.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without setup leave make null, so it is tested before calling.
        if (c.make) {
            c.make();
        }
        // The same command under --json and under -q must exit alike; only what is printed
        // differs.
        for (const char* mode : {"--json", "-q"}) {
            // The full command line is built here, so asNobody can wrap it for the cases that need
            // another user.
            std::vector<std::string> argv = {ORVO_RTDCTL, "--library", ORVO_RTD_LIBRARY, mode};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            const auto result = run(c.asNobody ? asNobody(argv) : argv);
            EXPECT_EQ(result.exitCode, c.exitCode) << mode << "\n" << result.out << result.err;
            // Under -q both streams must be empty, errors included.
            if (std::string(mode) == "-q") {
                EXPECT_EQ(result.out + result.err, "");
                continue;
            }
            // One line again, as in the previous test.
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
            // Parsed without throwing; malformed output becomes a discarded value, which fails the
            // is_object check below.
            json document = json::parse(result.out, nullptr, false);
            if (document.is_array() && document.size() == 1) {  // status --all: its one row
                document = document.front();
            }
            // A refusal must carry a non-null "error" member.
            EXPECT_TRUE(document.is_object() && document.contains("error") &&
                        !document["error"].is_null())
                << result.out;
        }
        // Restores valid settings after every case, so an invalid file written by one case does
        // not change the outcome of the next.
        writeSettings(R"({"logLevel":"info"})");
    }

    // And what succeeds: one document without an error, or under -q nothing at all.
    startServerIn(work.path());
    // Commands that succeed must print one document and no error member.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"status"},
             {"status", "--all"},
             {"version"},
             {"help"},
             {"help", "stop"},
             {"-V"},
             {"check"},
             {"settings"},
             {"request", R"({"method":"orvo_rtd_version","args":null})"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        std::vector<std::string> withJson = {"--json"};
        withJson.insert(withJson.end(), arguments.begin(), arguments.end());
        const auto result = rtdctl(withJson);
        const bool machineWide = arguments.back() == "--all";
        // status --all may also exit 4 because of other tests' servers on the machine.
        EXPECT_TRUE(result.exitCode == 0 || (machineWide && result.exitCode == 4)) << result.err;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        const json document = json::parse(result.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << result.out;
        // Arrays, such as status --all's rows, have no error member, so only objects are checked
        // for a null error.
        EXPECT_TRUE(!document.is_object() || document.value("error", json()).is_null())
            << result.out;
        // -q wins over -v: even verbose output must stay silent.
        std::vector<std::string> quiet = {"-q", "-v"};
        quiet.insert(quiet.end(), arguments.begin(), arguments.end());
        const auto silent = rtdctl(quiet);
        EXPECT_EQ(silent.out + silent.err, "");
        EXPECT_TRUE(silent.exitCode == 0 || (machineWide && silent.exitCode == 4));
    }
    // log under -q also prints nothing; its exit status is not checked here.
    const auto log = rtdctl({"-q", "log"});
    EXPECT_EQ(log.out + log.err, "");
}

// With --json, every refusal and error is still one document, with an "error" member.
TEST_F(RtdCtlTest, JsonRefusalsAndErrorsAreOneDocumentWithTheError) {
    // holds lists members the document must carry besides "error"; env adds variables for the
    // tool's process.
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> argv;
        orvo_test::Environment env;
        int exitCode;
        json holds;  // members the document holds besides "error"
    };
    // Whether the test runs as root decides the last case's expected exit status.
    const auto asRoot = [] { return ::geteuid() == 0; };
    // Exit statuses expected: 6 for invalid settings at start or restart, 5 for a missing server
    // program, 7 when the server ends at once or does not publish within --wait, 2 for usage
    // errors, 1 for --pid 0, 4 when another user's process or root's rights are involved.
    const std::vector<Case> cases = {
        {"invalid settings",
         [this] { invalidSettings(); },
         command({"--json", "start"}),
         {},
         6,
         {{"action", nullptr}}},
        {"invalid settings, restart",
         [this] { invalidSettings(); },
         command({"--json", "restart"}),
         {},
         6,
         {{"action", nullptr}}},
        {"no server program",
         [] {},
         {ORVO_RTDCTL, "--library", ORVO_RTD_NO_SERVER_LIBRARY, "--json", "start"},
         {},
         5,
         {{"action", nullptr}, {"running", nullptr}}},
        {"the server ends at once",
         [] {},
         command({"--json", "start"}),
         {{"ORVO_RTD_SERVER_EXIT", "3:no licence found"}},
         7,
         {{"action", nullptr},
          {"running", false},
          {"exit_status", 3},
          {"signal", nullptr},
          {"output", {"no licence found"}}}},
        {"the server does not publish",
         [] {},
         command({"--json", "start", "--wait", "0.3"}),
         {{"ORVO_RTD_SERVER_DELAY_MS", "600000"}},
         7,
         {{"action", nullptr}, {"running", true}, {"published", false}, {"host", nullptr}}},
        {"--wait and --no-wait",
         [] {},
         command({"--json", "restart", "--wait", "1", "--no-wait"}),
         {},
         2,
         json::object()},
        {"an unknown signal",
         [] {},
         command({"--json", "stop", "--signal", "NOPE"}),
         {},
         2,
         json::object()},
        {"stop --pid 0",
         [] {},
         command({"--json", "stop", "--pid", "0"}),
         {},
         1,
         {{"action", nullptr}, {"running", false}, {"pid", 0}}},
        {"stop --pid of another user's process",
         [] {},
         asNobody(command({"--json", "stop", "--pid", "1"})),
         {},
         4,
         {{"action", nullptr}, {"running", nullptr}, {"pid", 1}}},
        {"--user without root",
         [] {},
         asNobody(command({"--json", "--user", "root", "status"})),
         {},
         4,
         json::object()},
        {"root in another user's folder",
         [this] { anotherUsersFolder(); },
         command({"--json", "stop"}),
         {},
         asRoot() ? 4 : 0,
         {{"action", nullptr}}},
    };
    // Each case runs with its setup and environment, then the folder is reset for the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called unconditionally, so every case supplies a setup, even an empty lambda.
        c.make();
        const auto result = run(c.argv, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        const json document = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << result.out;
        // The root case may exit 0 when the tool is not run as root; only failures must carry an
        // error.
        if (c.exitCode != 0) {
            ASSERT_TRUE(document.contains("error")) << document;
            EXPECT_TRUE(document["error"].is_string() && !document["error"].empty()) << document;
            // The error text must also appear on standard error, so a script reading either stream
            // sees the same reason.
            EXPECT_NE(result.err.find(document["error"].get<std::string>()), std::string::npos)
                << result.err;
        }
        // A member the document lacks reads as "(missing)" and fails against any expected value.
        for (const auto& [member, value] : c.holds.items()) {
            EXPECT_EQ(document.value(member, json("(missing)")), value) << member;
        }
        // Ends any server started under the work folder, so the next case begins without one.
        orvo_test::endProcesses({}, work.path());
        ::chown(work.path().c_str(), 0, 0);
        // Restores valid settings after the invalid-settings cases.
        writeSettings(R"({"logLevel":"info"})");
    }
}

// Standard output must hold only the tool's own answer, whether or not the module's log records
// are shown.
TEST_F(RtdCtlTest, StandardOutputHoldsOnlyTheToolsLines) {
    // The module logs at info: its records go nowhere, or to standard error with --verbose.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        const std::string version = R"({"method":"orvo_rtd_version","args":null})";
        const auto result =
            verbose ? rtdctl({"-v", "request", version}) : rtdctl({"request", version});
        // The reply line is identical with and without -v.
        EXPECT_EQ(result.out, R"({"data":"0.0.1","error":null})"
                              "\n");
        // A module record, marked by its level, reaches standard error only with -v.
        EXPECT_EQ(result.err.find(" INFO  [") != std::string::npos, verbose) << result.err;
        // The module's teardown line likewise shows only with -v.
        EXPECT_EQ(result.err.find("OrvoRTDPlugin::~OrvoRTDPlugin()\n") != std::string::npos,
                  verbose);
    }
}

// --- Output that cannot be written --------------------------------------------------------

TEST_F(RtdCtlTest, AFailedWriteIsReportedAndFails) {
    // shell runs the tool with standard output made unwritable; the tool's command line is
    // appended after it.
    struct Case {
        const char* name;
        std::vector<std::string> shell;  // runs the tool's command line given after it
        std::vector<std::string> arguments;
        std::string err;
    };
    // /dev/full fails every write with ENOSPC. The perl wrapper closes the pipe's read end before
    // exec, so a write gives EPIPE. ">&-" closes descriptor 1, so a write gives EBADF.
    const std::vector<Case> cases = {
        {"full disk",
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"},
         {"version"},
         "orvo-rtdctl: cannot write standard output: No space left on device\n"},
        {"closed pipe",
         {"/usr/bin/perl", "-e", "pipe(R, W); close(R); open(STDOUT, '>&W'); exec(@ARGV)"},
         {"version"},
         "orvo-rtdctl: cannot write standard output: Broken pipe\n"},
        // The module opens its log while standard output is closed: the log must not take
        // descriptor 1, or the tool's lines and the module's console lines would land in it.
        {"closed standard output",
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"},
         {"request", R"({"method":"orvo_rtd_server_info","args":null})"},
         "orvo-rtdctl: cannot write standard output: Bad file descriptor\n"},
        {"closed standard output at a start",
         {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"},
         {"start", "--wait", "10"},
         "orvo-rtdctl: cannot write standard output: Bad file descriptor\n"},
    };
    // Every case must print nothing on standard output, exactly its message on standard error, and
    // exit 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.shell;
        // The fixture's command line for the tool is appended after the wrapper's words, which
        // pass it on via "$0" "$@" or @ARGV.
        const auto tool = command(c.arguments);
        argv.insert(argv.end(), tool.begin(), tool.end());
        const auto result = run(argv);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, 1);
    }
    // Every line of the log is a record of the module's.
    std::istringstream log(orvo_test::readFile(work / "OrvoRTD.log"));
    int records = 0;
    for (std::string line; std::getline(log, line); ++records) {
        // Every line must start with a date, time and milliseconds, as the module's records do.
        EXPECT_TRUE(matches(line, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)")) << line;
    }
    // At least one record, so the check above was not empty.
    EXPECT_GT(records, 0);
    // Even with standard output closed, the start must have launched a server in the work folder.
    EXPECT_TRUE(comesTo(true, work.path())) << "the start went ahead";
}

// --- The manual page and the completion agree with the tool -------------------------------

// The commands of the tool's help, and for each the options its help lists.
std::map<std::string, std::set<std::string>> commandsAndOptions(
    const std::function<std::string(const std::vector<std::string>&)>& help) {
    // Reads the Commands: section of --help, which ends at the first blank line, and makes an
    // entry for each command named there.
    std::map<std::string, std::set<std::string>> found;
    std::istringstream lines(help({"--help"}));
    bool inCommands = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Commands:") {
            inCommands = true;
        } else if (line.empty()) {
            inCommands = false;
        } else if (inCommands) {
            // A command line is indented by two spaces, and the name runs to the next space: "
            // start  Start…" gives "start". A line without a space after the name yields the rest
            // of the line, as npos-2 exceeds its length.
            found[line.substr(2, line.find(' ', 2) - 2)];
        }
    }
    // Matches an option line: two spaces, an optional "-x, " short form, any further indent, then
    // the long option captured. "  -C, --working-folder DIR" captures "--working-folder".
    const std::regex option(R"(^  (?:-\w, )?\s*(--[\w-]+))");
    // Each command's help lists the global options too, so every command's set includes them.
    for (auto& [command, options] : found) {
        std::istringstream commandHelp(help({"help", command}));
        for (std::string line; std::getline(commandHelp, line);) {
            std::smatch match;
            if (std::regex_search(line, match, option)) {
                options.insert(match[1]);
            }
        }
    }
    return found;
}

// Every command and long option the tool's help names must appear in the manual page, and the page
// must name no other long option.
TEST_F(RtdCtlTest, TheManualPageNamesEveryCommandAndOptionOfTheTool) {
    const auto tool = commandsAndOptions(
        [this](const std::vector<std::string>& arguments) { return rtdctl(arguments).out; });
    // Ten commands, so a help format that the parser no longer reads cannot pass by finding none.
    ASSERT_EQ(tool.size(), 10u);
    // The page is read from the source tree, located through kSource.
    const std::string page = orvo_test::readFile((kSource / "man/orvo-rtdctl.1").string());
    // The page escapes hyphens as "\-", so "--json" is looked for as "\-\-json".
    const auto escaped = [](const std::string& text) { return replaceAll(text, "-", "\\-"); };
    std::set<std::string> every;
    for (const auto& [command, options] : tool) {
        SCOPED_TRACE(command);
        // A command's entry under COMMANDS is a .TP followed by its name in bold.
        EXPECT_NE(page.find(".TP\n\\fB" + command + "\\fR"), std::string::npos) << "COMMANDS entry";
        // Each command also has its own .B line in the synopsis.
        EXPECT_NE(page.find(".B " + command + "\n"), std::string::npos) << "SYNOPSIS line";
        for (const std::string& option : options) {
            EXPECT_NE(page.find(escaped(option)), std::string::npos) << option;
            // Collects every escaped option, for the reverse check below.
            every.insert(escaped(option));
        }
    }
    // And the page names no option the tool does not take.
    const std::regex pageOption(R"(\\-\\-[a-z]+(?:\\-[a-z]+)*)");
    for (std::sregex_iterator it(page.begin(), page.end(), pageOption), end; it != end; ++it) {
        EXPECT_EQ(every.count(it->str()), 1u) << it->str();
    }
}

// The same completions in a bash with bash-completion loaded and in a plain one (Debian's root
// .bashrc does not load it).
class RtdCtlCompletionTest : public RtdCtlMachineTest,
                             public ::testing::WithParamInterface<bool> {};

// The completion script must offer the expected words, and ask for file name treatment only where
// a path is due.
TEST_P(RtdCtlCompletionTest, CompletesFilesFoldersCommandsOptionsAndServerPids) {
    // A folder and a file name with a space, for the path completions.
    fs::create_directories(work / "sub");
    orvo_test::writeFile(work / "my settings.json", "{}");
    // A server in the other folder, whose pid stop --pid must offer.
    const int server = serve(other.path(), 4001);
    // Waits until status --all lists exactly one server, so the pid completion has that server to
    // find.
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        return json::parse(all({"--json"}).out, nullptr, false).size() == 1;
    })) << all().out;

    const std::string tool = ORVO_RTDCTL;
    // Appends words to a copy, so the base lists stay as they are.
    const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // The global options, offered after the tool's name and again after any command.
    const std::vector<std::string> toolOptions = {
        "--help",           "--json", "--library", "--quiet", "--user", "--verbose", "--version",
        "--working-folder", "-C",     "-V",        "-h",      "-q",     "-v"};
    const auto startOptions = with(toolOptions, {"--force", "--no-wait", "--wait"});
    const auto logOptions = with(toolOptions, {"--follow", "--level", "--lines", "--server",
                                               "--since", "--until", "-f", "-n", "-p"});
    // line is the text typed so far, and a trailing space asks for a new word. words are the
    // completions expected, and an empty list means nothing is offered.
    struct Case {
        std::string line;
        std::vector<std::string> words;
        bool filenames;  // asked for file name treatment
    };
    // Values with no fixed choices, such as --wait, -n or request's JSON, offer nothing. Fixed
    // choices, such as levels, times and signals, are filtered by the typed prefix.
    const std::vector<Case> cases = {
        {tool + " check su", {"sub"}, true},
        {tool + " check my", {"my settings.json"}, true},
        {tool + " check --strict su", {"sub"}, true},
        {tool + " -C s", {"sub"}, true},
        {tool + " --working-folder=s", {"sub"}, true},
        {tool + " st", {"start", "status", "stop"}, false},
        // -C's value is no command, and -v takes none.
        {tool + " -C sub -v st", {"start", "status", "stop"}, false},
        {tool + " -", toolOptions, false},
        {tool + " start -", startOptions, false},
        {tool + " --json start ", startOptions, false},
        {tool + " start --wait ", {}, false},
        {tool + " log -f -", logOptions, false},
        {tool + " stop --p", {"--pid"}, false},
        {tool + " stop --signal K", {"KILL"}, false},
        {tool + " status --a", {"--all"}, false},
        {tool + " check --st", {"--strict"}, false},
        {tool + " help re", {"request", "restart"}, false},
        {tool + " request ", {}, false},
        {tool + " log --level ", {"debug", "error", "fatal", "info", "verbose", "warning"}, false},
        {tool + " log --level=w", {"warning"}, false},
        {tool + " log --since ", {"-1h", "today", "yesterday"}, false},
        {tool + " settings ", {"set", "unset"}, false},
        {tool + " settings u", {"unset"}, false},
        {tool + " log --until y", {"yesterday"}, false},
        {tool + " log -n ", {}, false},
        {tool + " log --s", {"--server", "--since"}, false},
        {tool + " --library " + library + " stop --pid ", {std::to_string(server)}, false},
        {tool + " --library=" + library + " stop --pid ", {std::to_string(server)}, false},
    };
    // The completion script is taken from the source tree, so the installed copy plays no part.
    const std::string script = (kSource / "completions/orvo-rtdctl").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The parameter selects a bash with or without bash-completion loaded; the same
        // expectations hold for both.
        const auto offered =
            orvo_test::completeLine(script, "_orvo_rtdctl", c.line, GetParam(), childOptions());
        // The expected words are sorted because the cases list them in any order; the offered
        // words must then come sorted to compare equal.
        auto expected = c.words;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offered.words, expected);
        // File name treatment must be asked for only for the path completions.
        EXPECT_EQ(offered.filenames, c.filenames);
    }
}

// Names the two instances after whether bash-completion is loaded.
INSTANTIATE_TEST_SUITE_P(Bash, RtdCtlCompletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithBashCompletion" : "PlainBash";
                         });

}  // namespace
}  // namespace rtdctl_test
