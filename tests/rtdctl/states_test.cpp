// Each command of orvo-rtdctl in each state of the folder's server, end to end: its output,
// standard error, exit status and JSON document, and the server's state afterwards.
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <sys/sem.h>

#include <map>
#include <set>

namespace rtdctl_test {
namespace {

// --- Each command in each state of the server --------------------------------------------

struct StateCase {
    // Name of the row, used by PrintTo and as the test's name suffix, so each one must be unique
    // and made only of letters, digits and underscores.
    const char* name;
    // Fixture method that puts the folder, or the other folder, into the row's state; both tests
    // call it before they build the arguments or run the command.
    void (RtdCtlTest::*state)();
    std::vector<std::string> arguments;  // "{other}": the other folder
    // Patterns of both streams: "{folder}" is the folder line of the folder acted on and
    // "{path}" its path, "{running}" a running server's status line, "{pid}" a number,
    // "{settings}" the settings file, "{diagnostic}" the invalid settings file's error with its
    // line and caret.
    std::string out;
    // Expected standard error as a pattern with the same placeholders as out; an empty string
    // means nothing at all may be written there.
    std::string err;
    // Expected exit status, following the LSB conventions: for status 0 is running, 3 not running
    // and 4 unknown; for the actions 1 is a generic failure, 2 bad usage, 4 insufficient
    // privilege, 6 not configured and 7 not running.
    int exitCode;
    // When true, the placeholders and the check afterwards are taken relative to the other folder,
    // not the work folder.
    bool inOther;    // acts on the other folder
    // Passed to comesTo against the folder acted on, so a row whose command fails but leaves a
    // server in place still sets this to true.
    bool runsAfter;  // the folder's status shows a server afterwards
};

// Lets googletest print a row by its name instead of dumping its bytes in failure messages and
// parameter listings.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over StateCase rows; both tests of the suite run once per row of kStateCases, with
// the fixture's work and other folders and its helpers.
class RtdCtlStateTest : public RtdCtlTest, public ::testing::WithParamInterface<StateCase> {
protected:
    // The row's arguments with "{other}" and "{serverPid}" (the folder's server, or 0) filled in.
    std::vector<std::string> rowArguments() {
        // Looked up when called, so it must be called after the row's state method has started the
        // folder's server; otherwise "{serverPid}" becomes 0.
        const std::vector<int> serversHere = serversIn(work.path());
        // With several servers in the folder only the first listed is used; with none the
        // placeholder becomes "0".
        const std::string serverPid =
            serversHere.empty() ? "0" : std::to_string(serversHere.front());
        // Only the arguments are rewritten; the row itself stays untouched, so the JSON test can
        // still look for the command name in the raw arguments.
        std::vector<std::string> arguments;
        // Each argument is rewritten on its own, so a placeholder inside a longer argument such as
        // "--working-folder={other}" is filled in too.
        for (const std::string& argument : GetParam().arguments) {
            arguments.push_back(replaceAll(replaceAll(argument, "{other}", other.path()),
                                           "{serverPid}", serverPid));
        }
        // The result does not include the program name; caseArgv adds whatever else the command
        // line needs before run is called.
        return arguments;
    }
};

// The diagnostic comes first, then the refusal; the check command in the hint is rewritten for the
// other-folder row to carry "-C {path}".
const std::string kStartRefused =
    "{diagnostic}\norvo-rtdctl: not starting the RTD server: the module cannot load its "
    "settings; run 'orvo-rtdctl check' for details\n";

// Runs one row: set up the state, run the command with the fixture's environment, and compare both
// streams, the exit status and the state afterwards.
TEST_P(RtdCtlStateTest, PrintsWhatHappenedAndExitsAsLsbSays) {
    // The row is read once and shared by the state call, the pattern builder and every check
    // below.
    const StateCase& c = GetParam();
    (this->*c.state)();
    // A state that cannot be set up in this environment skips or fails the test; running the
    // command then would only add misleading failures.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The folder the placeholders and the final check refer to, chosen by the row's inOther flag.
    const std::string folder = c.inOther ? other.path() : work.path();
    // Built only after the state is set up, because "{serverPid}" needs the server that the state
    // started.
    const std::vector<std::string> arguments = rowArguments();
    // Turns a row's expected text into a regular expression: the whole text is escaped first, and
    // then each escaped placeholder is swapped for a literal value or a regex fragment.
    const auto pattern = [&](std::string text) {
        // After this step every placeholder is in escaped form, which is why each search below
        // looks for literal("{...}") and not the bare name.
        text = literal(text);
        // The folder line is whatever folderLine prints for the folder acted on, taken as plain
        // text.
        text = replaceAll(text, literal("{folder}"), literal(folderLine(folder)));
        text = replaceAll(text, literal("{running}"),
                          R"(RTD server: running \(pid \d+\), listening on 127\.0\.0\.1:1234\n)");
        // Also used for the seconds a semaphore has been held, as in "for {pid}s", because any run
        // of digits matches.
        text = replaceAll(text, literal("{pid}"), R"(\d+)");
        // A timestamp of the form 2024-01-31 12:00:00, four-digit year first.
        text = replaceAll(text, literal("{time}"), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
        // Zero or one block made of a newline and then one or more whole lines, so output that
        // ends without records still matches.
        text = replaceAll(text, literal("{records}"), R"((\n(.*\n)+)?)");
        // Any text within one line; ".*" does not cross a newline, so the listed changes must stay
        // on the line of the start's message.
        text = replaceAll(text, literal("{changes}"), R"(.*)");
        // Any text at all, newlines included, for parts of the output that the row does not pin
        // down.
        text = replaceAll(text, literal("{anything}"), R"([\s\S]*)");
        // status: its folder, then any further fields and records.
        text = replaceAll(text, literal("{statusFolder}"),
                          literal("     Folder: " + fs::canonical(folder).string() + "\n") +
                              R"(( +[A-Z][a-z]+: .*\n|             .*\n)*(\n(.*\n)+)?)");
        // Replaced after "{statusFolder}", which builds its own canonical path; canonical resolves
        // symlinks, so it matches the path the tool reports.
        text = replaceAll(text, literal("{path}"), literal(fs::canonical(folder).string()));
        text =
            replaceAll(text, literal("{otherPath}"), literal(fs::canonical(other.path()).string()));
        // The server program's name as the fixture defines it, shown as a semaphore holder's
        // program.
        text = replaceAll(text, literal("{server}"), literal(kServer));
        // The path of the test binary that is running now, for rows where a process of the test
        // itself holds the semaphore and is named by its program.
        text = replaceAll(text, literal("{self}"),
                          literal(fs::read_symlink("/proc/self/exe").string()));
        // The user the tests run as, as the tool names a holder's or an unseen server's owner.
        text = replaceAll(text, literal("{user}"), literal(thisUser()));
        // The invalid settings file's diagnostic: the file and position 1:2, the message, the
        // offending line, and a caret under its second column, where the quoted value starts.
        text = replaceAll(
            text, literal("{diagnostic}"),
            literal(settingsFile +
                    ":1:2: error: listenPort: expected a number from 0 to 65535, found a "
                    "string\n    1 | {\"listenPort\":\"1234\"}\n      |  ^"));
        // The folder that contains the settings file, which the ignored-settings warning names as
        // belonging to another user.
        text = replaceAll(text, literal("{editor}"),
                          literal(fs::path(settingsFile).parent_path().string()));
        // Last, because "{diagnostic}" above already carries the settings path and must be
        // expanded first.
        return replaceAll(text, literal("{settings}"), literal(settingsFile));
    };
    // The command runs with the arguments filled in and the fixture's command environment, and the
    // output is captured.
    const auto result = run(caseArgv(arguments), commandEnv);
    // status wraps a long field under its first line
    EXPECT_TRUE(matches(replaceAll(result.out, "\n             ", " "), pattern(c.out)))
        << result.out;
    // Standard error is matched as it is, without the line joining used for standard output.
    EXPECT_TRUE(matches(result.err, pattern(c.err))) << result.err;
    // Both streams are printed on a mismatch, since the reason for an unexpected status is usually
    // in one of them.
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Checks that the folder acted on has, or has no, server afterwards, as runsAfter says; a
    // refused command therefore also proves it left a running server in place.
    EXPECT_TRUE(comesTo(c.runsAfter, folder));
}

// Start's report: the new pid, then the running status line, then the folder line.
const std::string kStarted = "RTD server started (pid {pid})\n{running}{folder}";
// Stop's report of the pid it stopped; rows follow it with the folder line, or with kStarted for a
// restart.
const std::string kStopped = "RTD server stopped (pid {pid})\n";
// Start finding a running server does not start another; the row still exits 0.
const std::string kAlready = "RTD server already running (pid {pid})\n{folder}";
// Prefix only: each row appends the reason the editor cannot see the server and the remedy it
// suggests.
const std::string kUnseen =
    "orvo-rtdctl: the RTD server (pid {pid}) runs, but the editor cannot see it: ";
// Shared by start and restart, which both exit 7; the server's output file lines are quoted,
// indented by two spaces.
const std::string kEndedAtOnce =
    "orvo-rtdctl: the RTD server (pid {pid}) ended with exit status 3 before it published its "
    "status; its last lines in {path}/OrvoRTDServer.out:\n  no licence found\n";
// The 0.5 s is the wait the rows pass with --wait 0.5, not a default of the tool.
const std::string kNeverPublished =
    "orvo-rtdctl: the RTD server started (pid {pid}) but it has not published its status within "
    "0.5 s\n";
// The holder named by its program and user and, as a server, its folder and the remedy.
const std::string kSemaphoreTaken =
    "orvo-rtdctl: warning: the status semaphore is taken by pid {pid} ({server}, user {user}) for "
    "{pid}s; read without it after waiting 0.5s; it is the RTD server of {path}, which a restart "
    "frees: orvo-rtdctl -C {path} restart\n";
// A server started now would wait for the semaphore and never publish.
const std::string kSemaphoreHeldElsewhere =
    " the RTD server: the status semaphore is taken by pid {pid} ({server}, user {user}) for "
    "{pid}s, so a server started now could not publish its status; it is the RTD server of "
    "{otherPath}, which a restart frees: orvo-rtdctl -C {otherPath} restart\n";
// Follows "not starting", "not stopping" or "not restarting"; these rows exit 4 and the server is
// still there afterwards.
const std::string kAnotherUsersServer =
    " the RTD server of {path}: it runs as another user, unseen (pid {pid}, user nobody); act as "
    "that user with --user nobody\n";
// A third user's segment under the key of nobody's key file: what root's look as nobody, and
// nobody, see.
const std::string kKeyTaken =
    "the key collides with a status segment of user 65533 (made by pid {pid}), which no server "
    "of this folder made, so none could publish its status here; remove the key file " +
    kSegmentKeyFile + " here, and a start makes one with another key";
// Follows the same three verbs; the folder's owner, not a server, is the reason, and no server
// exists before or after.
const std::string kRootRefused =
    " the RTD server of {path} as root: the folder belongs to user nobody; act as that user "
    "with --user nobody\n";

// Each row gives, in order: name, state method, arguments, expected output, expected standard
// error, exit status, inOther and runsAfter. Derived numbers in the expected texts follow the
// tool's rules, for example a listenPort of 99999 wraps to 99999 − 65536 = 34463.
const std::vector<StateCase> kStateCases = {
    StateCase{"StatusNotRunning",
              &RtdCtlTest::noServer,
              {"status"},
              "RTD server: not running\n{statusFolder}",
              "",
              3,
              false,
              false},
    StateCase{"StartNotRunning", &RtdCtlTest::noServer, {"start"}, kStarted, "", 0, false, true},
    StateCase{"StopNotRunning",
              &RtdCtlTest::noServer,
              {"stop"},
              "RTD server not running\n{folder}",
              "",
              0,
              false,
              false},
    StateCase{
        "RestartNotRunning", &RtdCtlTest::noServer, {"restart"}, kStarted, "", 0, false, true},
    StateCase{"SettingsNotRunning",
              &RtdCtlTest::noServer,
              {"settings"},
              "settings file: {settings}\n" + kSettingsValues,
              "",
              0,
              false,
              false},
    StateCase{"StatusRunning",
              &RtdCtlTest::serverRunning,
              {"status"},
              "{running}{statusFolder}",
              "",
              0,
              false,
              true},
    StateCase{"StartRunning", &RtdCtlTest::serverRunning, {"start"}, kAlready, "", 0, false, true},
    StateCase{"StopRunning",
              &RtdCtlTest::serverRunning,
              {"stop"},
              kStopped + "{folder}",
              "",
              0,
              false,
              false},
    StateCase{"RestartRunning",
              &RtdCtlTest::serverRunning,
              {"restart"},
              kStopped + kStarted,
              "",
              0,
              false,
              true},
    // It publishes its status within the start's wait. (It was started with its address only.)
    StateCase{"StartWhileStarting",
              &RtdCtlTest::serverStarting,
              {"start"},
              "RTD server already running (pid {pid}); settings changed since its start "
              "({changes}): restart to apply\n{folder}",
              "",
              0,
              false,
              true},
    StateCase{"StopWhileStarting",
              &RtdCtlTest::serverStarting,
              {"stop"},
              kStopped + "{folder}",
              "",
              0,
              false,
              false},
    StateCase{"RestartWhileStarting",
              &RtdCtlTest::serverStarting,
              {"restart"},
              kStopped + kStarted,
              "",
              0,
              false,
              true},
    // The server runs, but the editor cannot see it: a start leaves it and fails, a stop
    // finds it. (One that has not published yet has made no key file either.)
    StateCase{"StartKeyFileGone",
              &RtdCtlTest::keyFileGone,
              {"start", "--wait", "0.5"},
              "",
              kUnseen + "the key file " + kSegmentKeyFile +
                  " is missing; restart it: " + "orvo-rtdctl restart\n",
              1,
              false,
              true},
    StateCase{"StopKeyFileGone",
              &RtdCtlTest::keyFileGone,
              {"stop"},
              kStopped + "{folder}",
              "",
              0,
              false,
              false},
    StateCase{"RestartKeyFileGone",
              &RtdCtlTest::keyFileGone,
              {"restart"},
              kStopped + kStarted,
              "",
              0,
              false,
              true},
    // Another user's server is that user's to act on: root is told to act as them.
    StateCase{"StartAnotherUsersServer",
              &RtdCtlTest::anotherUsersServer,
              {"start"},
              "",
              "orvo-rtdctl: not starting" + kAnotherUsersServer,
              4,
              false,
              true},
    StateCase{"StopAnotherUsersServer",
              &RtdCtlTest::anotherUsersServer,
              {"stop"},
              "",
              "orvo-rtdctl: not stopping" + kAnotherUsersServer,
              4,
              false,
              true},
    StateCase{"RestartAnotherUsersServer",
              &RtdCtlTest::anotherUsersServer,
              {"restart"},
              "",
              "orvo-rtdctl: not restarting" + kAnotherUsersServer,
              4,
              false,
              true},
    StateCase{"StopPidAnotherUsersServer",
              &RtdCtlTest::anotherUsersServer,
              {"stop", "--pid", "{serverPid}"},
              "",
              "orvo-rtdctl: not stopping pid {pid} as root: it runs as user nobody; act as "
              "that user with --user nobody\n",
              4,
              false,
              true},
    // Root's look at a user's folder is that user's: their healthy server is running.
    StateCase{"StatusAnotherUsersFolder",
              &RtdCtlTest::anotherUsersHealthyServer,
              {"status"},
              "{running}{statusFolder}",
              "",
              0,
              false,
              true},
    // A request acts like start: it would start a server of root's in the user's folder.
    StateCase{"RequestAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"request", R"({"method":"orvo_rtd_server_start","args":null})"},
              "",
              "orvo-rtdctl: not sending the request in {path} as root: the folder belongs to "
              "user nobody; act as that user with --user nobody\n",
              4,
              false,
              false},
    // A semaphore that another user owns is no fault: the server is seen. In a TMPDIR that
    // users share it is theirs by right; in one of this user's own, a collision.
    StateCase{"StatusSemaphoreOfAnotherUser",
              &RtdCtlTest::semaphoreOfAnotherUser,
              {"status"},
              "{running}     Folder: {path}\n{anything}  Semaphore: belongs to user nobody, shared "
              "in {anything} (not a fault)\n{anything}",
              "",
              0,
              false,
              true},
    StateCase{
        "StatusSemaphoreSquatted",
        &RtdCtlTest::semaphoreSquatted,
        {"status"},
        "{running}     Folder: {path}\n{anything}  Semaphore: belongs to user nobody, yet its "
        "key file lies in {anything}, where no other user may write: that user made a "
        "semaphore under the same key (a key collision); {anything}",
        "",
        0,
        false,
        true},
    // Another user's segment under the folder's key is a collision, whatever its maker calls
    // itself; the start says so, the stop does what it can (root looks as the folder's owner).
    StateCase{
        "StatusKeyTakenByAnotherUser",
        &RtdCtlTest::keyTakenByAnotherUser,
        {"status"},
        // Root looks as nobody, with nobody's TMPDIR: the machine's, whose semaphore may be
        // anyone's, which status may say before the collision.
        "RTD server: not running\n     Folder: {path}\n{anything}   Collides: " + kKeyTaken + "\n",
        "",
        3,
        false,
        false},
    StateCase{
        "StatusClosedKeyTakenByAnotherUser",
        &RtdCtlTest::closedKeyTakenByAnotherUser,
        {"status"},
        "RTD server: not running\n     Folder: {path}\n{anything}   Collides: " + kKeyTaken +
            "\n{anything}",
        "",
        3,
        false,
        false},
    StateCase{"StartClosedKeyTakenByAnotherUser",
              &RtdCtlTest::closedKeyTakenByAnotherUser,
              {"--user", "nobody", "start"},
              "",
              "orvo-rtdctl: not starting the RTD server: " + kKeyTaken + "\n",
              1,
              false,
              false},
    StateCase{"StopClosedKeyTakenByAnotherUser",
              &RtdCtlTest::closedKeyTakenByAnotherUser,
              {"--user", "nobody", "stop"},
              "RTD server not running\n{folder}",
              "orvo-rtdctl: warning: " + kKeyTaken + "\n",
              0,
              false,
              false},
    // Under a /proc that hides other users' processes, the key file and segment still name
    // another user's server in a shared folder; status --all says what it cannot see.
    StateCase{
        "StatusServerBehindAHiddenProc",
        &RtdCtlTest::serverBehindAHiddenProc,
        {"status"},
        "RTD server: running as another user, unseen (pid {pid}, user {user})\n{statusFolder}",
        "{anything}",
        4,
        false,
        true},
    StateCase{"StartServerBehindAHiddenProc",
              &RtdCtlTest::serverBehindAHiddenProc,
              {"start"},
              "",
              "orvo-rtdctl: not starting the RTD server of {path}: it runs as another user, "
              "unseen (pid {pid}, user {user}); only root can act on it\n",
              4,
              false,
              true},
    StateCase{"StatusAllBehindAHiddenProc",
              &RtdCtlTest::serverBehindAHiddenProc,
              {"status", "--all"},
              "RTD server: none running on this machine (program {anything})\nother users' "
              "processes are hidden from this user (/proc is mounted with hidepid): their servers "
              "are not listed\n",
              "",
              3,
              false,
              true},
    StateCase{"StatusAfterAFailedStart",
              &RtdCtlTest::failedStart,
              {"status"},
              "RTD server: not running\n     Folder: {path}\n Last start: {time}: pid {pid} "
              "ended with exit status 3 before it published its status\n\nIts last lines in "
              "{path}/OrvoRTDServer.out:\n  no licence found\n{records}",
              "",
              3,
              false,
              false},
    StateCase{"StatusAfterTheServerWasKilled",
              &RtdCtlTest::serverKilled,
              {"status"},
              "RTD server: not running\n     Folder: {path}\n      Ended: the last server "
              "(pid {pid}) ended without cleaning up (killed or crashed)\n Last start: {time}: "
              "pid {pid} started and published its status\n{records}",
              "",
              3,
              false,
              false},
    StateCase{"StartNonServerHoldsTheSemaphore",
              &RtdCtlTest::nonServerHoldsTheSemaphore,
              {"start"},
              "",
              "orvo-rtdctl: not starting the RTD server: the status semaphore is taken by pid "
              "{pid} ({self}, user {user}) for {pid}s, "
              "so a server started now could not publish its status\n",
              1,
              false,
              false},
    // A frozen server is not healthy; a stop continues it after its signal.
    StateCase{"StatusServerStoppedBySignal",
              &RtdCtlTest::serverStoppedBySignal,
              {"status"},
              "RTD server: running (stopped by a signal) (pid {pid}), listening on "
              "127.0.0.1:1234\n{statusFolder}",
              "",
              4,
              false,
              true},
    StateCase{"StartServerStoppedBySignal",
              &RtdCtlTest::serverStoppedBySignal,
              {"start"},
              "",
              "orvo-rtdctl: the RTD server (pid {pid}) runs, but it is stopped by a signal: it "
              "answers nothing; restart it: orvo-rtdctl restart\n",
              1,
              false,
              true},
    StateCase{"StopServerStoppedBySignal",
              &RtdCtlTest::serverStoppedBySignal,
              {"stop"},
              kStopped + "{folder}",
              "",
              0,
              false,
              false},
    StateCase{"StatusAfterTheToolStoppedTheServer",
              &RtdCtlTest::serverStoppedByTheTool,
              {"status"},
              "RTD server: not running\n     Folder: {path}\n      Ended: the last server "
              "(pid {pid}) was stopped by orvo-rtdctl with SIGUSR1 at {time}\n Last start: "
              "{time}: pid {pid} started and published its status\n{records}",
              "",
              3,
              false,
              false},
    StateCase{"StatusKeyCollidesWithAnotherFolder",
              &RtdCtlTest::keyCollidesWithAnotherFolder,
              {"status"},
              "RTD server: running (pid {pid}), but the editor cannot see it\n{anything}     "
              "Unseen: the key collides with the server of {otherPath} (pid {pid}); remove the "
              "key file " +
                  kSegmentKeyFile + " here, and a start makes one with another key\n{anything}",
              "",
              4,
              false,
              true},
    // Root's look is the owner's: nobody's settings, from nobody's HOME (one that cannot be).
    StateCase{"SettingsAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"settings"},
              "",
              "{anything}orvo-rtdctl: the RTD module cannot load its settings from "
              "/nonexistent/.Orvo/editor/OrvoRTD_settings.json\n",
              1,
              false,
              false},
    // Changing settings acts: root names the user.
    StateCase{"SettingsSetAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"settings", "set", "listenPort", "1240"},
              "",
              "orvo-rtdctl: not changing {settings}: the working folder belongs to user nobody; "
              "act as that user with --user nobody\n",
              4,
              false,
              false},
    StateCase{"StartInTheRootFolder",
              &RtdCtlTest::inTheRootFolder,
              {"start"},
              "",
              "orvo-rtdctl: not starting an RTD server in /: it would write its log, output "
              "and key file there; give its folder with -C DIR (-C / for / itself)\n",
              1,
              false,
              false},
    // The module believes a block only for a server program of this user in this folder.
    StateCase{"StatusBlockNamesANonServer",
              &RtdCtlTest::blockNamesANonServer,
              {"status"},
              "RTD server: running (pid {pid}), but the editor cannot see it\n{statusFolder}",
              "",
              4,
              false,
              true},
    StateCase{"StatusBlockNamesAnotherUsersServer",
              &RtdCtlTest::blockNamesAnotherUsersServer,
              {"status"},
              "RTD server: running (pid {pid}), but the editor cannot see it\n{statusFolder}",
              "",
              4,
              false,
              true},
    StateCase{"StartServerExitsAtOnce",
              &RtdCtlTest::serverExitsAtOnce,
              {"start"},
              "",
              kEndedAtOnce,
              7,
              false,
              false},
    StateCase{"StopServerExitsAtOnce",
              &RtdCtlTest::serverExitsAtOnce,
              {"stop"},
              "RTD server not running\n{folder}",
              "",
              0,
              false,
              false},
    StateCase{"RestartServerExitsAtOnce",
              &RtdCtlTest::serverExitsAtOnce,
              {"restart"},
              "",
              kEndedAtOnce,
              7,
              false,
              false},
    StateCase{"StartServerNeverPublishes",
              &RtdCtlTest::serverNeverPublishes,
              {"start", "--wait", "0.5"},
              "",
              kNeverPublished,
              7,
              false,
              true},
    StateCase{"StopServerNeverPublishes",
              &RtdCtlTest::serverNeverPublishes,
              {"stop"},
              "RTD server not running\n{folder}",
              "",
              0,
              false,
              false},
    StateCase{"RestartServerNeverPublishes",
              &RtdCtlTest::serverNeverPublishes,
              {"restart", "--wait", "0.5"},
              "",
              kNeverPublished,
              7,
              false,
              true},
    // Its server was started with no more than its address: the other settings differ.
    StateCase{"StartSemaphoreTaken",
              &RtdCtlTest::serverHoldsTheSemaphore,
              {"start"},
              "RTD server already running (pid {pid}); settings changed since its start "
              "({changes}): restart to apply\n{folder}",
              kSemaphoreTaken,
              0,
              false,
              true},
    StateCase{"StopSemaphoreTaken",
              &RtdCtlTest::serverHoldsTheSemaphore,
              {"stop"},
              kStopped + "{folder}",
              kSemaphoreTaken,
              0,
              false,
              false},
    StateCase{"RestartSemaphoreTaken",
              &RtdCtlTest::serverHoldsTheSemaphore,
              {"restart"},
              kStopped + kStarted,
              kSemaphoreTaken,
              0,
              false,
              true},
    StateCase{"StartSemaphoreHeldElsewhere",
              &RtdCtlTest::anotherHoldsTheSemaphore,
              {"start"},
              "",
              "orvo-rtdctl: not starting" + kSemaphoreHeldElsewhere,
              1,
              false,
              false},
    // Refused before the folder's server is stopped.
    StateCase{"RestartSemaphoreHeldElsewhere",
              &RtdCtlTest::serverRunningWhileAnotherHoldsTheSemaphore,
              {"restart"},
              "",
              "orvo-rtdctl: not restarting" + kSemaphoreHeldElsewhere,
              1,
              false,
              true},
    StateCase{"StartAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"start"},
              "",
              "orvo-rtdctl: not starting" + kRootRefused,
              4,
              false,
              false},
    StateCase{"StopAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"stop"},
              "",
              "orvo-rtdctl: not stopping" + kRootRefused,
              4,
              false,
              false},
    StateCase{"RestartAnotherUsersFolder",
              &RtdCtlTest::anotherUsersFolder,
              {"restart"},
              "",
              "orvo-rtdctl: not restarting" + kRootRefused,
              4,
              false,
              false},
    // Said where the administrator looks, one line each with check's command; exit statuses
    // as they were.
    StateCase{"StatusSettingsNotAsWritten",
              &RtdCtlTest::settingsNotAsWritten,
              {"status"},
              "RTD server: not running\n     Folder: {path}\n    Setting: logLevel: \"warn\" is "
              "not a level name; did you mean \"warning\"? (read as \"none\": nothing is logged); "
              "run 'orvo-rtdctl check'\n    Setting: listenPort: expected a number from 0 to "
              "65535, found 99999, which is read as 34463; run 'orvo-rtdctl check'\n       Next: "
              "start it: orvo-rtdctl start\n{records}",
              "",
              3,
              false,
              false},
    StateCase{"StartSettingsNotAsWritten",
              &RtdCtlTest::settingsNotAsWritten,
              {"start"},
              "RTD server started (pid {pid})\nRTD server: running (pid {pid}), listening on "
              "127.0.0.1:34463\n{folder}",
              "orvo-rtdctl: warning: logLevel: \"warn\" is not a level name; did you mean "
              "\"warning\"? (read as \"none\": nothing is logged); run 'orvo-rtdctl check'\n"
              "orvo-rtdctl: warning: listenPort: expected a number from 0 to 65535, found 99999, "
              "which is read as 34463; run 'orvo-rtdctl check'\n",
              0,
              false,
              true},
    StateCase{"StatusInvalidSettings",
              &RtdCtlTest::invalidSettings,
              {"status"},
              "RTD server: not running\n{statusFolder}",
              "",
              3,
              false,
              false},
    StateCase{"StartInvalidSettings",
              &RtdCtlTest::invalidSettings,
              {"start"},
              "",
              kStartRefused,
              6,
              false,
              false},
    // The hint names the folder the command was given.
    StateCase{"StartInvalidSettingsInAnotherFolder",
              &RtdCtlTest::invalidSettings,
              {"-C", "{other}", "start"},
              "",
              replaceAll(kStartRefused, "'orvo-rtdctl check'", "'orvo-rtdctl -C {path} check'"),
              6,
              true,
              false},
    // The module ignores the file and starts the server with the defaults.
    StateCase{"StartAnotherUsersSettings",
              &RtdCtlTest::anotherUsersSettings,
              {"start"},
              kStarted,
              "orvo-rtdctl: warning: the RTD module ignores {settings} and runs with the "
              "defaults: {editor} belongs to user nobody\n",
              0,
              false,
              true},
    StateCase{"StartForcedInvalidSettings",
              &RtdCtlTest::invalidSettings,
              {"start", "--force"},
              // Without settings the module starts the server with no arguments at all.
              "RTD server started (pid {pid})\nRTD server: running (pid {pid}), listening on "
              "127.0.0.1:0\n{folder}",
              "{diagnostic}\norvo-rtdctl: warning: starting the RTD server anyway "
              "(--force): the module has no settings, so it starts the server with no "
              "arguments at all\n",
              0,
              false,
              true},
    StateCase{"SettingsInvalidSettings",
              &RtdCtlTest::invalidSettings,
              {"settings"},
              "",
              "{diagnostic}\norvo-rtdctl: the RTD module cannot load its settings from "
              "{settings}\n",
              1,
              false,
              false},
    StateCase{"CheckInvalidSettings",
              &RtdCtlTest::invalidSettings,
              {"check"},
              "{settings}: invalid, 1 error\n",
              "{diagnostic}\n",
              1,
              false,
              false},
    StateCase{"RestartInvalidSettingsLeavesTheServerRunning",
              &RtdCtlTest::invalidSettingsServerRunning,
              {"restart"},
              "",
              kStartRefused,
              6,
              false,
              true},
    StateCase{"StopInvalidSettings",
              &RtdCtlTest::invalidSettingsServerRunning,
              {"stop"},
              kStopped + "{folder}",
              "",
              0,
              false,
              false},
    StateCase{"StatusSeesOnlyItsOwnFolder",
              &RtdCtlTest::serverInOtherFolder,
              {"status"},
              "RTD server: not running\n{statusFolder}",
              "",
              3,
              false,
              false},
    StateCase{"StatusOtherFolder",
              &RtdCtlTest::serverInOtherFolder,
              {"-C", "{other}", "status"},
              "{running}{statusFolder}",
              "",
              0,
              true,
              true},
    StateCase{"StartOtherFolder",
              &RtdCtlTest::serverInOtherFolder,
              {"start", "--working-folder", "{other}"},
              kAlready,
              "",
              0,
              true,
              true},
    StateCase{"StopOtherFolder",
              &RtdCtlTest::serverInOtherFolder,
              {"-C", "{other}", "stop"},
              kStopped + "{folder}",
              "",
              0,
              true,
              false},
    StateCase{"RestartOtherFolder",
              &RtdCtlTest::serverInOtherFolder,
              {"--working-folder={other}", "restart", "--wait"},
              kStopped + kStarted,
              "",
              0,
              true,
              true},
    // check --strict fails on a warning: its document says so in "error".
    StateCase{"CheckStrictFailsOnAWarning",
              &RtdCtlTest::settingsWithAWarning,
              {"check", "--strict"},
              "{settings}: valid, 1 warning (--strict: warnings fail)\n{anything}",
              "{anything}",
              1,
              false,
              false},
    StateCase{"StatusAllRefused",
              &RtdCtlTest::noServer,
              {"status", "--all", "-n", "1"},
              "",
              "orvo-rtdctl: --lines does not apply to --all\nTry 'orvo-rtdctl help status' "
              "for more information.\n",
              2,
              false,
              false},
    StateCase{"VersionOfNoModule",
              &RtdCtlTest::noServer,
              {"--library", "/nonexistent/libOrvoRTD.so", "version"},
              "",
              "orvo-rtdctl: cannot load the RTD module: /nonexistent/libOrvoRTD.so: cannot "
              "open shared object file: No such file or directory\n",
              1,
              false,
              false},
};

// The keys of each command's --json document, in every outcome.
const std::map<std::string, std::set<std::string>> kDocumentKeys = {
    {"status",
     {"working_folder",
      "owner",
      "state",
      "running",
      "visible",
      "stopped",
      "pid",
      "host",
      "port",
      "started",
      "uptime_seconds",
      "settings_changed",
      "settings_error",
      "settings_not_as_written",
      "shared_port_with",
      "servers",
      "why_unseen",
      "key_collision",
      "semaphore",
      "last_start",
      "last_stop",
      "ended_uncleanly_pid",
      "servers_elsewhere",
      "records",
      "error"}},
    {"status --all",
     {"pid", "user", "state", "running", "visible", "stopped", "reason", "host", "port",
      "working_folder", "started", "uptime_seconds", "command_line", "note", "settings_changed",
      "others_hidden", "error"}},
    {"start",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "exit_status",
      "signal", "output", "settings_not_as_written", "error"}},
    {"restart",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "exit_status",
      "signal", "output", "settings_not_as_written", "stopped_pid", "stopped_pids", "killed_pids",
      "error"}},
    {"stop",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "stopped_pid",
      "stopped_pids", "killed_pids", "error"}},
    {"settings",
     {"file", "outcome", "values", "writes_default_file", "warning", "changed", "error"}},
    {"check", {"file", "valid", "errors", "warnings", "values", "error"}},
    {"version", {"library", "module", "tool", "error"}},
};

// Both TEST_P tests of the suite run for every row, each one named "Commands/<test>/<row name>".
INSTANTIATE_TEST_SUITE_P(Commands, RtdCtlStateTest, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             // The row's own name is the test's suffix, so duplicate or
                             // non-identifier names in the table would break registration.
                             return info.param.name;
                         });

// One JSON shape per command: in every outcome of the table the same keys, "error" null on
// success and the reason on a failure (a line of standard error that is no warning).
TEST_P(RtdCtlStateTest, JsonHasTheCommandsKeysInEveryOutcome) {
    // Reuses the same table: every outcome the first test checks as text must also produce a
    // well-formed document of its command's shape.
    const StateCase& c = GetParam();
    (this->*c.state)();
    // As in the text test, nothing runs when the state could not be set up.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The same filled-in arguments as the text test, so the outcome is the same apart from the
    // output format.
    std::vector<std::string> arguments = rowArguments();
    // Placed first, as a global option before any -C, --user or --library and before the command.
    arguments.insert(arguments.begin(), "--json");
    std::string name;
    bool all = false;
    for (const std::string& argument : c.arguments) {
        // The command is the first raw argument that is a key of kDocumentKeys or is "request".
        // For {"-C", "{other}", "start"} that is "start", and for {"--user", "nobody", "stop"} it
        // is "stop". Option values such as "{other}" or "nobody" are never keys, and "status
        // --all" cannot match a single argument.
        if (name.empty() && kDocumentKeys.count(argument) + (argument == "request") != 0) {
            name = argument;
        }
        // "--all" anywhere selects status --all's document: an array of server rows in place of
        // one object.
        all = all || argument == "--all";
    }
    const auto result = run(caseArgv(arguments), commandEnv);
    // The exit status must not change with --json; standard error is printed to explain a
    // mismatch.
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Parsed without exceptions: output that is not JSON gives a discarded value, which the next
    // line reports together with the raw output.
    json rows = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(rows.is_discarded()) << result.out;
    // A request's document is the module's reply or the tool's refusal, with no fixed key set;
    // only an "error" member is required.
    if (name == "request") {  // the module's reply as it came, or the tool's refusal
        EXPECT_TRUE(rows.is_object() && rows.contains("error")) << rows;
        return;
    }
    // The name is extended to "status --all" to select that key set; an empty array passes, since
    // the loop then checks nothing.
    if (all) {
        name += " --all";
        ASSERT_TRUE(rows.is_array()) << rows;
    } else {
        // A single document is wrapped so the same loop below checks both shapes.
        rows = json::array({rows});
    }
    for (const json& row : rows) {
        // status's 3 and 4 are states (the document has one), not failures.
        const bool failed = result.exitCode != 0 && !(name == "status" && row["state"].is_string());
        // The key set is compared whole, so a missing key and an extra key both fail.
        std::set<std::string> keys;
        for (const auto& item : row.items()) {
            keys.insert(item.key());
        }
        // Every outcome of a command has the same keys; values that do not apply are present but
        // null, never left out.
        EXPECT_EQ(keys, kDocumentKeys.at(name)) << row;
        // "error" is a string exactly when the command failed and null otherwise; a warning alone
        // never fills it.
        EXPECT_EQ(row["error"].is_string(), failed) << row << result.err;
        // One row shape: status's servers are status --all's rows.
        for (const json& server : name == "status" ? row["servers"] : json::array()) {
            // Each entry of status's "servers" is collected the same way as a row of status --all.
            std::set<std::string> serverKeys;
            for (const auto& item : server.items()) {
                serverKeys.insert(item.key());
            }
            // The same key set as status --all's rows, so both commands describe a server in one
            // shape.
            EXPECT_EQ(serverKeys, kDocumentKeys.at("status --all")) << server;
        }
    }
}

}  // namespace
}  // namespace rtdctl_test
