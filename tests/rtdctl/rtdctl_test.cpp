// orvo-rtdctl as an administrator runs it, against the module's test variant and the server
// stand-in: each command's output, streams and exit status in each state of the server,
// settings files checked diagnostic by diagnostic, JSON documents, failed writes, and the
// bash completion.
#include "rtd/logging/log.h"
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"
#include "rtdctl/machine/log_reader.h"
#include "tests/support/completion.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using Orvo::RTD::UniqueFd;
using orvo_test::ProcessResult;

// The server program that the fixtures launch directly and that the tool looks for beside the
// module. The ORVO_RTD_SERVER_* variables the cases set steer how it behaves: publishing late,
// exiting at once, holding the status semaphore, writing chosen words into its block, keeping its
// streams, or recording the signal it gets.
const std::string kServer = ORVO_RTD_SERVER_STANDIN;
// Name of the key file a published server leaves in its working folder. The module finds the
// folder's status segment through it, so the cases that remove it turn a running server into one
// the editor cannot see.
const std::string kSegmentKeyFile = Orvo::RTD::statusBlock::kSegmentName;
// The repository, from this file's place in it. A compiler cache may name the file relative to
// the folder it was compiled in, where the tests also start; the completion runs elsewhere.
const fs::path kSource = ORVO_SOURCE_DIR;

// A pattern that matches `text` and nothing else.
std::string literal(const std::string& text) {
    // Each regex metacharacter is prefixed with a backslash, since "$&" in the ECMAScript
    // replacement format is the whole match. For example "pid (3)." becomes "pid \(3\)\.", which
    // matches() then takes byte for byte.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Replaces every occurrence, scanning on from the end of the inserted text, so a replacement that
// contains `from` is not replaced again. For example replaceAll("a", "a", "aa") gives "aa" and
// stops, because the next search starts at offset 2.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The whole text must match, not just a part of it. Every expected pattern therefore has to
// account for all of the output, and the patterns use [\s\S]* or (.*\n)* where they allow more.
bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Prefixes setpriv so that the command runs with kUnprivilegedUser's real and effective user and
// group ids and no supplementary groups. Changing ids this way needs root.
std::vector<std::string> asNobody(std::vector<std::string> argv) {
    const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
    return argv;
}

// The name the tool prints for the current user: the password database entry of the real uid, or
// the uid as a number when the database has none.
std::string thisUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

// Removes the status semaphore keyed by this key file, as a case with a TMPDIR of its own
// leaves it: the module makes it and never removes it.
void removeSemaphore(const std::string& keyFile) {
    // statusKey gives -1 when no key can be made from the key file, and then nothing is looked up.
    const key_t key = orvo_test::statusKey(keyFile);
    // semget with a count of 0 and no flags only finds an existing set and creates nothing. A
    // missing semaphore therefore leaves id negative, and nothing is removed; a failing removal is
    // not reported.
    const int id = key == -1 ? -1 : ::semget(key, 0, 0);
    if (id >= 0) {
        ::semctl(id, 0, IPC_RMID);
    }
}

// Starts `argv` as user `uid` in `folder` and gives its pid; the caller reaps it.
int spawnAs(unsigned uid, const std::vector<std::string>& argv, const std::string& folder,
            const orvo_test::Environment& env) {
    orvo_test::ProcessOptions options;
    options.argv = argv;
    options.cwd = folder;
    options.env = env;
    // The process runs as `uid` in `folder`. Nothing here waits for it, so the caller must end or
    // reap the pid it gets back.
    options.user = uid;
    return orvo_test::spawnProcess(options);
}

// The servers a test has started in `folder`, by the stand-in's program, whoever runs them.
std::vector<int> standinsIn(const std::string& folder) {
    // Processes are matched by their program and their working folder. This also lists servers the
    // tool started, servers the fixture spawned directly and servers running as another user.
    return orvo_test::serversIn(folder, kServer);
}

// Each case has a status semaphore of its own: a server that keeps one taken holds up only its
// own case.
class RtdCtlTest : public orvo_test::OwnSemaphoreTest {
protected:
    // On tmpfs, as the working folder is, for the same reason: servers run here too.
    orvo_test::TempDir other{orvo_test::workBase()};
    // The environment of the tool in a case's command, for the server it starts.
    orvo_test::Environment commandEnv;
    // Where a case's command runs, when not in the working folder.
    std::string commandFolder;
    // A process of the case's own that holds the status semaphore.
    pid_t holder = 0;

    // A file that sets only logLevel, so every other value is the module's default.
    // kSettingsValues and the server command lines the cases expect are built from these defaults.
    void SetUp() override { writeSettings(R"({"logLevel":"info"})"); }
    void TearDown() override {
        // The forked holder pauses forever. It is killed and reaped here so that it does not
        // outlive its case.
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        // Processes working in either folder are ended. Then a status segment left in the other
        // folder is removed, as one of its servers may have been killed there.
        orvo_test::endProcesses({}, work.path());
        orvo_test::endProcesses({}, other.path());
        orvo_test::removeLeftSegment(other.path());
    }

    ProcessResult rtdctl(const std::vector<std::string>& arguments,
                         const orvo_test::Environment& env = {}) {
        // Runs the argv that command() builds, with `env` for this one run.
        return run(command(arguments), env);
    }
    // The tool is always given --library with the module built here, so every command loads that
    // module rather than one found elsewhere. The case's arguments follow in order.
    static std::vector<std::string> command(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {ORVO_RTDCTL, "--library", ORVO_RTD_LIBRARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    static std::string folderLine(const std::string& folder) {
        // The canonical path, with links resolved, because the tool prints the folder that way. A
        // temporary folder reached through a link would otherwise not compare equal.
        return "working folder: " + fs::canonical(folder).string() + "\n";
    }
    // Whether the status of `folder` comes to say `running` within ten seconds.
    bool comesTo(bool running, const std::string& folder) {
        // Polls `status --json` until its running member equals `running`. A document without that
        // member counts as the opposite, so the poll goes on. For a command that leaves no server,
        // this waits until the folder's status says it is not running.
        return orvo_test::waitUntil(
            [&] {
                const auto result = rtdctl({"-C", folder, "--json", "status"});
                return json::parse(result.out, nullptr, false).value("running", !running) ==
                       running;
            },
            std::chrono::seconds(10));
    }
    // Whether the editor comes to see the server of `folder` within ten seconds: it has
    // published its status (and, told to, holds the status semaphore from then on).
    bool comesToBeSeen(const std::string& folder) {
        // With -n 0 the document carries no records. Only visible matters here: it turns true once
        // the module can find the server's published block and believe it.
        return orvo_test::waitUntil(
            [&] {
                const auto result = rtdctl({"-C", folder, "--json", "status", "-n", "0"});
                return json::parse(result.out, nullptr, false).value("visible", false);
            },
            std::chrono::seconds(10));
    }
    void startServerIn(const std::string& folder) {
        // With --wait 10 the start returns only once the server has published its status or ten
        // seconds have passed. An ASSERT here returns only from this helper, so its callers check
        // HasFatalFailure themselves.
        const auto result = rtdctl({"-C", folder, "start", "--wait", "10"});
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    }
    // A server stand-in of the test's own in `folder` (the working folder), once its program
    // runs.
    int spawnServer(const orvo_test::Environment& env, const std::string& folder = {}) {
        orvo_test::ProcessOptions options;
        options.argv = {kServer, "--host", "127.0.0.1", "--port", "1234"};
        options.env = env;
        options.cwd = folder.empty() ? work.path() : folder;
        const int pid = orvo_test::spawnProcess(options);
        // Returns once the pid is listed among the folder's servers, that is once the child runs
        // the server program. This is an EXPECT rather than an ASSERT because the helper returns a
        // value.
        EXPECT_TRUE(orvo_test::waitUntil([&options, pid] {
            const auto servers = standinsIn(options.cwd);
            return std::find(servers.begin(), servers.end(), pid) != servers.end();
        }));
        return pid;
    }

public:
    // The states a command meets.
    void noServer() {}
    void serverRunning() { startServerIn(work.path()); }
    void serverInOtherFolder() { startServerIn(other.path()); }
    void invalidSettings() { writeSettings(R"({"listenPort":"1234"})"); }
    // The settings folder handed to another user: the module ignores it.
    void anotherUsersSettings() {
        // A valid file with a port the defaults do not have. Its folder is then given to
        // kUnprivilegedUser with group 0.
        writeSettings(R"({"listenPort":4000})");
        const std::string folder = fs::path(settingsFile).parent_path().string();
        ASSERT_EQ(::chown(folder.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
    }
    void invalidSettingsServerRunning() {
        serverRunning();
        invalidSettings();
    }
    // A server of the folder that publishes its status only after 5 s.
    void serverStarting() { spawnServer({{"ORVO_RTD_SERVER_DELAY_MS", "5000"}}); }
    // Running, but the editor cannot find its status: the key file is gone.
    void keyFileGone() {
        serverRunning();
        // fs::remove returns false when it removed nothing, so the ASSERT also proves that the
        // server had made its key file.
        ASSERT_TRUE(fs::remove(work / kSegmentKeyFile));
    }
    // A server process of another user's works in the folder (and has not published yet).
    void anotherUsersServer() {
        // Root only, because it starts a process as another user. The ten-minute delay keeps that
        // server unpublished for the whole case.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        spawnAs(orvo_test::kUnprivilegedUser, {kServer}, work.path(),
                {{"ORVO_RTD_SERVER_DELAY_MS", "600000"}});
        // Waits only for the process to show in the folder, since it never publishes.
        ASSERT_TRUE(orvo_test::waitUntil([this] { return !standinsIn(work.path()).empty(); }));
    }
    // The server a start launches ends at once, saying why.
    void serverExitsAtOnce() { commandEnv["ORVO_RTD_SERVER_EXIT"] = "3:no licence found"; }
    // The server a start launches never publishes its status.
    void serverNeverPublishes() { commandEnv["ORVO_RTD_SERVER_DELAY_MS"] = "600000"; }
    // A server of the folder that keeps the status semaphore taken.
    void serverHoldsTheSemaphore() {
        // Spawned with the hold variable. Once comesToBeSeen has seen it published, it keeps the
        // semaphore taken, so every later read in the case has to wait for it.
        spawnServer({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
        ASSERT_TRUE(comesToBeSeen(work.path()));
    }
    // A process that is no server of the folder keeps the status semaphore taken: a server of
    // another folder's.
    void anotherHoldsTheSemaphore() {
        // Both folders of a case share its one status semaphore. A server of the other folder that
        // holds it therefore blocks publishing in this folder too.
        spawnServer({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}}, other.path());
        ASSERT_TRUE(comesToBeSeen(other.path()));
    }
    void serverRunningWhileAnotherHoldsTheSemaphore() {
        // The folder's own server is started first, while the semaphore is still free; only then
        // does the other folder's server take it.
        serverRunning();
        anotherHoldsTheSemaphore();
    }
    // As root, a folder of nobody's with nobody's server, published: root looks as nobody.
    void anotherUsersHealthyServer() {
        anotherUsersFolder();
        // anotherUsersFolder may skip or fail, and either only returns from it. This helper
        // returns as well, before it spawns anything.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // nobody's server gets the folder, which nobody now owns, as its TMPDIR, so the semaphore
        // key file it uses is one nobody can make.
        spawnAs(orvo_test::kUnprivilegedUser, {kServer, "--host", "127.0.0.1", "--port", "1234"},
                work.path(), {{"TMPDIR", work.path()}});
        ASSERT_TRUE(comesToBeSeen(work.path()));
    }
    // The status semaphore of this case belongs to another user, as in a /tmp that all share.
    void semaphoreOfAnotherUser() {
        serverRunning();
        // The case's status semaphore, made by the start. IPC_STAT reads its permissions, and
        // IPC_SET writes them back with only the owner uid changed.
        const int id = semaphoreId();
        ASSERT_GE(id, 0);
        semid_ds info{};
        ASSERT_EQ(::semctl(id, 0, IPC_STAT, &info), 0);
        info.sem_perm.uid = orvo_test::kUnprivilegedUser;
        ASSERT_EQ(::semctl(id, 0, IPC_SET, &info), 0);
        // The key file is given away too, so that the set and its file look the same as in a /tmp
        // that other users share.
        ASSERT_EQ(::chown(semaphoreKeyFile.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
    }
    // A settings file the module loads, with an unknown key: a warning.
    void settingsWithAWarning() { writeSettings(R"({"logLevel":"info","colour":1})"); }
    // A start that failed: the server ended at once.
    void failedStart() {
        serverExitsAtOnce();
        // Exit status 7, a failed start, leaves a record of the last start that the case's status
        // then reports. The variable is cleared afterwards so the case's own command runs without
        // it.
        ASSERT_EQ(rtdctl({"start"}, commandEnv).exitCode, 7);
        commandEnv.clear();
    }
    // The folder's server killed: it could not remove its status segment.
    void serverKilled() {
        serverRunning();
        // Each server found in the folder is killed, then polled until it is no longer alive, so
        // status runs only once the process is gone.
        for (const int pid : standinsIn(work.path())) {
            ::kill(pid, SIGKILL);
            ASSERT_TRUE(orvo_test::waitUntil([pid] {
                ::waitpid(pid, nullptr, WNOHANG);  // reaped when it is this process's child
                return !orvo_test::alive(pid);
            }));
        }
    }
    // A process that is no RTD server holds the status semaphore.
    void nonServerHoldsTheSemaphore() {
        // A request makes the module create the semaphore that semaphoreId then finds; only the
        // request's exit status is checked.
        ASSERT_EQ(rtdctl({"request", R"({"method":"orvo_rtd_server_info","args":null})"}).exitCode,
                  0);  // the module makes the semaphore
        const int id = semaphoreId();
        ASSERT_GE(id, 0);
        // The forked child takes the semaphore and pauses for good. Its pid is kept in holder so
        // that TearDown kills it.
        holder = orvo_test::forkChild([id] {
            // Semaphore 0 of the set, decremented by one with no flags: the call blocks while the
            // value is 0. Without SEM_UNDO, the take is not given back when the process ends.
            sembuf take{0, -1, 0};
            ::semop(id, &take, 1);
            ::pause();
            return 0;
        });
        // A value of 0 shows that the child's take went through. The child is a fork of this test
        // program, which is why the case expects {self} as the holder's program.
        ASSERT_TRUE(orvo_test::waitUntil([id] { return ::semctl(id, 0, GETVAL) == 0; }));
    }
    // The folder's server stopped by SIGSTOP: it answers nothing until SIGCONT.
    void serverStoppedBySignal() {
        // SIGSTOP cannot be caught or ignored. The servers stay stopped for the rest of the case,
        // and their processes still exist.
        serverRunning();
        for (const int pid : standinsIn(work.path())) {
            ::kill(pid, SIGSTOP);
        }
    }
    // The folder's status segment names the server of the other folder, as when both key
    // files give one key.
    void keyCollidesWithAnotherFolder() {
        // The other folder's server is started through the tool first. A second server here then
        // publishes words whose third is that server's pid, and the key file appearing shows it
        // has published.
        serverInOtherFolder();
        const std::vector<int> others = standinsIn(other.path());
        ASSERT_EQ(others.size(), 1u);
        spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(others[0])}});
        ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
    }
    // The tool typed in /.
    void inTheRootFolder() { commandFolder = "/"; }
    // A server whose block names a living process of this folder that is not the server: a
    // sleep working there.
    void blockNamesANonServer() {
        // A sleep works in this folder. The server publishes a block whose third word is the
        // sleep's pid, so the block names a living process of the folder that is not a server
        // program.
        orvo_test::ProcessOptions sleeper;
        sleeper.argv = {"/bin/sleep", "600"};
        sleeper.cwd = work.path();
        const int sleep = orvo_test::spawnProcess(sleeper);
        spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(sleep)}});
        ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
    }
    // As root, a block naming a server of nobody's in this folder, which is held back from
    // publishing.
    void blockNamesAnotherUsersServer() {
        // Root only. nobody's delayed server works in the folder without publishing, and this
        // user's server publishes a block that names nobody's pid.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        const int nobodys = spawnAs(orvo_test::kUnprivilegedUser, {kServer}, work.path(),
                                    {{"ORVO_RTD_SERVER_DELAY_MS", "600000"}});
        spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(nobodys)}});
        ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
    }
    // The working folder belongs to another user; root acts on it.
    void anotherUsersFolder() {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root";
        }
        // Both owner and group become kUnprivilegedUser's. JsonRefusalsAreOneDocumentWithTheError
        // gives the folder back to 0:0 after each of its cases.
        ASSERT_EQ(::chown(work.path().c_str(), orvo_test::kUnprivilegedUser,
                          orvo_test::kUnprivilegedUser),
                  0);
    }
};

// --- Each command in each state of the server --------------------------------------------

struct StateCase {
    // Also the test's name, through the instantiation's name generator, so it may hold only
    // letters, digits and underscores.
    const char* name;
    // A member of the fixture, run before the command. It may skip the case or end with a fatal
    // failure, and both tests check for that before going on.
    void (RtdCtlTest::*state)();
    std::vector<std::string> arguments;  // "{other}": the other folder
    // Patterns of both streams: "{folder}" is the folder line of the folder acted on and
    // "{path}" its path, "{running}" a running server's status line, "{pid}" a number,
    // "{settings}" the settings file, "{diagnostic}" the invalid settings file's error with its
    // line and caret.
    std::string out;
    // The pattern for standard error, with the same placeholders. "" requires an empty stream,
    // because matches() takes the whole text.
    std::string err;
    // The exit status the command must give; see kStateCases for what each value stands for.
    int exitCode;
    bool inOther;    // acts on the other folder
    bool runsAfter;  // the folder's status shows a server afterwards
};

// gtest prints a parameter through this. Without it, a failing case would be shown as the struct's
// bytes rather than its name.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class RtdCtlStateTest : public RtdCtlTest, public ::testing::WithParamInterface<StateCase> {};

// The module's defaults, with logLevel from SetUp's file, listed in byte order. Upper-case names
// sort first, so RTDserverHost and RTDserverPort come before ReadTime_ms ('T' is before 'e').
const std::string kSettingsValues =
    "RTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: 3000\nlistenHost: "
    "localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n";
// The refusal of start and restart when the settings do not load, printed after the file's own
// diagnostic; the cases expect exit status 6.
const std::string kStartRefused =
    "{diagnostic}\norvo-rtdctl: not starting the RTD server: the module cannot load its "
    "settings; run 'orvo-rtdctl check' for details\n";

TEST_P(RtdCtlStateTest, PrintsWhatHappenedAndExitsAsLsbSays) {
    // Each case sets up its state and runs its command once. The test compares both streams with
    // patterns and the exit status with the case's, then polls the folder's status for whether a
    // server remains.
    const StateCase& c = GetParam();
    (this->*c.state)();
    // A skip or fatal failure in the state helper returns only from the helper; this stops the
    // case before its command runs.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // An inOther case compares its folder line and paths against the other folder, and polls that
    // folder's status at the end.
    const std::string folder = c.inOther ? other.path() : work.path();
    std::vector<std::string> arguments;
    // Read after the state, so {serverPid} becomes the pid of the server the state left in the
    // working folder, or "0" when there is none.
    const std::vector<int> serversHere = standinsIn(work.path());
    for (const std::string& argument : c.arguments) {
        arguments.push_back(
            replaceAll(replaceAll(argument, "{other}", other.path()), "{serverPid}",
                       serversHere.empty() ? "0" : std::to_string(serversHere.front())));
    }
    // The expected text is first escaped whole. Each placeholder is then looked for in its escaped
    // form (literal("{pid}") is "\{pid\}") and swapped for a regex fragment or an escaped value.
    // Because the text's own braces are escaped too, the JSON inside a diagnostic cannot be
    // mistaken for a placeholder.
    const auto pattern = [&](std::string text) {
        text = literal(text);
        text = replaceAll(text, literal("{folder}"), literal(folderLine(folder)));
        // {running}: the status line of a published server with any pid, at the address the
        // servers of these cases show.
        text = replaceAll(text, literal("{running}"),
                          R"(RTD server: running \(pid \d+\), listening on 127\.0\.0\.1:1234\n)");
        // {pid}: any run of digits. kSemaphoreTaken also uses it for the number of seconds the
        // semaphore has been held.
        text = replaceAll(text, literal("{pid}"), R"(\d+)");
        // {time}: a local date and time to the second.
        text = replaceAll(text, literal("{time}"), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
        // {records}: nothing, or a line end followed by one or more lines, which stands for the
        // records status may add.
        text = replaceAll(text, literal("{records}"), R"((\n(.*\n)+)?)");
        text = replaceAll(text, literal("{changes}"), R"(.*)");
        // {anything}: any text, across lines.
        text = replaceAll(text, literal("{anything}"), R"([\s\S]*)");
        // status: its folder, then any further fields and records.
        text = replaceAll(text, literal("{statusFolder}"),
                          literal("     Folder: " + fs::canonical(folder).string() + "\n") +
                              R"(( +[A-Z][a-z]+: .*\n|             .*\n)*(\n(.*\n)+)?)");
        text = replaceAll(text, literal("{path}"), literal(fs::canonical(folder).string()));
        text =
            replaceAll(text, literal("{otherPath}"), literal(fs::canonical(other.path()).string()));
        text = replaceAll(text, literal("{server}"), literal(kServer));
        // {self}: this test program, which the forked semaphore holder still runs.
        text = replaceAll(text, literal("{self}"),
                          literal(fs::read_symlink("/proc/self/exe").string()));
        text = replaceAll(text, literal("{user}"), literal(thisUser()));
        // {diagnostic}: the exact error for invalidSettings' file, that is its place 1:2, the
        // source line, and a caret under column 2.
        text = replaceAll(
            text, literal("{diagnostic}"),
            literal(settingsFile +
                    ":1:2: error: listenPort: expected a number from 0 to 65535, found a "
                    "string\n    1 | {\"listenPort\":\"1234\"}\n      |  ^"));
        // {editor}: the folder that holds the settings file.
        text = replaceAll(text, literal("{editor}"),
                          literal(fs::path(settingsFile).parent_path().string()));
        return replaceAll(text, literal("{settings}"), literal(settingsFile));
    };
    std::vector<std::string> argv = command(arguments);
    if (!commandFolder.empty()) {
        // sh receives the folder as $0 and the tool's argv as "$@". It changes to the folder and
        // then execs the tool, so the output and the exit status are the tool's own.
        argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", commandFolder});
    }
    // commandEnv is set by states such as serverExitsAtOnce and is empty otherwise.
    const auto result = run(argv, commandEnv);
    // status wraps a long field under its first line
    EXPECT_TRUE(matches(replaceAll(result.out, "\n             ", " "), pattern(c.out)))
        << result.out;
    EXPECT_TRUE(matches(result.err, pattern(c.err))) << result.err;
    // The streams are printed with the failure, since a wrong status usually comes with a message.
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    // Polls for up to ten seconds, so a server the command left behind, or a stop still finishing,
    // settles before the check.
    EXPECT_TRUE(comesTo(c.runsAfter, folder));
}

// A start prints the started line, then the status line of the published server, then the folder
// line.
const std::string kStarted = "RTD server started (pid {pid})\n{running}{folder}";
// A stop prints the stopped pid; the cases append the folder line or a following start.
const std::string kStopped = "RTD server stopped (pid {pid})\n";
// A start that finds a server prints its pid and the folder, and starts nothing.
const std::string kAlready = "RTD server already running (pid {pid})\n{folder}";
// The warning a start gives when it leaves a running server that the module cannot see; each case
// appends the reason.
const std::string kUnseen = "orvo-rtdctl: warning: the editor cannot see it: ";
// The message quotes the last lines of the server's output file, each indented by two spaces, and
// the cases expect exit status 7.
const std::string kEndedAtOnce =
    "orvo-rtdctl: the RTD server (pid {pid}) ended with exit status 3 before it published its "
    "status; its last lines in {path}/OrvoRTDServer.out:\n  no licence found\n";
// 0.5 s is the --wait those cases give; the cases expect exit status 7 with the server left
// running.
const std::string kNeverPublished =
    "orvo-rtdctl: the RTD server started (pid {pid}) but it has not published its status within "
    "0.5 s\n";
// The holder named by its program and user and, as a server, its folder and the remedy.
const std::string kSemaphoreTaken =
    "orvo-rtdctl: warning: the status semaphore is taken by pid {pid} ({server}, user {user}) for "
    "{pid}s; read without it after waiting 3s; it is the RTD server of {path}, which a restart "
    "frees: orvo-rtdctl -C {path} restart\n";
// A server started now would wait for the semaphore and never publish.
const std::string kSemaphoreHeldElsewhere =
    " the RTD server: the status semaphore is taken by pid {pid} ({server}, user {user}) for "
    "{pid}s, so a server started now could not publish its status; it is the RTD server of "
    "{otherPath}, which a restart frees: orvo-rtdctl -C {otherPath} restart\n";
// Starts with a space because it is joined after "not starting", "not stopping" or "not
// restarting"; the cases expect exit status 4.
const std::string kAnotherUsersServer =
    " the RTD server of {path}: it runs as another user, unseen (pid {pid}, user nobody); act as "
    "that user with --user nobody\n";
// Joined the same way as the message above, for root in a folder that nobody owns; also exit
// status 4.
const std::string kRootRefused =
    " the RTD server of {path} as root: the folder belongs to user nobody; act as that user "
    "with --user nobody\n";

// The exit statuses follow LSB. For status: 0 running, 3 not running, 4 a server it cannot see.
// For the actions: 0 done, 1 refused, 2 a usage error, 4 another user's server or folder, 5 no
// server program, 6 settings that do not load, 7 a server that ended or did not publish in time.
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
    StateCase{"StartWhileStarting",
              &RtdCtlTest::serverStarting,
              {"start"},
              kAlready,
              kUnseen + "the key file " + kSegmentKeyFile + " is missing\n",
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
    // The server runs, but the editor cannot see it: a start leaves it, a stop finds it.
    // (One that has not published yet has made no key file either.)
    StateCase{"StartKeyFileGone",
              &RtdCtlTest::keyFileGone,
              {"start"},
              kAlready,
              kUnseen + "the key file " + kSegmentKeyFile + " is missing\n",
              0,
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
    // A semaphore that another user owns is no fault: the server is seen.
    StateCase{"StatusSemaphoreOfAnotherUser",
              &RtdCtlTest::semaphoreOfAnotherUser,
              {"status"},
              "{running}{statusFolder}",
              "",
              0,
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
    StateCase{"StatusServerStoppedBySignal",
              &RtdCtlTest::serverStoppedBySignal,
              {"status"},
              "RTD server: running (stopped by a signal) (pid {pid}), listening on "
              "127.0.0.1:1234\n{statusFolder}",
              "",
              0,
              false,
              true},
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
      "records",
      "error"}},
    {"status --all",
     {"pid", "user", "running", "visible", "host", "port", "working_folder", "started",
      "uptime_seconds", "command_line", "note", "settings_changed", "error"}},
    {"start",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "exit_status",
      "signal", "output", "error"}},
    {"restart",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "exit_status",
      "signal", "output", "stopped_pid", "stopped_pids", "killed_pids", "error"}},
    {"stop",
     {"action", "running", "published", "pid", "host", "port", "working_folder", "stopped_pid",
      "stopped_pids", "killed_pids", "error"}},
    {"settings", {"file", "outcome", "values", "writes_default_file", "warning", "error"}},
    {"check", {"file", "valid", "errors", "warnings", "values", "error"}},
    {"version", {"library", "module", "tool", "error"}},
};

// Each case is named by its name field, so a failure reads as
// Commands/RtdCtlStateTest.PrintsWhatHappenedAndExitsAsLsbSays/StatusNotRunning.
INSTANTIATE_TEST_SUITE_P(Commands, RtdCtlStateTest, ::testing::ValuesIn(kStateCases),
                         [](const ::testing::TestParamInfo<StateCase>& info) {
                             return info.param.name;
                         });

// One JSON shape per command: in every outcome of the table the same keys, "error" null on
// success and the reason on a failure (a line of standard error that is no warning).
TEST_P(RtdCtlStateTest, JsonHasTheCommandsKeysInEveryOutcome) {
    // The same table, run with --json. Each document must hold exactly the keys kDocumentKeys
    // gives for its command, and a string error exactly when the command failed.
    const StateCase& c = GetParam();
    (this->*c.state)();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const std::vector<int> serversHere = standinsIn(work.path());
    // --json goes first, as a global option before the case's own arguments.
    std::vector<std::string> arguments = {"--json"};
    std::string name;
    bool all = false;
    for (const std::string& argument : c.arguments) {
        arguments.push_back(
            replaceAll(replaceAll(argument, "{other}", other.path()), "{serverPid}",
                       serversHere.empty() ? "0" : std::to_string(serversHere.front())));
        // The command is the first raw argument that names a kind of document or is request:
        // count() gives 0 or 1, and the comparison adds 0 or 1. For {"-C", "{other}", "status"}
        // the command is status, while "--working-folder={other}" is never taken for one.
        if (name.empty() && kDocumentKeys.count(argument) + (argument == "request") != 0) {
            name = argument;
        }
        // --all anywhere makes the document an array of rows, checked against the keys of "status
        // --all".
        all = all || argument == "--all";
    }
    std::vector<std::string> argv = command(arguments);
    if (!commandFolder.empty()) {
        argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", commandFolder});
    }
    const auto result = run(argv, commandEnv);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Parsed without exceptions, so output that is not JSON becomes a discarded value, which the
    // next ASSERT reports with the text.
    json rows = json::parse(result.out, nullptr, false);
    ASSERT_FALSE(rows.is_discarded()) << result.out;
    // A request prints the module's reply as it came, or the tool's refusal. Either way it is an
    // object with an error member, and nothing more is required of it.
    if (name == "request") {  // the module's reply as it came, or the tool's refusal
        EXPECT_TRUE(rows.is_object() && rows.contains("error")) << rows;
        return;
    }
    if (all) {
        name += " --all";
        ASSERT_TRUE(rows.is_array()) << rows;
    } else {
        // A single document is wrapped in an array, so that both forms go through the same loop.
        rows = json::array({rows});
    }
    for (const json& row : rows) {
        // status's 3 and 4 are states (the document has one), not failures.
        const bool failed = result.exitCode != 0 && !(name == "status" && row["state"].is_string());
        std::set<std::string> keys;
        for (const auto& item : row.items()) {
            keys.insert(item.key());
        }
        // The sets must be equal: no key may be missing in any outcome, and none may be added.
        EXPECT_EQ(keys, kDocumentKeys.at(name)) << row;
        EXPECT_EQ(row["error"].is_string(), failed) << row << result.err;
    }
}

TEST_F(RtdCtlTest, StartWaitsForTheServerToPublishItsStatus) {
    // Each case's server publishes after delayMs, and the wait options decide how long start waits
    // and whether it fails when the server is late.
    struct Case {
        const char* delayMs;
        std::vector<std::string> wait;
        std::string out;
        std::string err;
        int exitCode;
    };
    const std::string started = R"(RTD server started \(pid \d+\)\n)";
    const std::string running =
        R"(RTD server: running \(pid \d+\), listening on 127\.0\.0\.1:1234\n)";
    const std::string folder = literal(folderLine(work.path()));
    const std::string late =
        R"(orvo-rtdctl: the RTD server started \(pid \d+\) but it has not published its status )";
    // With the server 5000 ms late, --wait 0.3 and --wait 0 fail with 7 and name the wait in the
    // message. --no-wait returns at once, with no status line between the started line and the
    // folder.
    for (const Case& c : {
             // 500 ms is within every wait given here. The three forms agree, so both a bare
             // --wait and no option at all wait long enough.
             Case{"500", {"--wait", "10"}, started + running + folder, "", 0},
             Case{"500", {"--wait"}, started + running + folder, "", 0},  // 10 s without a value
             Case{"500", {}, started + running + folder, "", 0},          // and without --wait
             Case{"5000", {"--wait", "0.3"}, "", late + "within 0\\.3 s\n", 7},
             Case{"5000", {"--wait", "0"}, "", late + "within 0 s\n", 7},
             Case{"5000", {"--no-wait"}, started + folder, "", 0},
         }) {
        // Each case is traced by its first and last option words, or "(none)".
        SCOPED_TRACE(c.wait.empty() ? "(none)" : c.wait.front() + " " + c.wait.back());
        std::vector<std::string> arguments = {"start"};
        arguments.insert(arguments.end(), c.wait.begin(), c.wait.end());
        // The delay variable reaches the server through the tool's environment.
        const auto result = rtdctl(arguments, {{"ORVO_RTD_SERVER_DELAY_MS", c.delayMs}});
        EXPECT_TRUE(matches(result.out, c.out)) << result.out;
        EXPECT_TRUE(matches(result.err, c.err)) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode);
        // A server that is late is left running: it may still publish.
        EXPECT_EQ(standinsIn(work.path()).size(), 1u);
        // Ended before the next case, so each start meets no server.
        orvo_test::endProcesses({}, work.path());
    }
    // Giving both options is a usage error, exit 2, and it is found before anything starts.
    const auto both = rtdctl({"start", "--wait", "3", "--no-wait"});
    EXPECT_EQ(both.err,
              "orvo-rtdctl: --wait and --no-wait exclude each other\nTry 'orvo-rtdctl help "
              "start' for more information.\n");
    EXPECT_EQ(both.exitCode, 2);
}

// Without the server program nothing is started, and no file is made for its output.
TEST_F(RtdCtlTest, StartWithoutTheServerProgramMakesNothing) {
    for (const char* action : {"start", "restart"}) {
        SCOPED_TRACE(action);
        // A module whose server program does not exist: exit 5, with the path the module looked
        // for.
        const auto result = run({ORVO_RTDCTL, "--library", ORVO_RTD_NO_SERVER_LIBRARY, action});
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_TRUE(matches(
            result.err, "orvo-rtdctl: cannot start the RTD server: /.*/OrvoRTDServer not found\n"))
            << result.err;
        // Nor is the output file made, as there is no program whose output it would hold.
        EXPECT_FALSE(fs::exists(work / "OrvoRTDServer.out"));
    }
}

// --- The server's streams, and how it is stopped -------------------------------------------

// A server the tool starts gets /dev/null as input and OrvoRTDServer.out for its output and
// errors, never the tool's own streams: `$(orvo-rtdctl start)` returns once the start is
// decided, even with a server that keeps the streams it was given. The file is used only when it
// is this user's own regular file, and is rolled at a start that finds it past 1,000,000 bytes.
TEST_F(RtdCtlTest, TheServerWritesToItsOwnFileNeverToTheToolsStreams) {
    // Canonical, because the warnings name the canonical path.
    const std::string output = fs::canonical(work.path()).string() + "/OrvoRTDServer.out";
    // Where a start moves an output file that has grown past the limit.
    const std::string rolled = work / "OrvoRTDServer.1.out";
    // The server writes the targets of its three streams here once it runs, since
    // ORVO_RTD_SERVER_PROC_FILE names this file.
    const std::string started = work / "started.json";
    // 1,000,001 bytes, one past the 1,000,000 that makes a start roll the file.
    const std::string big(1000001, 'x');
    // The warning that sends the server's output to /dev/null instead; it comes before the started
    // line.
    const auto refused = [&output](const std::string& why) {
        return "orvo-rtdctl: warning: not writing the server's output to " + output + ": " + why +
               "; it goes to /dev/null\n";
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string stream;  // the server's standard output and error
        std::string err;
    };
    // In the last three cases the name is taken by something other than a file of this user's: a
    // FIFO, a link, or a file of nobody's. In each the server gets /dev/null for both output
    // streams.
    const std::vector<Case> cases = {
        {"no file yet", [] {}, output, ""},
        {"a file to be rolled", [&] { orvo_test::writeFile(output, big); }, output, ""},
        {"a FIFO", [&] { ::mkfifo(output.c_str(), 0644); }, "/dev/null",
         refused("it is a FIFO, not a regular file")},
        {"a link", [&] { fs::create_symlink(work / "elsewhere", output); }, "/dev/null",
         refused("it is a symbolic link, not a regular file")},
        {"another user's file",
         [&] {
             orvo_test::writeFile(output, "theirs\n");
             ASSERT_EQ(::chown(output.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
         },
         "/dev/null", refused("it belongs to user nobody")},
    };
    // A command substitution returns only once every writer of its pipe has closed it. With
    // KEEP_STREAMS, a server still holding the tool's standard output or error would keep the
    // shell from finishing. "sh" becomes $0, the tool's argv follows as "$@", and 2>&1 merges the
    // warnings into what is printed.
    std::vector<std::string> shell = {"/bin/sh", "-c", "out=$(\"$@\" 2>&1); printf %s \"$out\"",
                                      "sh"};
    const auto tool = command({"start"});
    shell.insert(shell.end(), tool.begin(), tool.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is planted before each start. The first case plants nothing, so that start
        // creates the file.
        c.plant();
        const auto result = run(
            shell, {{"ORVO_RTD_SERVER_KEEP_STREAMS", "1"}, {"ORVO_RTD_SERVER_PROC_FILE", started}},
            30);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // Any warning comes first (merged from standard error), then the started line, then
        // whatever else the start prints.
        EXPECT_TRUE(
            matches(result.out, literal(c.err) + R"(RTD server started \(pid \d+\)\n[\s\S]*)"))
            << result.out;
        // The server writes the file after it starts. The wait makes the next check read what it
        // wrote, not a missing file.
        ASSERT_TRUE(orvo_test::waitUntil([&] { return fs::exists(started); }));
        // Input, output and error in that order: /dev/null first, then one target for both output
        // streams.
        EXPECT_EQ(json::parse(orvo_test::readFile(started), nullptr, false)["streams"],
                  (json{"/dev/null", c.stream, c.stream}));
        // Each case's server is stopped through the tool before the next case plants its file.
        EXPECT_EQ(rtdctl({"stop"}).exitCode, 0);
        // The big file was moved to OrvoRTDServer.1.out whole, and the server's new file is empty.
        if (std::string(c.name) == "a file to be rolled") {
            EXPECT_EQ(orvo_test::readFile(rolled), big);
            EXPECT_EQ(fs::file_size(output), 0u);
        }
        // Both are removed, so the next case plants into a folder without them.
        fs::remove(output);
        fs::remove(started);
    }
    // The module's own console lines stay on the tool's side: standard error with -v.
    const auto verbose = rtdctl({"-v", "start"});
    // Under -v, the module's console line naming the program goes to the tool's standard error,
    // while the file the server writes to stays empty.
    EXPECT_NE(verbose.err.find("program: " + kServer), std::string::npos) << verbose.err;
    EXPECT_EQ(orvo_test::readFile(output), "");
}

// stop sends SIGTERM (or --signal) and gives the server --timeout seconds to end, SIGKILL
// after that; --wait, when sooner, brings the SIGKILL forward.
TEST_F(RtdCtlTest, StopSignalsFirstAndKillsWhatOutlivesTheTimeout) {
    // The server writes the number of the signal it received to this file.
    const std::string recorded = work / "signal";
    const orvo_test::Environment records = {{"ORVO_RTD_SERVER_SIGNAL_FILE", recorded}};
    // This server ignores SIGTERM, so it outlives any timeout and only SIGKILL ends it.
    const orvo_test::Environment ignores = {{"ORVO_RTD_SERVER_IGNORE_TERM", "1"},
                                            {"ORVO_RTD_SERVER_SIGNAL_FILE", recorded}};
    struct Case {
        const char* name;
        orvo_test::Environment env;
        std::vector<std::string> stop;
        std::string signal;  // what the server recorded; "" when it was killed
        std::string err;     // "{pid}": the server's
    };
    // How long it was given: --timeout, or what --wait had left after the tool's own reads.
    const std::string killed =
        "orvo-rtdctl: warning: pid {pid} still ran {seconds} s after SIGTERM: killed it "
        "(SIGKILL)\n";
    // The plain, INT and 2 cases must record SIGTERM or SIGINT. The two cases with a server that
    // ignores SIGTERM end with SIGKILL after about 0.5 s. restart's stop step sends SIGTERM too.
    const std::vector<Case> cases = {
        {"SIGTERM", records, {"stop"}, std::to_string(SIGTERM), ""},
        {"--signal INT", records, {"stop", "--signal", "INT"}, std::to_string(SIGINT), ""},
        {"--signal 2", records, {"stop", "--signal", "2"}, std::to_string(SIGINT), ""},
        {"a server that ignores SIGTERM", ignores, {"stop", "--timeout", "0.5"}, "", killed},
        {"--wait sooner than --timeout",
         ignores,
         {"stop", "--timeout", "60", "--wait", "0.5"},
         "",
         killed},
        {"restart", records, {"restart", "--timeout", "0.5"}, std::to_string(SIGTERM), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own server with its own variables, and reads the pid from start's
        // document.
        const auto start = rtdctl({"--json", "start"}, c.env);
        ASSERT_EQ(start.exitCode, 0) << start.err;
        const json pid = json::parse(start.out)["pid"];
        std::vector<std::string> arguments = {"--json"};
        arguments.insert(arguments.end(), c.stop.begin(), c.stop.end());
        const auto stop = rtdctl(arguments);
        EXPECT_EQ(stop.exitCode, 0) << stop.err;
        // literal() has escaped the braces of the placeholders, hence "\\{pid\\}". {pid} is
        // replaced by the pid's JSON text and {seconds} by 0.1 to 0.5, since the 0.5 s given can
        // shrink.
        EXPECT_TRUE(
            matches(stop.err, replaceAll(replaceAll(literal(c.err), "\\{pid\\}", pid.dump()),
                                         "\\{seconds\\}", R"(0\.[1-5])")))
            << stop.err;
        const json document = json::parse(stop.out);
        // Every case stops exactly the pid it started.
        EXPECT_EQ(document["stopped_pids"], json::array({pid}));
        // killed_pids holds the pid only where SIGKILL was needed, which are the cases where the
        // server recorded no signal.
        EXPECT_EQ(document["killed_pids"], c.signal.empty() ? json::array({pid}) : json::array());
        EXPECT_EQ(orvo_test::readFile(recorded), c.signal);
        // The pid no longer names a living process, killed or not.
        EXPECT_FALSE(orvo_test::alive(pid.get<int>()));
        // Also ends the new server that a restart started.
        orvo_test::endProcesses({}, work.path());
        fs::remove(recorded);
    }
}

// --- Root and other users ------------------------------------------------------------------

// As root, --user NAME acts as that user, as runuser -u NAME would: in a folder of theirs, with
// their groups, HOME, USER and LOGNAME. What it runs is copied where that user can reach it:
// the build folder may be closed to them.
TEST_F(RtdCtlTest, UserActsAsThatUserInTheirFolder) {
    // Root only: --user is refused to anyone else, as the last step checks.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // A folder outside the build tree, fixed by the build, that every user can reach.
    const fs::path suite = ORVO_SHARED_SUITE_FOLDER;
    struct Remove {
        fs::path path;
        // Removed whenever the test leaves, ASSERT returns included.
        ~Remove() { fs::remove_all(path); }
    } removed{suite};
    // What an earlier run left there is removed before the folder is made again with mode 0755.
    fs::remove_all(suite);
    fs::create_directories(suite);
    fs::permissions(suite, fs::perms(0755));
    // The tool, the shared module and the server program are copied under the names the tool
    // expects. It looks for OrvoRTDServer beside the library it is given, as the
    // /nonexistent/libOrvoRTD.so case shows.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {ORVO_RTDCTL, "orvo-rtdctl"},
             {ORVO_RTD_SHARED_LIBRARY, "libOrvoRTD.so"},
             {kServer, "OrvoRTDServer"}}) {
        orvo_test::writeFile((suite / to).string(), orvo_test::readFile(from));
        fs::permissions(suite / to, fs::perms(0755));
    }
    // The working folder becomes nobody's, so acting as nobody here means acting in their own
    // folder.
    ASSERT_EQ(
        ::chown(work.path().c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser),
        0);
    // With asNobodyToo the tool itself runs as nobody. Otherwise it runs as root, and --user does
    // the switch.
    const auto tool = [&](const std::vector<std::string>& arguments, bool asNobodyToo = false) {
        std::vector<std::string> argv = {(suite / "orvo-rtdctl").string(), "--library",
                                         (suite / "libOrvoRTD.so").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // A semaphore key file that user can make.
        return run(asNobodyToo ? asNobody(argv) : argv, {{"TMPDIR", work.path()}});
    };
    const passwd* nobody = ::getpwuid(orvo_test::kUnprivilegedUser);
    ASSERT_NE(nobody, nullptr);
    // nobody's name, for --user and for the USER and LOGNAME the server must get.
    const std::string name = nobody->pw_name;

    // Their settings, from their HOME: the password database's, not the caller's.
    const auto unconfigured = tool({"--user", name, "start"});
    // Without --force the start fails with 6: nobody's HOME, taken from the password database,
    // holds no settings the module can use, and the message names that HOME's .Orvo/editor.
    EXPECT_EQ(unconfigured.exitCode, 6) << unconfigured.err;
    EXPECT_NE(unconfigured.err.find(std::string(nobody->pw_dir) + "/.Orvo/editor"),
              std::string::npos)
        << unconfigured.err;

    // --force starts the server all the same; its pid is read from the document.
    const auto started = tool({"--user", name, "--json", "start", "--force"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const std::string pid = json::parse(started.out)["pid"].dump();
    const std::string status = orvo_test::readFile("/proc/" + pid + "/status");
    const std::string id = std::to_string(orvo_test::kUnprivilegedUser);
    // Real, effective, saved and filesystem uid are all nobody's, in the order /proc/PID/status
    // lists them.
    EXPECT_NE(status.find("\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"),
              std::string::npos)
        << status;
    // The primary group is the one from nobody's password entry.
    EXPECT_NE(status.find("\nGid:\t" + std::to_string(nobody->pw_gid)), std::string::npos);
    // There is a Groups line. The next pattern rejects a 0 there, as the first group or a later
    // one.
    EXPECT_TRUE(matches(status, R"((.|\n)*\nGroups:\t[^\n]*\n(.|\n)*)"));
    EXPECT_FALSE(matches(status, R"((.|\n)*\nGroups:\t(0 |[^\n]* 0 )[^\n]*\n(.|\n)*)")) << status;
    // environ holds NUL-terminated entries. They are turned into lines and searched with a line
    // end on each side, so that only whole entries match.
    std::string environment = orvo_test::readFile("/proc/" + pid + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    for (const std::string& variable :
         {"HOME=" + std::string(nobody->pw_dir), "USER=" + name, "LOGNAME=" + name}) {
        EXPECT_NE(("\n" + environment).find("\n" + variable + "\n"), std::string::npos) << variable;
    }
    struct stat output {};
    ASSERT_EQ(::stat((work / "OrvoRTDServer.out").c_str(), &output), 0);
    // The output file was made as nobody, not as root.
    EXPECT_EQ(output.st_uid, orvo_test::kUnprivilegedUser);

    const auto stopped = tool({"--user", name, "stop"});
    // The stop, as nobody, ends the pid started before it and prints the folder line.
    EXPECT_EQ(stopped.out, "RTD server stopped (pid " + pid + ")\n" + folderLine(work.path()));
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;

    // Run as nobody, a --user request is refused with 4, whoever it names.
    const auto notRoot = tool({"--user", "root", "status"}, true);
    EXPECT_EQ(notRoot.err, "orvo-rtdctl: only root may act as another user (--user)\n");
    EXPECT_EQ(notRoot.exitCode, 4);
}

// With --json, every refusal and error is still one document, with an "error" member.
TEST_F(RtdCtlTest, JsonRefusalsAndErrorsAreOneDocumentWithTheError) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> argv;
        orvo_test::Environment env;
        int exitCode;
        json holds;  // members the document holds besides "error"
    };
    // Only root is refused in another user's folder. Without root, anotherUsersFolder does not
    // change the owner, and a stop with no server succeeds with 0.
    const auto asRoot = [] { return ::geteuid() == 0; };
    // The expected exit statuses: 6 for settings that do not load, 5 for no server program, 7 for
    // a server that ends or does not publish, 2 for usage errors, 1 for stop --pid 0, and 4 for
    // another user's process or for --user without root.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case prepares its own state, and the end of the loop resets what it changed.
        c.make();
        const auto result = run(c.argv, c.env);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // Exactly one line: the only line end is the last byte.
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        const json document = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << result.out;
        if (c.exitCode != 0) {
            // A failure's document carries a non-empty error string, and that same text also
            // appears on standard error: --json does not silence the message.
            ASSERT_TRUE(document.contains("error")) << document;
            EXPECT_TRUE(document["error"].is_string() && !document["error"].empty()) << document;
            EXPECT_NE(result.err.find(document["error"].get<std::string>()), std::string::npos)
                << result.err;
        }
        for (const auto& [member, value] : c.holds.items()) {
            // value() with "(missing)" as its default tells a missing member apart from a null
            // one.
            EXPECT_EQ(document.value(member, json("(missing)")), value) << member;
        }
        // Reset between cases: the servers are ended, the folder is given back to root (the chown
        // is not checked), and the default settings are written again.
        orvo_test::endProcesses({}, work.path());
        ::chown(work.path().c_str(), 0, 0);
        writeSettings(R"({"logLevel":"info"})");
    }
}

TEST_F(RtdCtlTest, StandardOutputHoldsOnlyTheToolsLines) {
    // The module logs at info: its records go nowhere, or to standard error with --verbose.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        // A request that only asks for the version; the reply is the module's document, on one
        // line.
        const std::string version = R"({"method":"orvo_rtd_version","args":null})";
        const auto result =
            verbose ? rtdctl({"-v", "request", version}) : rtdctl({"request", version});
        EXPECT_EQ(result.out, R"({"data":"0.0.1","error":null})"
                              "\n");
        // " INFO  [" marks a module record in the log's layout. Under -v the records also go to
        // standard error; otherwise none appear there.
        EXPECT_EQ(result.err.find(" INFO  [") != std::string::npos, verbose) << result.err;
        // The record that names the module's destructor appears only with -v as well.
        EXPECT_EQ(result.err.find("OrvoRTDPlugin::~OrvoRTDPlugin()\n") != std::string::npos,
                  verbose);
    }
}

// --- Command line, help and usage errors --------------------------------------------------

TEST_F(RtdCtlTest, CommandLinesAndTheirAnswers) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;  // a prefix of standard output
        std::string err;
        int exitCode;
    };
    // The hints that end a usage error, each naming the help of the command concerned.
    const std::string tryStart = "Try 'orvo-rtdctl help start' for more information.\n";
    const std::string tryHelp = "Try 'orvo-rtdctl --help' for more information.\n";
    const std::string tryLog = "Try 'orvo-rtdctl help log' for more information.\n";
    const std::string levels = "fatal, error, warning, info, debug or verbose";
    const std::string times =
        "'YYYY-MM-DD HH:MM[:SS]', 'HH:MM[:SS]', ISO 8601, today, yesterday, now or an age such as "
        "30s, 10min, -2h or '1 day ago'";
    // The first line of start's help; both `help start` and `start --help` give it.
    const std::string startUsage =
        "Usage: orvo-rtdctl [OPTIONS] start [--wait [SECONDS]] [--no-wait] [--force]\n";
    // Misspellings are answered with the nearest name: statsu gets status, stat gets start,
    // --forse gets --force, DEBG gets debug. Values out of range, in hex or in exponent form are
    // refused with the range. Usage errors exit 2, a folder that cannot be used exits 4, and `--`
    // ends the options only after a command.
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
         "/nonexistent/OrvoRTDServer (No such file or directory)\n",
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
    for (const auto& c : cases) {
        // Each case is traced by its first and last argument.
        SCOPED_TRACE(c.arguments.empty() ? "(none)"
                                         : c.arguments.front() + " " + c.arguments.back());
        const auto result = rtdctl(c.arguments);
        // Only a prefix of standard output is compared, while standard error and the exit status
        // are compared whole.
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
    // A second -C is taken in the first, as with git -C; global options go after the command.
    const fs::path folder = fs::canonical(other.path());
    // -C to the parent before the command, then -C to the leaf name after it: the document's
    // working_folder must be the two joined.
    const auto chained = rtdctl({"-C", folder.parent_path().string(), "status", "--json", "-C",
                                 folder.filename().string()});
    EXPECT_EQ(json::parse(chained.out, nullptr, false).value("working_folder", ""), folder.string())
        << chained.out << chained.err;
    // A command's help is its `help`, and lists the global options too.
    const auto help = rtdctl({"help", "stop"}).out;
    // `stop -h` prints the same text as `help stop`.
    EXPECT_EQ(rtdctl({"stop", "-h"}).out, help);
    // Each of these appears in stop's help: its own options and the global ones.
    for (const char* option : {"--wait [SECONDS]", "--timeout SECONDS", "--signal SIG", "--pid PID",
                               "-C, --working-folder DIR", "--user NAME", "--library PATH",
                               "--json", "-v, --verbose", "-V, --version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// --- A folder is what it is, whatever names it ----------------------------------------------

ProcessResult runArgv(const std::vector<std::string>& argv) {
    // No folder or environment is set, so the process runs with this one's.
    orvo_test::ProcessOptions options;
    options.argv = argv;
    return orvo_test::runProcess(options);
}

// How a row's tool reaches the folder its server works in.
struct FolderReach {
    std::string cwd;                   // the tool's working folder
    std::vector<std::string> wrapper;  // run before the tool (a private mount namespace)
    std::vector<std::string> folder;   // -C ... before the command
};

struct FolderCase {
    const char* name;
    // Given the server's pid and its folder (a fresh one of its own), makes the folder hard to
    // name and says how the tool reaches it; skips the case where that cannot be done here.
    std::function<FolderReach(int server, const std::string& folder)> reach;
    std::string statusLine;  // the first line of status
    int statusCode;
    std::string folderField;  // its Folder field, "" for the folder's own path
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class RtdCtlFolderTest : public RtdCtlTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RtdCtlFolderTest, StatusShowsTheFoldersServerAndStopStopsIt) {
    // Each case names the server's folder in a hard way. Status, log and stop must all still find
    // the server, and stop must end it.
    const FolderCase& c = GetParam();
    // A fresh folder for the server inside the other folder, so a case can move or delete it.
    const std::string folder = other / "server";
    fs::create_directory(folder);
    const int server = spawnServer({}, folder);
    ASSERT_TRUE(comesToBeSeen(folder));
    // May skip, as BindMountAlias does inside its lambda. The test then goes straight to the
    // clean-up.
    const FolderReach reach = c.reach(server, folder);
    if (!IsSkipped() && !HasFatalFailure()) {
        // The tool runs from reach.cwd, behind the wrapper, with reach.folder's options and then
        // the command.
        const auto inFolder = [&](const std::string& command) {
            std::vector<std::string> argv = reach.wrapper;
            const auto tool = this->command(reach.folder);
            argv.insert(argv.end(), tool.begin(), tool.end());
            argv.push_back(command);
            // The fixture's options for a child, with argv and the working folder set here.
            orvo_test::ProcessOptions options = childOptions();
            options.argv = argv;
            options.cwd = reach.cwd;
            return orvo_test::runProcess(options);
        };
        const auto status = inFolder("status");
        const std::string pid = std::to_string(server);
        // Only the first line, the status line with the server's pid.
        EXPECT_EQ(status.out.substr(0, status.out.find('\n')),
                  replaceAll(c.statusLine, "{pid}", pid))
            << status.out << status.err;
        EXPECT_EQ(status.exitCode, c.statusCode);
        // The field's {folder} is the canonical other folder plus "/server": the server's folder
        // before the case moved or renamed it.
        const std::string field =
            replaceAll(c.folderField.empty() ? "{folder}" : c.folderField, "{folder}",
                       fs::canonical(other.path()).string() + "/server");
        EXPECT_NE(status.out.find("     Folder: " + field + "\n"), std::string::npos) << status.out;
        // Its log is read there too, named or not.
        const auto log = inFolder("log");
        // log must succeed however the folder is reached.
        EXPECT_EQ(log.exitCode, 0) << log.err;
        const auto stop = inFolder("stop");
        EXPECT_EQ(stop.out.substr(0, stop.out.find('\n')), "RTD server stopped (pid " + pid + ")")
            << stop.out << stop.err;
        EXPECT_EQ(stop.exitCode, 0);
    }
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    // Deeper than the temporary folder's own removal reaches.
    for (const auto& entry : fs::directory_iterator(other.path())) {
        // Each top entry of the other folder, the alias and the long chain included, is handed to
        // rm -rf.
        runArgv({"/bin/rm", "-rf", entry.path().string()});
    }
}

// The status line of a server the editor sees, at the address spawnServer gives.
const std::string kSeenLine = "RTD server: running (pid {pid}), listening on 127.0.0.1:1234";

INSTANTIATE_TEST_SUITE_P(
    HardToName, RtdCtlFolderTest,
    ::testing::Values(
        // The folder through a bind mount of it, in a mount namespace of the tool's own.
        FolderCase{"BindMountAlias",
                   [](int, const std::string& folder) {
                       const std::string alias = folder + "-alias";
                       fs::create_directory(alias);
                       // A probe: the bind mount in a throwaway private namespace. Where unshare
                       // or mount is not allowed, the case skips.
                       const auto probe =
                           runArgv({"/usr/bin/unshare", "-m", "--propagation", "private",
                                    "/bin/mount", "--bind", folder, alias});
                       if (probe.exitCode != 0) {
                           // GTEST_SKIP returns from the function it is in, and this lambda has to
                           // return a FolderReach. The skip is therefore made inside a void
                           // lambda, and the test checks IsSkipped afterwards.
                           [&probe] { GTEST_SKIP() << "no bind mount here: " << probe.err; }();
                       }
                       // The tool runs from / inside a mount namespace of its own, in which the
                       // alias is bound to the folder. sh gets the folder and the alias as $1 and
                       // $2, shifts them away and execs the tool. The server outside sees no
                       // alias, and status's Folder field names the alias.
                       return FolderReach{
                           "/",
                           {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                            "/bin/mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"", "sh",
                            folder, alias},
                           {"-C", alias}};
                   },
                   kSeenLine, 0, "{folder}-alias"},
        // Moved under 4,200 bytes of folders, reached by -C with its whole path.
        FolderCase{"PathOverPathMax",
                   [](int, const std::string& folder) {
                       // Starts at the other folder. Each level adds "/" and 200 bytes, so from a
                       // 30-byte start, 21 levels give 4251 bytes, the first length past the
                       // loop's 4200.
                       std::string deep = fs::path(folder).parent_path().string();
                       const std::string name(200, 'd');
                       // Each level is made and opened relative to the descriptor of the one
                       // above, because the whole path soon grows longer than a path-taking call
                       // accepts.
                       UniqueFd at = Orvo::RTD::openOwn(deep.c_str(), O_PATH | O_DIRECTORY);
                       while (deep.size() < 4200) {
                           EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0700), 0);
                           at = UniqueFd(
                               ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                           deep += "/" + name;
                       }
                       // The server's folder, with the server still working in it, is moved into
                       // the deepest level under the name "server".
                       EXPECT_EQ(::renameat(AT_FDCWD, folder.c_str(), at.get(), "server"), 0);
                       // The tool runs from / and is given the whole path with -C.
                       return FolderReach{"/", {}, {"-C", deep + "/server"}};
                   },
                   kSeenLine, 0, "(path too long)"},
        // Deleted with all it held under the running server: the tool works in it all the same.
        FolderCase{"DeletedWorkingFolder",
                   [](int server, const std::string& folder) {
                       // The folder and everything in it are removed while the server works there.
                       // The tool's working folder is then the server's own cwd, reached through
                       // /proc, and status reports the server as unseen.
                       fs::remove_all(folder);
                       return FolderReach{"/proc/" + std::to_string(server) + "/cwd", {}, {}};
                   },
                   "RTD server: running (pid {pid}), but the editor cannot see it", 4,
                   "(deleted)"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// --- Refusals name the pid and the reason -------------------------------------------------

TEST_F(RtdCtlTest, StopRefusalsNameThePidAndTheReason) {
    orvo_test::ProcessOptions sleeper;
    // Sixty seconds outlasts every refusal below, so the sleep must still be alive at the end.
    sleeper.argv = {"/bin/sleep", "60"};
    const int sleep = orvo_test::spawnProcess(sleeper);
    const std::string sleepPid = std::to_string(sleep);
    boost::system::error_code error;
    // Until it execs, the child's exe link still names this test program. The error_code form
    // gives an empty path instead of throwing while the link cannot be read.
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        return fs::read_symlink("/proc/" + sleepPid + "/exe", error).filename() == "sleep";
    }));
    // The resolved program, which the refusal names.
    const std::string sleepProgram = fs::read_symlink("/proc/" + sleepPid + "/exe").string();
    // A second sleep, killed and reaped at once, leaves a pid with no process behind it.
    const int ended = orvo_test::spawnProcess(sleeper);
    ::kill(ended, SIGKILL);
    ::waitpid(ended, nullptr, 0);

    const std::string notTheServer = "orvo-rtdctl: not stopping pid " + sleepPid +
                                     ": its program is " + sleepProgram + ", not " + kServer + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string err;
        int exitCode;
    };
    // 0 is refused before any signal is sent. An ended pid gets "no such process". As nobody,
    // /proc will not give root's program, and the refusal says whose the process is, with exit 4.
    // Every refusal writes nothing to standard output.
    const std::vector<Case> cases = {
        {"--pid of sleep", command({"stop", "--pid", sleepPid}), notTheServer, 1},
        {"--pid 0", command({"stop", "--pid", "0"}),
         "orvo-rtdctl: not stopping pid 0: not a valid process id (0 and below would signal a "
         "process group)\n",
         1},
        {"--pid of an ended process", command({"stop", "--pid", std::to_string(ended)}),
         "orvo-rtdctl: not stopping pid " + std::to_string(ended) + ": no such process\n", 1},
        // Not this user's to stop: insufficient privilege.
        {"--pid of another user's process", asNobody(command({"stop", "--pid", sleepPid})),
         "orvo-rtdctl: not stopping pid " + sleepPid +
             ": cannot read its program (Permission denied); it belongs to user root\n",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.argv);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
    // None of the refusals signalled the sleep.
    EXPECT_TRUE(orvo_test::alive(sleep));
    orvo_test::endProcesses({sleep}, work.path());
}

// --- Every RTD server on the machine ------------------------------------------------------

// A suite folder of the case's own: its server program is a copy of the stand-in, so that
// servers of other tests running at the same time are not its servers.
class RtdCtlMachineTest : public RtdCtlTest {
protected:
    // On the default base, unlike the folders the servers work in. It holds this case's own copy
    // of the server program.
    orvo_test::TempDir suite;
    orvo_test::TempDir third{orvo_test::workBase()};
    std::vector<int> servers;
    // This names a library inside the suite folder. Only the server program is copied there, and
    // the tool looks for OrvoRTDServer beside the library it is given, so commands given this path
    // see only the servers of this copy.
    const std::string library = suite / "libOrvoRTD.so";

    void SetUp() override {
        RtdCtlTest::SetUp();
        // The copy is made before any case starts a server from it.
        orvo_test::copyFile(kServer, suite / "OrvoRTDServer");
    }
    void TearDown() override {
        // The servers started here are ended first, together with any process working in the third
        // folder. Then the segment left in third is removed, and the base's teardown runs.
        orvo_test::endProcesses(servers, third.path());
        orvo_test::removeLeftSegment(third.path());
        RtdCtlTest::TearDown();
    }

    // Starts the program in `folder` listening on `host`:`port`; its pid. As nobody, with the
    // folder (which it must own) as its TMPDIR: the status semaphore there is its own.
    int serve(const std::string& folder, int port, const std::string& host = "127.0.0.1",
              bool nobody = false) {
        orvo_test::ProcessOptions options;
        options.argv = {suite / "OrvoRTDServer", "--host", host, "--port", std::to_string(port)};
        // As nobody, the argv is wrapped in setpriv and the folder becomes the server's TMPDIR.
        if (nobody) {
            options.argv = asNobody(options.argv);
            options.env["TMPDIR"] = folder;
        }
        options.cwd = folder;
        // The pid is kept so that TearDown ends it.
        servers.push_back(orvo_test::spawnProcess(options));
        return servers.back();
    }
    // The suite folder opened to every user, with the tool in it: what nobody runs must be
    // where nobody may read it, and this clone may be closed to it.
    std::string toolForEveryone() {
        // Mode 0755 on the suite folder, so nobody can reach the copied tool and program in it.
        fs::permissions(suite.path(), fs::owner_all | fs::group_read | fs::group_exe |
                                          fs::others_read | fs::others_exe);
        orvo_test::copyFile(ORVO_RTDCTL, suite / "orvo-rtdctl");
        return suite / "orvo-rtdctl";
    }
    // status in `folder` with this suite's program.
    ProcessResult statusIn(const std::string& folder, const std::vector<std::string>& more = {}) {
        // status with -C for the folder; any further options go after the command.
        std::vector<std::string> argv = {ORVO_RTDCTL, "--library", library, "-C", folder, "status"};
        argv.insert(argv.end(), more.begin(), more.end());
        return run(argv);
    }
    ProcessResult all(const std::vector<std::string>& more = {}) {
        std::vector<std::string> argv = {ORVO_RTDCTL, "--library", library};
        argv.insert(argv.end(), more.begin(), more.end());
        // The global options first, then status --all.
        argv.insert(argv.end(), {"status", "--all"});
        return run(argv);
    }
};

TEST_F(RtdCtlMachineTest, StatusAllListsEveryServerProcessInPidOrder) {
    const int inWork = serve(work.path(), 4001);
    const int inOther = serve(other.path(), 4002);
    const int blockGone = serve(third.path(), 4003);
    // All three listed and visible, which means each has published.
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        const json rows = json::parse(all({"--json"}).out, nullptr, false);
        return rows.is_array() && rows.size() == 3 && rows[0]["visible"] == true &&
               rows[1]["visible"] == true && rows[2]["visible"] == true;
    })) << all().out;
    // Without its key file the third folder's block cannot be found: the module cannot see
    // that server.
    fs::remove(third / kSegmentKeyFile);

    // A std::map orders its keys by pid, which is the order status --all has to list the servers
    // in.
    std::map<int, std::string> lines = {
        {inWork, "127\\.0\\.0\\.1:4001 +visible +" + literal(fs::canonical(work.path()).string())},
        {inOther,
         "127\\.0\\.0\\.1:4002 +visible +" + literal(fs::canonical(other.path()).string())},
        // Where it listens, from its command line.
        {blockGone,
         "127\\.0\\.0\\.1:4003 +no status +" + literal(fs::canonical(third.path()).string())},
    };
    // The columns are separated by any run of spaces.
    std::string pattern = "PID +USER +LISTEN +STATUS +WORKING FOLDER\n";
    for (const auto& [pid, rest] : lines) {
        pattern += std::to_string(pid) + " +" + literal(thisUser()) + " +" + rest + "\n";
    }
    const auto listed = all();
    EXPECT_TRUE(matches(listed.out, pattern)) << listed.out;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitCode, 0);

    const json rows = json::parse(all({"--json"}).out);
    // The row of the server whose key file is gone.
    const auto gone = std::find_if(rows.begin(), rows.end(),
                                   [&](const json& row) { return row["pid"] == blockGone; });
    ASSERT_NE(gone, rows.end());
    json row = *gone;
    EXPECT_TRUE(row["started"].is_string()) << row;
    EXPECT_TRUE(row["uptime_seconds"].is_number()) << row;
    // Started with its address only: every other setting differs from the file's.
    EXPECT_TRUE(row["settings_changed"].is_array() && !row["settings_changed"].empty()) << row;
    // Removed because they vary with the time and with the settings file.
    for (const char* variable : {"started", "uptime_seconds", "settings_changed"}) {
        row.erase(variable);
    }
    EXPECT_EQ(
        row,
        (json{{"pid", blockGone},
              {"user", thisUser()},
              {"running", true},
              {"visible", false},
              {"host", "127.0.0.1"},
              {"port", 4003},
              {"working_folder", fs::canonical(third.path()).string()},
              {"command_line", {suite / "OrvoRTDServer", "--host", "127.0.0.1", "--port", "4003"}},
              {"note", nullptr},
              {"error", nullptr}}));

    // stop --pid stops one of them, wherever it runs.
    const auto stopped = run({ORVO_RTDCTL, "--library", library, "stop", "--pid",
                              std::to_string(inOther), "--wait", "10"});
    EXPECT_EQ(stopped.out, "RTD server stopped (pid " + std::to_string(inOther) +
                               ")\nworking folder: " + fs::canonical(other.path()).string() + "\n");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    ::waitpid(inOther, nullptr, 0);
    servers.erase(std::find(servers.begin(), servers.end(), inOther));
    // Killed, it left its block; status only looks, the module's next status read there
    // releases it.
    EXPECT_EQ(rtdctl({"-C", other.path(), "status"}).exitCode, 3);
    // This request is the module's next status read in that folder. It must succeed, and
    // afterwards status --all lists two servers.
    EXPECT_EQ(
        rtdctl({"-C", other.path(), "request", R"({"method":"orvo_rtd_server_info","args":null})"})
            .exitCode,
        0);
    EXPECT_EQ(json::parse(all({"--json"}).out).size(), 2u);

    // The remaining servers are ended, so status --all has nothing to list.
    orvo_test::endProcesses(servers, work.path());
    servers.clear();
    const auto none = all();
    // With no server left, status --all says none is running, names the program it looked for and
    // exits 3. With --json it prints an empty array.
    EXPECT_EQ(none.out, "RTD server: none running on this machine (program " +
                            (suite / "OrvoRTDServer") + ")\n");
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(all({"--json"}).out, "[]\n");
}

// --- status: what the machine tells of the folder's server -------------------------------

// Each field on one line: status wraps a long value under its first line.
std::string unwrapped(const std::string& text) {
    // 13 spaces, the width of the field label column: "     Folder: " is 5 spaces, "Folder:" and
    // one space. Each continuation line is joined to the line before it.
    return replaceAll(text, "\n             ", " ");
}

TEST_F(RtdCtlTest, StatusShowsTheServerItsStartAndTheLastRecords) {
    startServerIn(work.path());
    // More records than status shows by default.
    for (int i = 0; i < 3; ++i) {
        rtdctl({"request", R"({"method":"orvo_rtd_version","args":null})"});
    }
    const std::string folder = fs::canonical(work.path()).string();
    const auto asJson = rtdctl({"--json", "status", "-n", "2"});
    ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
    const json document = json::parse(asJson.out);
    const auto text = rtdctl({"status", "-n", "2"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.err, "");

    std::string records;
    json recordDocuments = json::array();
    // lastRecords reads the same log the tool reads. Its last two records, and their JSON form,
    // are what status must show.
    for (const auto& record : Orvo::RtdCtl::lastRecords(work.path(), 2)) {
        records += record.text;
        recordDocuments.push_back(Orvo::RtdCtl::recordJson(record));
    }
    ASSERT_EQ(recordDocuments.size(), 2u);
    const std::string pid = std::to_string(document.value("pid", 0));
    // The server's command line, built from the file's settings: listen host and port, RTD host
    // and port, useJSONtoRTD false as 0, and ReadTime_ms 3000. These are the values
    // kSettingsValues lists.
    const std::vector<std::string> commandLine = {
        kServer,     "--host", "localhost", "--port", "1234",         "--rtdhost", "localhost",
        "--rtdport", "50251",  "--rtduse",  "0",      "--readtimems", "3000"};
    std::string command;
    for (const std::string& argument : commandLine) {
        command += (command.empty() ? "" : " ") + argument;
    }
    // Whatever else the machine adds: a warning of another case's server on the same port, a
    // semaphore another case holds.
    const std::string fields =
        literal("RTD server: running (pid " + pid + "), listening on 127.0.0.1:1234\n" +
                "     Folder: " + folder + "\n      Owner: " + thisUser() + "\n") +
        R"(    Started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d; \d+s ago\n)" +
        literal("    Command: " + command + "\n") + R"(( +[A-Z][a-z]+: .*\n)*)";
    // The fields, a blank line, then the records exactly as the log holds them.
    EXPECT_TRUE(matches(unwrapped(text.out), fields + "\n" + literal(records))) << text.out;
    // 80 columns, but for a word that cannot be broken (a long path); the records are as the
    // log holds them.
    std::istringstream fieldLines(text.out.substr(0, text.out.find("\n\n")));
    for (std::string line; std::getline(fieldLines, line);) {
        EXPECT_TRUE(line.size() <= 80 || line.find(' ', 13) == std::string::npos) << line;
    }
    // With -n 0 there are only fields: no blank line and no records.
    const auto none = rtdctl({"status", "-n", "0"});
    EXPECT_TRUE(matches(unwrapped(none.out), fields)) << none.out;

    EXPECT_EQ(document["state"], "running");
    EXPECT_EQ(document["running"], true);
    EXPECT_EQ(document["visible"], true);
    EXPECT_EQ(document["owner"], thisUser());
    EXPECT_EQ(document["host"], "127.0.0.1");
    EXPECT_EQ(document["port"], 1234);
    EXPECT_EQ(document["working_folder"], folder);
    // started is in ISO 8601, with the local offset.
    EXPECT_TRUE(
        matches(document.value("started", ""), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))
        << document["started"];
    // Between 0 and just under a minute, because this test started the server.
    EXPECT_GE(document.value("uptime_seconds", -1), 0);
    EXPECT_LT(document.value("uptime_seconds", -1), 60);
    EXPECT_EQ(document["settings_changed"], json::array());
    EXPECT_EQ(document["settings_error"], nullptr);
    EXPECT_EQ(document["why_unseen"], nullptr);
    EXPECT_EQ(document["records"], recordDocuments);
    // One server in the folder, the same one the top-level members describe.
    ASSERT_EQ(document["servers"].size(), 1u);
    const json& server = document["servers"][0];
    EXPECT_EQ(server["pid"], document["pid"]);
    EXPECT_EQ(server["visible"], true);
    EXPECT_EQ(server["started"], document["started"]);
    EXPECT_EQ(server["command_line"], json(commandLine));
    // Without -n, the last five.
    EXPECT_EQ(json::parse(rtdctl({"--json", "status"}).out)["records"].size(), 5u);
}

TEST_F(RtdCtlTest, StatusSaysWhichSettingsChangedSinceTheServerStarted) {
    startServerIn(work.path());
    const std::string changed = "    Warning: the settings have changed since the server started: ";
    struct Case {
        const char* name;
        std::optional<std::string> settings;  // nullopt: no file
        std::string line;                     // "": no warning of the settings
        json changes;                         // null: not compared
    };
    // logLevel is not on the server's command line, so changing it changes nothing the server runs
    // with. Each changed key is shown as the old value, an arrow and the new value; a missing file
    // means the defaults, which are what the server started with.
    const std::vector<Case> cases = {
        {"as started", R"({"logLevel":"info"})", "", json::array()},
        {"only what the server is not given", R"({"logLevel":"debug"})", "", json::array()},
        {"the port", R"({"listenPort":1240})",
         changed + "listenPort 1234 → 1240; restart to apply\n",
         json::parse(R"([{"key":"listenPort","started_with":1234,"now":1240}])")},
        {"a host and a boolean", R"({"listenHost":"0.0.0.0","useJSONtoRTD":true})",
         changed + "listenHost localhost → 0.0.0.0, useJSONtoRTD false → true; restart to apply\n",
         json::parse(R"([{"key":"listenHost","started_with":"localhost","now":"0.0.0.0"},
                         {"key":"useJSONtoRTD","started_with":false,"now":true}])")},
        {"no file: the defaults", std::nullopt, "", json::array()},
        {"a file the module cannot load", R"({"listenPort":"1240"})",
         "    Warning: the module cannot load its settings from " + settingsFile +
             " now; run 'orvo-rtdctl check' for details\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings folder is removed each time, so a case without settings really has no file.
        fs::remove_all(home / ".Orvo");
        if (c.settings) {
            writeSettings(*c.settings);
        }
        const auto text = rtdctl({"status", "-n", "0"});
        EXPECT_EQ(text.exitCode, 0);
        const std::string out = unwrapped(text.out);
        if (c.line.empty()) {
            // Where nothing the server uses has changed, status does not mention the settings at
            // all.
            EXPECT_EQ(out.find("settings"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        const json document = json::parse(rtdctl({"--json", "status", "-n", "0"}).out);
        EXPECT_EQ(document["settings_changed"], c.changes);
        // settings_error is a string exactly in the case where the changes are not compared: the
        // file the module cannot load.
        EXPECT_EQ(document["settings_error"].is_string(), c.changes.is_null());
    }
}

TEST_F(RtdCtlTest, StatusSaysWhoHoldsTheSemaphoreAndForHowLong) {
    // The hold variable goes into the child's options, so the server, spawned directly, keeps the
    // semaphore once it has published.
    orvo_test::ProcessOptions options = childOptions({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
    options.argv = {kServer, "--host", "127.0.0.1", "--port", "1234"};
    const int server = orvo_test::spawnProcess(options);
    json document;
    // Twenty seconds, because each status waits 3 s for the semaphore before reading without it; a
    // shorter poll would get very few tries.
    ASSERT_TRUE(orvo_test::waitUntil(
        [&] {
            document = json::parse(rtdctl({"--json", "status", "-n", "0"}).out);
            return document["state"] == "running";
        },
        std::chrono::seconds(20)))
        << document;
    EXPECT_EQ(document["semaphore"]["outcome"], "not_free");
    EXPECT_EQ(document["semaphore"]["case"], "held");
    EXPECT_EQ(document["semaphore"]["holder"]["pid"], server);
    EXPECT_EQ(document["semaphore"]["holder"]["server"], true);
    EXPECT_EQ(document["semaphore"]["last_holder"], server);
    // Status waited 3000 ms for the semaphore before reading without it.
    EXPECT_EQ(document["semaphore"]["waited_ms"], 3000);
    EXPECT_TRUE(document["semaphore"]["held_seconds"].is_number());

    // Said without -v; the status is read all the same.
    const auto text = rtdctl({"status", "-n", "0"});
    EXPECT_EQ(text.exitCode, 0);
    // The same facts in text, with the remedy: restart the folder the holder serves.
    EXPECT_TRUE(matches(unwrapped(text.out),
                        R"((.*\n)+  Semaphore: taken by pid )" + std::to_string(server) + " \\(" +
                            literal(kServer) + ", user " + literal(thisUser()) +
                            R"(\) for \d+s; read without it after waiting 3s; it is the RTD )"
                            R"(server of .*, which a restart frees: orvo-rtdctl -C .* restart\n)"
                            R"((.*\n)*)"))
        << text.out;
    orvo_test::endProcesses({server}, work.path());
}

TEST_F(RtdCtlMachineTest, StatusWarnsOfAnotherServerOnTheSamePort) {
    const int mine = serve(work.path(), 4011);
    const int sharing = serve(other.path(), 4011, "localhost");  // the same address
    const int elsewhere = serve(third.path(), 4012);
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        const json rows = json::parse(all({"--json"}).out, nullptr, false);
        return rows.is_array() && rows.size() == 3 &&
               std::all_of(rows.begin(), rows.end(),
                           [](const json& row) { return row["visible"] == true; });
    })) << all().out;

    const auto text = statusIn(work.path(), {"-n", "0"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(
        unwrapped(text.out).find("    Warning: pid " + std::to_string(sharing) + " of user " +
                                 thisUser() + " (folder " + fs::canonical(other.path()).string() +
                                 ") listens on localhost:4011 too\n"),
        std::string::npos)
        << text.out;
    // The server on port 4012 is not named in the working folder's status.
    EXPECT_EQ(text.out.find(std::to_string(elsewhere)), std::string::npos) << text.out;
    // shared_port_with names the other pid in both directions, and is empty for the folder with no
    // other server on its port.
    EXPECT_EQ(json::parse(statusIn(work.path(), {"--json"}).out)["shared_port_with"],
              json::array({sharing}));
    EXPECT_EQ(json::parse(statusIn(other.path(), {"--json"}).out)["shared_port_with"],
              json::array({mine}));
    EXPECT_EQ(json::parse(statusIn(third.path(), {"--json"}).out)["shared_port_with"],
              json::array());
}

TEST_F(RtdCtlMachineTest, StatusAllOfAnOrdinaryUserListsOtherUsersServers) {
    // nobody runs the copied tool, with the suite's library.
    const std::string tool = toolForEveryone();
    const int server = serve(work.path(), 4021);
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        const json rows = json::parse(all({"--json"}).out, nullptr, false);
        return rows.is_array() && rows.size() == 1 && rows[0]["visible"] == true;
    })) << all().out;
    const auto asNobodyAll = [&](const std::vector<std::string>& more) {
        std::vector<std::string> argv = {tool, "--library", library};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.insert(argv.end(), {"status", "--all"});
        return run(asNobody(argv));
    };
    // Its owner and command line are for everyone to read; its program and folder are not.
    const auto text = asNobodyAll({});
    // As nobody, the row gives the owner and the listening address. Its status is unknown, and its
    // folder is a question mark with the reason.
    EXPECT_TRUE(matches(
        text.out, "PID +USER +LISTEN +STATUS +WORKING FOLDER\n" + std::to_string(server) + " +" +
                      literal(thisUser()) + " +127\\.0\\.0\\.1:4021 +unknown +" +
                      literal("? (another user's: its folder and program cannot be read)\n")))
        << text.out;
    EXPECT_EQ(text.exitCode, 0) << text.err;
    const json rows = json::parse(asNobodyAll({"--json"}).out);
    ASSERT_EQ(rows.size(), 1u) << rows;
    json row = rows[0];
    // started is compared only as to its type, and uptime_seconds not at all.
    EXPECT_TRUE(row["started"].is_string()) << row;
    row.erase("started");
    row.erase("uptime_seconds");
    EXPECT_EQ(
        row,
        (json{{"pid", server},
              {"user", thisUser()},
              {"running", true},
              {"visible", false},
              {"host", "127.0.0.1"},
              {"port", 4021},
              {"working_folder", nullptr},
              {"command_line", {suite / "OrvoRTDServer", "--host", "127.0.0.1", "--port", "4021"}},
              {"note", "another user's: its folder and program cannot be read"},
              {"settings_changed", nullptr},
              {"error", nullptr}}));
}

// A server process runs in the folder, and the editor cannot see it: status says so, and why,
// with exit status 4; not "not running".
TEST_F(RtdCtlMachineTest, StatusShowsAServerTheEditorCannotSeeAndWhy) {
    // A folder that the second case makes 1777.
    orvo_test::TempDir nobodys{orvo_test::workBase()};
    const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the folder
        std::string why;
        std::string owner;
        std::string listen;  // from its command line
    };
    // Two ways a server can run in the folder without the editor seeing it: its key file removed,
    // or a server of another user's.
    const std::vector<Case> cases = {
        {"its key file removed",
         [this] {
             serve(work.path(), 4031, "localhost");
             EXPECT_TRUE(orvo_test::waitUntil([&] {
                 return json::parse(statusIn(work.path(), {"--json"}).out)["visible"] == true;
             }));
             // The key file is removed only after the server has been seen, so the server still
             // runs, unseen.
             fs::remove(work / kSegmentKeyFile);
             return work.path();
         },
         "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is missing", thisUser(),
         "localhost:4031"},
        // Another user's server in a shared folder of root's: root's editor cannot see it.
        {"another user's",
         [&] {
             toolForEveryone();
             // Sticky and writable by everyone, so nobody's server can make its key file there.
             fs::permissions(nobodys.path(), fs::perms(01777));
             serve(nobodys.path(), 4032, "127.0.0.1", true);
             // Waits until the key file exists and status lists the process, which stays unseen to
             // this user.
             EXPECT_TRUE(orvo_test::waitUntil([&] {
                 return fs::exists(nobodys / kSegmentKeyFile) &&
                        !json::parse(statusIn(nobodys.path(), {"--json"}).out)["servers"].empty();
             }));
             return nobodys.path();
         },
         "it runs as user nobody, and the editor of user " + thisUser() +
             " believes only its own user's servers",
         "nobody", "127.0.0.1:4032"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.make();
        const auto text = statusIn(folder, {"-n", "0"});
        EXPECT_EQ(text.exitCode, 4) << text.err;
        const json document = json::parse(statusIn(folder, {"--json"}).out);
        const std::string pid = std::to_string(document.value("pid", 0));
        // A server of another user's has a first line of its own, which names that user.
        const std::string first =
            c.owner == thisUser()
                ? "running (pid " + pid + "), but the editor cannot see it"
                : "running as another user, unseen (pid " + pid + ", user " + c.owner + ")";
        // The fields in this order: Folder, Owner, Started, Unseen with the reason, and Listen
        // from the command line.
        EXPECT_TRUE(matches(
            unwrapped(text.out),
            literal("RTD server: " + first + "\n     Folder: " + fs::canonical(folder).string() +
                    "\n      Owner: " + c.owner + "\n") +
                R"(    Started: .*\n)" +
                literal("     Unseen: " + c.why + "\n     Listen: " + c.listen +
                        " (from its command line)\n") +
                R"((.*\n)*)"))
            << text.out;
        EXPECT_EQ(document["state"], "unseen");
        EXPECT_EQ(document["running"], true);
        EXPECT_EQ(document["visible"], false);
        EXPECT_EQ(document["why_unseen"], c.why);
        EXPECT_EQ(document["owner"], c.owner);
        EXPECT_EQ(document["servers"].size(), 1u);
        EXPECT_EQ(statusIn(folder, {"--json"}).exitCode, 4);
    }
    // nobody's server is ended, then the semaphore it made from the key file in its TMPDIR is
    // removed.
    orvo_test::endProcesses(servers, nobodys.path());
    servers.clear();
    removeSemaphore(nobodys / Orvo::RTD::statusBlock::kSemaphoreKeyFile);
}

// Another user's server in a shared (1777) folder: /proc does not give an ordinary user its
// folder, but its key file and segment do. status, stop and start name it (exit status 4), and
// nothing is launched or stopped.
TEST_F(RtdCtlMachineTest, AnotherUsersServerInASharedFolderIsNamed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const std::string tool = toolForEveryone();
    orvo_test::TempDir shared{orvo_test::workBase()};
    // With mode 1777 any user may write in the folder.
    fs::permissions(shared.path(), fs::perms(01777));
    const std::string folder = fs::canonical(shared.path()).string();
    // The server runs as root, since serve is called without nobody, in the shared folder.
    const int pid = serve(folder, 4041);
    ASSERT_TRUE(orvo_test::waitUntil(
        [&] { return json::parse(statusIn(folder, {"--json"}).out)["visible"] == true; }));
    const std::string server = "(pid " + std::to_string(pid) + ", user " + thisUser() + ")";
    const std::string refused = " the RTD server of " + folder +
                                ": it runs as another user, unseen " + server +
                                "; only root can act on it\n";
    struct Case {
        const char* command;
        std::string out;  // its first line
        std::string err;
    };
    for (const Case& c :
         {Case{"status", "RTD server: running as another user, unseen " + server, ""},
          Case{"stop", "", "orvo-rtdctl: not stopping" + refused},
          Case{"start", "", "orvo-rtdctl: not starting" + refused}}) {
        SCOPED_TRACE(c.command);
        // Each command runs as nobody, with the shared folder as TMPDIR, and exits 4.
        const auto result = run(asNobody({tool, "--library", library, "-C", folder, c.command}),
                                {{"TMPDIR", folder}});
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.out) << result.out;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, 4);
    }
    // Still exactly the one server, so neither the stop nor the start acted.
    EXPECT_EQ(orvo_test::serversIn(folder, suite / "OrvoRTDServer"), std::vector<int>{pid});

    // A folder the user may not write in: the start names the error and the folder, and
    // launches nothing.
    const std::string closed = fs::canonical(third.path()).string();
    const auto unwritable =
        run(asNobody({tool, "--library", library, "-C", closed, "start"}), {{"TMPDIR", folder}});
    // The start names the key file it could not make, and the folder, and exits 4.
    EXPECT_EQ(unwritable.err,
              "orvo-rtdctl: not starting the RTD server: the server cannot make "
              "its key file " +
                  kSegmentKeyFile + " in " + closed + " (Permission denied)\n");
    EXPECT_EQ(unwritable.exitCode, 4);
    // Nothing was launched in that folder.
    EXPECT_TRUE(orvo_test::serversIn(closed, suite / "OrvoRTDServer").empty());
    orvo_test::endProcesses(servers, folder);
    servers.clear();
    // The root server's segment is removed after the server has been ended.
    orvo_test::removeLeftSegment(folder);
}

// --- check: every diagnostic ----------------------------------------------------------------

struct CheckCase {
    // The test name, and the base name of the case's own file.
    const char* name;
    std::optional<std::string> content;  // nullopt: `make` makes the file, or nothing
    // Run after any content has been written, on the file's path.
    void (*make)(const std::string& file);
    // Before the file. The module's own file instead of a file of the case's: "{none}" checks
    // it by default, "{module}" names it.
    std::vector<std::string> arguments;
    std::string err;  // "{file}": the file checked, "{home}": HOME
    std::string out;  // "{module}": the module's file
    int exitCode;
    bool asNobody;
};

// For cases whose file is written, or is not there at all.
void nothing(const std::string&) {}
// A directory in the file's place.
void makeDirectory(const std::string& file) {
    fs::create_directories(file);
}
void makeFifo(const std::string& file) {
    ::mkfifo(file.c_str(), 0644);
}
// The file gets content and then mode 0; the case runs as nobody, who is then refused.
void makeUnreadable(const std::string& file) {
    orvo_test::writeFile(file, "{}");
    ::chmod(file.c_str(), 0);
}
// The settings folder handed to another user, who could have planted the file.
void giveSettingsFolderAway(const std::string& file) {
    // The folder that holds the file, given to nobody; the check must refuse it.
    const std::string folder = fs::path(file).parent_path().string();
    if (::chown(folder.c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser) != 0) {
        ADD_FAILURE() << "chown " << folder;
    }
}
// The module's file and its folders gone: the module would create them.
void removeSettingsFolder(const std::string& file) {
    // The file sits in HOME/.Orvo/editor, so going up two levels removes .Orvo and everything
    // under it.
    fs::remove_all(fs::path(file).parent_path().parent_path());
}

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class RtdCtlCheckTest : public RtdCtlTest, public ::testing::WithParamInterface<CheckCase> {};

// What check prints after the module's own file, or a file with the same values: the values in
// byte order under "the module runs with:".
const std::string kDefaults =
    "the module runs with:\nRTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: "
    "3000\nlistenHost: localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n";
// Printed after checking a file other than the module's own.
const std::string kModuleReads = "the module reads {module}\n";
// 200,000 brackets each way, 400,000 bytes: an array nested 200,000 levels deep.
const std::string kNested = std::string(200000, '[') + std::string(200000, ']');

// What GCC shows under a diagnostic at `column` of line `line` (no tabs, no more than 160
// bytes): the line, and a caret under the column.
std::string quoted(int line, const std::string& source, int column) {
    // For line numbers of up to four digits and columns from 1. The number is right-aligned in
    // five columns, then " | " and the source; the next line puts a caret after column - 1 spaces.
    // quoted(3, "  oops", 3) gives "    3 |   oops" and "      |   ^".
    const std::string number = std::to_string(line);
    return " " + std::string(4 - number.size(), ' ') + number + " | " + source + "\n" +
           std::string(5, ' ') + " | " + std::string(column - 1, ' ') + "^\n";
}

TEST_P(RtdCtlCheckTest, ReportsEveryDiagnosticWithItsPlace) {
    const CheckCase& c = GetParam();
    // "{module}" among the arguments names the module's file on the command line, while "{none}"
    // checks that file by naming no file at all.
    const auto named = std::find(c.arguments.begin(), c.arguments.end(), "{module}");
    const bool moduleFile = named != c.arguments.end() ||
                            std::count(c.arguments.begin(), c.arguments.end(), "{none}") > 0;
    // Otherwise the file is the case's own, named after it, in the working folder.
    const std::string file = moduleFile ? settingsFile : work / (std::string(c.name) + ".json");
    if (c.content) {
        orvo_test::writeFile(file, *c.content);
    }
    c.make(file);
    // The tool is run here without --library.
    std::vector<std::string> argv = {ORVO_RTDCTL, "check"};
    for (const std::string& argument : c.arguments) {
        if (argument != "{none}") {
            argv.push_back(argument == "{module}" ? settingsFile : argument);
        }
    }
    if (!moduleFile) {
        // A file of the case's own goes last, after options such as --strict.
        argv.push_back(file);
    }
    const auto result = run(c.asNobody ? asNobody(argv) : argv);
    // {file} and {home} are filled in standard error, {file} and {module} in standard output.
    EXPECT_EQ(result.err, replaceAll(replaceAll(c.err, "{file}", file), "{home}", home.path()));
    EXPECT_EQ(result.out, replaceAll(replaceAll(c.out, "{file}", file), "{module}", settingsFile));
    EXPECT_EQ(result.exitCode, c.exitCode);
    // When the module's file was not written by the case, check must not have created it.
    EXPECT_FALSE(moduleFile && !c.content && fs::exists(file)) << "check writes nothing";
}

// Out-of-range numbers are reported with the value the module would use. Ports wrap at 65536:
// 70000 is read as 4464, 99999 as 34463, 65536 as 0 and -1 as 65535. Fractions lose their part
// (2.9 is read as 2, -1.5 as 65535), and true counts as 1. Quoted lines are cut to 160 bytes
// around the column: after the 16 bytes before the value, a control character at byte 1017 is
// shown as '?' under a caret.
INSTANTIATE_TEST_SUITE_P(
    Files, RtdCtlCheckTest,
    ::testing::Values(
        CheckCase{"Defaults",
                  R"({"logLevel":"info"})",
                  nothing,
                  {},
                  "",
                  "{file}: valid\n" + kModuleReads,
                  0,
                  false},
        CheckCase{"TheModulesFileNamed",
                  R"({"listenPort":80})",
                  nothing,
                  {"{module}"},
                  "",
                  "{file}: valid\n" + replaceAll(kDefaults, "listenPort: 1234", "listenPort: 80"),
                  0,
                  false},
        CheckCase{"MissingNamedFile",
                  std::nullopt,
                  nothing,
                  {},
                  "{file}: error: cannot read the file: No such file or directory\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"MissingModuleFile",
                  std::nullopt,
                  removeSettingsFolder,
                  {"{none}"},
                  "{file}: warning: there is no settings file: the module writes one with the "
                  "defaults on its first request\n",
                  "{file}: valid, 1 warning\n" + kDefaults,
                  0,
                  false},
        CheckCase{"ModuleFileCannotBeCreated",
                  std::nullopt,
                  removeSettingsFolder,
                  {"{none}"},
                  // HOME is root's: the module could not create .Orvo/editor there.
                  "{file}: error: there is no settings file and the module cannot create its "
                  "folder {home}/.Orvo/editor: cannot write in {home} (Permission denied)\n",
                  "{file}: invalid, 1 error\n",
                  1,
                  true},
        CheckCase{"AnotherUsersSettingsFolder",
                  R"({"listenPort":1})",
                  giveSettingsFolderAway,
                  {"{none}"},
                  "{file}: error: the module will neither read nor create this file: "
                  "{home}/.Orvo/editor belongs to user nobody\n",
                  "{file}: invalid, 1 error\n",
                  1,
                  false},
        CheckCase{"NotJson",
                  "{\n  \"listenPort\": 1234,\n  oops\n}",
                  nothing,
                  {},
                  "{file}:3:3: error: not JSON: syntax error while parsing object key - invalid "
                  "literal; last read: '1234,<U+000A>  o'; expected string literal\n" +
                      quoted(3, "  oops", 3),
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        // The parser itself would place this error at column 0 of the next line.
        CheckCase{"ALineEndInAKey",
                  "{\"a\n\":1}",
                  nothing,
                  {},
                  "{file}:1:4: error: not JSON: syntax error while parsing object key - invalid "
                  "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last "
                  "read: '\"a<U+000A>'; expected string literal\n" +
                      quoted(1, "{\"a", 4),
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        // The parser stops at the brace; the fault is the comma on the line before.
        CheckCase{"ATrailingComma",
                  "{\n  \"listenPort\": 1,\n}",
                  nothing,
                  {},
                  "{file}:2:18: error: not JSON: a comma before '}': JSON allows none after the "
                  "last member\n" +
                      quoted(2, "  \"listenPort\": 1,", 18),
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        // The parser calls it out_of_range, not a syntax error; the load fails all the same.
        CheckCase{"ANumberBeyondAnyDouble",
                  R"({"listenPort":1e400})",
                  nothing,
                  {},
                  "{file}:1:15: error: the number 1e400 is out of range: the module cannot load "
                  "it\n" +
                      quoted(1, R"({"listenPort":1e400})", 15),
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        // GCC's layout exactly: a tab as blanks to column 8, the caret under the key.
        CheckCase{"ATabBeforeAKey",
                  "{\n\t\"listenPort\": \"80\"}",
                  nothing,
                  {},
                  "{file}:2:2: error: listenPort: expected a number from 0 to 65535, found a "
                  "string\n"
                  "    2 |         \"listenPort\": \"80\"}\n"
                  "      |         ^\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"WrongTypes",
                  R"({"listenPort":"1234","RTDserverHost":5,"useJSONtoRTD":1})",
                  nothing,
                  {},
                  "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found a "
                  "string\n" +
                      quoted(1, R"({"listenPort":"1234","RTDserverHost":5,"useJSONtoRTD":1})", 2) +
                      "{file}:1:22: error: RTDserverHost: expected a string, found a number\n" +
                      quoted(1, R"({"listenPort":"1234","RTDserverHost":5,"useJSONtoRTD":1})", 22) +
                      "{file}:1:40: error: useJSONtoRTD: expected a boolean, found a number\n" +
                      quoted(1, R"({"listenPort":"1234","RTDserverHost":5,"useJSONtoRTD":1})", 40),
                  "{file}: invalid, 3 errors\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"ErrorsAndWarningsTogether",
                  "{\"colour\": \"red\",\n \"listenPort\": \"80\",\n \"logLevel\": \"DEBUG\",\n"
                  " \"listenport\": 80,\n \"RTDserverPort\": 70000,\n oops}",
                  nothing,
                  {},
                  "{file}:1:2: warning: unknown key \"colour\"; the module ignores it\n" +
                      quoted(1, "{\"colour\": \"red\",", 2) +
                      "{file}:2:2: error: listenPort: expected a number from 0 to 65535, found a "
                      "string\n" +
                      quoted(2, " \"listenPort\": \"80\",", 2) +
                      "{file}:3:2: error: logLevel: \"DEBUG\" is not a level name; did you mean "
                      "\"debug\"? (read as \"none\": nothing is logged)\n" +
                      quoted(3, " \"logLevel\": \"DEBUG\",", 2) +
                      "{file}:4:2: warning: unknown key \"listenport\"; did you mean "
                      "\"listenPort\"?\n" +
                      quoted(4, " \"listenport\": 80,", 2) +
                      "{file}:5:2: error: RTDserverPort: expected a number from 0 to 65535, "
                      "found 70000, which is read as 4464\n" +
                      quoted(5, " \"RTDserverPort\": 70000,", 2) +
                      "{file}:6:2: error: not JSON: syntax error while parsing object key - "
                      "invalid literal; last read: '70000,<U+000A> o'; expected string literal\n" +
                      quoted(6, " oops}", 2),
                  "{file}: invalid, 4 errors, 2 warnings\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"DuplicateKeys",
                  "{\"listenPort\": \"eighty\",\n \"listenPort\": 80}",
                  nothing,
                  {"{none}"},
                  "{file}:1:2: warning: duplicate key \"listenPort\": the last one (line 2) "
                  "wins\n" +
                      quoted(1, "{\"listenPort\": \"eighty\",", 2),
                  "{file}: valid, 1 warning\n" +
                      replaceAll(kDefaults, "listenPort: 1234", "listenPort: 80"),
                  0,
                  false},
        CheckCase{"StrictFailsOnWarnings",
                  R"({"colour":"red"})",
                  nothing,
                  {"--strict", "{none}"},
                  "{file}:1:2: warning: unknown key \"colour\"; the module ignores it\n" +
                      quoted(1, R"({"colour":"red"})", 2),
                  "{file}: valid, 1 warning (--strict: warnings fail)\n" + kDefaults,
                  1,
                  false},
        // Values the module would not use as written fail, whatever --strict says.
        CheckCase{
            "ValuesTheModuleWouldChange",
            R"({"listenPort":99999,"RTDserverPort":-1,"logLevel":"warn"})",
            nothing,
            {"{none}"},
            "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found "
            "99999, which is read as 34463\n" +
                quoted(1, R"({"listenPort":99999,"RTDserverPort":-1,"logLevel":"warn"})", 2) +
                "{file}:1:21: error: RTDserverPort: expected a number from 0 to 65535, "
                "found -1, which is read as 65535\n" +
                quoted(1, R"({"listenPort":99999,"RTDserverPort":-1,"logLevel":"warn"})", 21) +
                "{file}:1:40: error: logLevel: \"warn\" is not a level name; did you mean "
                "\"warning\"? (read as \"none\": nothing is logged)\n" +
                quoted(1, R"({"listenPort":99999,"RTDserverPort":-1,"logLevel":"warn"})", 40),
            "{file}: invalid, 3 errors\n",
            1,
            false},
        CheckCase{"StrictPassesACleanFile",
                  R"({"listenPort":80})",
                  nothing,
                  {"--strict"},
                  "",
                  "{file}: valid\n" + kModuleReads,
                  0,
                  false},
        CheckCase{
            "NarrowedNumbers",
            R"({"listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,"colour":"red"})",
            nothing,
            {"{none}"},
            "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found "
            "65536, which is read as 0\n" +
                quoted(
                    1,
                    R"({"listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,"colour":"red"})",
                    2) +
                "{file}:1:21: error: RTDserverPort: expected a number from 0 to 65535, "
                "found true, which is read as 1\n" +
                quoted(
                    1,
                    R"({"listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,"colour":"red"})",
                    21) +
                "{file}:1:42: error: ReadTime_ms: 2.9 is not a whole number and is read "
                "as 2\n" +
                quoted(
                    1,
                    R"({"listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,"colour":"red"})",
                    42) +
                "{file}:1:60: warning: unknown key \"colour\"; the module ignores it\n" +
                quoted(
                    1,
                    R"({"listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,"colour":"red"})",
                    60),
            "{file}: invalid, 3 errors, 1 warning\n",
            1,
            false},
        CheckCase{
            "OutOfRangeReals",
            R"({"listenPort":-1.5,"ReadTime_ms":1e300,"RTDserverPort":80.0})",
            nothing,
            {"{none}"},
            "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found "
            "-1.5, which is read as 65535\n" +
                quoted(1, R"({"listenPort":-1.5,"ReadTime_ms":1e300,"RTDserverPort":80.0})", 2) +
                "{file}:1:20: error: ReadTime_ms: expected a number from 0 to "
                "4294967295, found 1e+300, which is read as 0\n" +
                quoted(1, R"({"listenPort":-1.5,"ReadTime_ms":1e300,"RTDserverPort":80.0})", 20),
            "{file}: invalid, 2 errors\n",
            1,
            false},
        // The line is shown around the column, 160 bytes of it; its control character as '?'.
        CheckCase{"ALongTokenIsShortened",
                  "{\"listenPort\": \"" + std::string(1000, 'a') + "\x01\"}",
                  nothing,
                  {},
                  "{file}:1:1017: error: not JSON: syntax error while parsing value - invalid "
                  "string: control character U+0001 (SOH) must be escaped to \\u0001; last "
                  "read: '\"" +
                      std::string(118, 'a') + "[... 811 bytes ...]" + std::string(71, 'a') +
                      "<U+0001>'\n    1 | ..." + std::string(157, 'a') + "?\"}\n      | " +
                      std::string(160, ' ') + "^\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"DeepValueOfAKnownKey",
                  "{\"listenPort\": " + kNested + "}",
                  nothing,
                  {},
                  "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found an "
                  "array nested 200000 levels deep\n    1 | {\"listenPort\": " +
                      std::string(145, '[') + "...\n      |  ^\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"DeepValueOfAnUnknownKey",
                  "{\"x\": " + kNested + "}",
                  nothing,
                  {},
                  "{file}:1:2: warning: unknown key \"x\"; the module ignores it (its value is an "
                  "array nested 200000 levels deep)\n    1 | {\"x\": " +
                      std::string(154, '[') + "...\n      |  ^\n",
                  "{file}: valid, 1 warning\n" + kModuleReads,
                  0,
                  false},
        CheckCase{"DeepFile",
                  kNested,
                  nothing,
                  {"{none}"},
                  "{file}:1:1: error: the file holds an array nested 200000 levels deep, not "
                  "an object: the module runs with the defaults\n    1 | " +
                      std::string(160, '[') + "...\n      | ^\n",
                  "{file}: invalid, 1 error\n",
                  1,
                  false},
        CheckCase{"Empty",
                  "",
                  nothing,
                  {"{none}"},
                  "{file}: warning: the file is empty: the module runs with the defaults\n",
                  "{file}: valid, 1 warning\n" + kDefaults,
                  0,
                  false},
        CheckCase{"AnArray",
                  " [1]",
                  nothing,
                  {},
                  "{file}:1:2: error: the file holds an array, not an object: the module runs "
                  "with the defaults\n" +
                      quoted(1, " [1]", 2),
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"ADirectory",
                  std::nullopt,
                  makeDirectory,
                  {},
                  "{file}: error: a directory, not a settings file\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"AFifo",
                  std::nullopt,
                  makeFifo,
                  {},
                  "{file}: error: not a regular file (a FIFO, socket or device): the module "
                  "cannot read it\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"Unreadable",
                  std::nullopt,
                  makeUnreadable,
                  {},
                  "{file}: error: cannot read the file: Permission denied\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  true}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Colours only on a terminal, and never with NO_COLOR: GCC's bold position, red "error:",
// green caret.
TEST_F(RtdCtlTest, CheckColoursOnlyATerminalWithoutNoColor) {
    // A port given as a string, so check prints an error with a place and a caret.
    writeSettings(R"({"listenPort":"80"})");
    // Red "error:" as SGR 01;31, each sequence followed by erase-line and then a reset; the caret
    // looks the same in 01;32.
    const std::string red = "\033[01;31m\033[Kerror: \033[m\033[K";
    const std::string caret = "\033[01;32m\033[K^\033[m\033[K";
    // Standard error is a pipe here, so no escapes appear even with TERM set and NO_COLOR unset.
    const auto piped = rtdctl({"check"}, {{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}});
    EXPECT_EQ(piped.err.find('\033'), std::string::npos) << piped.err;
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "no script(1) for a terminal";
    }
    struct Case {
        std::optional<std::string> noColor;
        bool coloured;
    };
    // NO_COLOR unset or empty keeps the colours; a non-empty value turns them off.
    for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
        SCOPED_TRACE(c.noColor ? "NO_COLOR=" + *c.noColor : "no NO_COLOR");
        // script(1) puts the tool on a terminal and copies what it writes there.
        const auto onTerminal = run(
            {"/usr/bin/script", "-qec",
             std::string(ORVO_RTDCTL) + " --library " + ORVO_RTD_LIBRARY + " check", "/dev/null"},
            {{"NO_COLOR", c.noColor}, {"TERM", "xterm"}});
        // The place in bold, then a red "error:", as the first diagnostic line shows on a
        // terminal.
        EXPECT_EQ(onTerminal.out.find("\033[01m\033[K" + settingsFile + ":1:2:\033[m\033[K " + red +
                                      "listenPort: expected") != std::string::npos,
                  c.coloured)
            << onTerminal.out;
        EXPECT_EQ(onTerminal.out.find(caret) != std::string::npos, c.coloured);
        // Without colour, no escape at all.
        EXPECT_EQ(onTerminal.out.find('\033') != std::string::npos, c.coloured);
    }
}

// --- JSON: one document per call ------------------------------------------------------------

TEST_F(RtdCtlTest, JsonIsOneDocumentWithDecodedObjects) {
    const std::string folder = fs::canonical(work.path()).string();
    // One document on one line: parsed.
    const auto document = [this](const std::vector<std::string>& arguments, int exitCode) {
        // --json goes first; the helper also checks the exit status and that the output is one
        // line.
        std::vector<std::string> withJson = {"--json"};
        withJson.insert(withJson.end(), arguments.begin(), arguments.end());
        const auto result = rtdctl(withJson);
        EXPECT_EQ(result.exitCode, exitCode) << result.out << result.err;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        return json::parse(result.out);
    };
    // What does not apply is null. Servers of other cases may run elsewhere meanwhile.
    json notRunning = document({"status"}, 3);
    // A count of the servers working in other folders, which other cases may start meanwhile; it
    // is set to 0 so the rest compares exactly.
    EXPECT_TRUE(notRunning["servers_elsewhere"].is_number()) << notRunning;
    notRunning["servers_elsewhere"] = 0;
    EXPECT_EQ(notRunning, (json{{"working_folder", folder},
                                {"owner", nullptr},
                                {"state", "not running"},
                                {"running", false},
                                {"visible", false},
                                {"pid", nullptr},
                                {"host", nullptr},
                                {"port", nullptr},
                                {"started", nullptr},
                                {"uptime_seconds", nullptr},
                                {"settings_changed", nullptr},
                                {"settings_error", nullptr},
                                {"shared_port_with", nullptr},
                                {"servers", json::array()},
                                {"why_unseen", nullptr},
                                {"key_collision", nullptr},
                                {"semaphore", nullptr},
                                {"last_start", nullptr},
                                {"ended_uncleanly_pid", nullptr},
                                {"servers_elsewhere", 0},
                                {"records", json::array()},
                                {"error", nullptr}}));
    // What does not apply is null; the server as the folder's facts show it at the end.
    const json nothingStopped = {
        {"stopped_pid", nullptr}, {"stopped_pids", json::array()}, {"killed_pids", json::array()}};
    // Members of a start or restart that only a server that ended would fill.
    const json startedOnly = {{"exit_status", nullptr}, {"signal", nullptr}, {"output", nullptr}};
    // A server as start, restart and stop leave it: running and published, with its address, when
    // there is a pid, and all null when there is none.
    const auto server = [&folder](const json& pid) {
        return json{{"running", pid != nullptr},
                    {"published", pid != nullptr},
                    {"pid", pid},
                    {"host", pid != nullptr ? json("127.0.0.1") : json(nullptr)},
                    {"port", pid != nullptr ? json(1234) : json(nullptr)},
                    {"working_folder", folder},
                    {"error", nullptr}};
    };
    // update() merges `more` into the copy, its keys replacing the document's.
    const auto with = [](json document, const json& more) {
        document.update(more);
        return document;
    };
    // A stop with nothing to stop: action none, nothing stopped, and the shape of no server.
    EXPECT_EQ(document({"stop"}, 0),
              with(server(nullptr), with(nothingStopped, {{"action", "none"}})));

    // The start waits for publishing, so this document already holds the published status.
    const json started = document({"start"}, 0);  // the status after the wait
    const json pid = started["pid"];
    ASSERT_TRUE(pid.is_number()) << started;
    EXPECT_EQ(started, with(server(pid), with(startedOnly, {{"action", "started"}})));
    // The members a status document had before its fields grew keep their names.
    const auto some = [](const json& document, const std::vector<std::string>& keys) {
        json picked = json::object();
        for (const std::string& key : keys) {
            picked[key] = document.value(key, json("missing"));
        }
        return picked;
    };
    EXPECT_EQ(some(document({"status"}, 0),
                   {"host", "pid", "port", "running", "working_folder", "state", "owner"}),
              (json{{"host", "127.0.0.1"},
                    {"pid", pid},
                    {"port", 1234},
                    {"running", true},
                    {"working_folder", folder},
                    {"state", "running"},
                    {"owner", thisUser()}}));
    // A second start finds the server: action none, same pid.
    EXPECT_EQ(document({"start"}, 0), with(server(pid), with(startedOnly, {{"action", "none"}})));
    bool listed = false;
    // The server shows among the rows of status --all with the same facts.
    for (const json& row : document({"status", "--all"}, 0)) {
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
    EXPECT_TRUE(listed);

    // restart stops the old pid and starts a new one.
    const json restarted = document({"restart"}, 0);
    const json newPid = restarted["pid"];
    EXPECT_NE(newPid, pid);
    EXPECT_EQ(restarted,
              with(server(newPid), with(startedOnly, {{"action", "restarted"},
                                                      {"stopped_pid", pid},
                                                      {"stopped_pids", json::array({pid})},
                                                      {"killed_pids", json::array()}})));
    EXPECT_EQ(document({"stop"}, 0), with(server(nullptr), {{"action", "stopped"},
                                                            {"stopped_pid", newPid},
                                                            {"stopped_pids", json::array({newPid})},
                                                            {"killed_pids", json::array()}}));

    // settings reports the module's file, loaded, with the default port and the level from SetUp.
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

    const json valid = document({"check"}, 0);
    EXPECT_EQ(valid["file"], settingsFile);
    EXPECT_EQ(valid["valid"], true);
    EXPECT_EQ(valid["errors"], json::array());
    EXPECT_EQ(valid["warnings"], json::array());
    EXPECT_EQ(valid["values"]["RTDserverPort"], 50251);
    // The file is rewritten only after the valid document was taken, so the next check meets one
    // error and one warning.
    writeSettings("{\"listenPort\": \"80\",\n \"colour\": 1}");
    EXPECT_EQ(valid["error"], nullptr);
    // check's failure document: error sums up the result, values is null, and each diagnostic
    // carries line, column and key.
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
    // A folder open to everyone, so nobody can run the tool copied into it.
    orvo_test::TempDir tools;
    fs::permissions(tools.path(), fs::owner_all | fs::group_read | fs::group_exe | fs::others_read |
                                      fs::others_exe);
    orvo_test::copyFile(ORVO_RTDCTL, tools / "orvo-rtdctl");
    const auto invalidSettings = [this] { writeSettings(R"({"listenPort":"80"})"); };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::function<void()> make;
        bool asNobody;
    };
    // Usage errors exit 2, a missing folder 4 (or 1 for version), a missing server program 4 for
    // status, a missing or foreign module 1, and unreadable files or failed requests 1.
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
             // A log that only its owner, root, may read, so nobody's log command fails with 1.
             orvo_test::writeFile(work / "OrvoRTD.log",
                                  "2026-01-01 10:00:00.000 INFO  [7] [f@1] text\n");
             fs::permissions(work / "OrvoRTD.log", fs::owner_read | fs::owner_write);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make) {
            c.make();
        }
        // Each case runs twice: once with one JSON document, once under -q.
        for (const char* mode : {"--json", "-q"}) {
            std::vector<std::string> argv = {c.asNobody ? tools / "orvo-rtdctl" : ORVO_RTDCTL,
                                             "--library", ORVO_RTD_LIBRARY, mode};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            const auto result = run(c.asNobody ? asNobody(argv) : argv);
            EXPECT_EQ(result.exitCode, c.exitCode) << mode << "\n" << result.out << result.err;
            // Under -q nothing at all appears on either stream, with the same exit status.
            if (std::string(mode) == "-q") {
                EXPECT_EQ(result.out + result.err, "");
                continue;
            }
            EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
            json document = json::parse(result.out, nullptr, false);
            // For status --all the document is an array, and its single row carries the error.
            if (document.is_array() && document.size() == 1) {  // status --all: its one row
                document = document.front();
            }
            EXPECT_TRUE(document.is_object() && document.contains("error") &&
                        !document["error"].is_null())
                << result.out;
        }
        // The default settings are written again, undoing the invalid file some cases wrote.
        writeSettings(R"({"logLevel":"info"})");
    }

    // And what succeeds: one document without an error, or under -q nothing at all.
    startServerIn(work.path());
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
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        const json document = json::parse(result.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << result.out;
        // Objects must carry a null error. Documents that are not objects, such as status --all's
        // array, are accepted as they are.
        EXPECT_TRUE(!document.is_object() || document.value("error", json()).is_null())
            << result.out;
        // -q wins over -v: nothing is printed.
        std::vector<std::string> quiet = {"-q", "-v"};
        quiet.insert(quiet.end(), arguments.begin(), arguments.end());
        const auto silent = rtdctl(quiet);
        EXPECT_EQ(silent.out + silent.err, "");
        EXPECT_EQ(silent.exitCode, 0);
    }
    // log under -q prints no records either.
    const auto log = rtdctl({"-q", "log"});
    EXPECT_EQ(log.out + log.err, "");
}

// --- Output that cannot be written --------------------------------------------------------

TEST_F(RtdCtlTest, AFailedWriteIsReportedAndFails) {
    struct Case {
        const char* name;
        std::vector<std::string> shell;  // runs the tool's command line given after it
        std::vector<std::string> arguments;
        std::string err;
    };
    // /dev/full makes every write fail with ENOSPC. A pipe whose read end is closed gives EPIPE,
    // and the expected exit status 1 means the tool reports it rather than dying of SIGPIPE. >&-
    // leaves descriptor 1 closed, so writing to it gives EBADF.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = c.shell;
        const auto tool = command(c.arguments);
        argv.insert(argv.end(), tool.begin(), tool.end());
        const auto result = run(argv);
        // Nothing reached standard output, and the only message on standard error names the failed
        // write.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, 1);
    }
    // Every line of the log is a record of the module's.
    std::istringstream log(orvo_test::readFile(work / "OrvoRTD.log"));
    int records = 0;
    for (std::string line; std::getline(log, line); ++records) {
        // Every log line starts with a record's timestamp, so no tool line got into the log
        // through descriptor 1.
        EXPECT_TRUE(matches(line, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} .*)")) << line;
    }
    EXPECT_GT(records, 0);
    // The start with standard output closed still launched its server.
    EXPECT_TRUE(comesTo(true, work.path())) << "the start went ahead";
}

// --- settings: what the module would load, without loading it ---------------------------

// `settings` in each outcome of the module's load, as text and as one JSON document. "{file}"
// stands for the settings file, "{home}" for HOME.
TEST_F(RtdCtlTest, SettingsShowsWhatTheModuleWouldLoad) {
    struct Case {
        const char* name;
        std::function<void()> make;
        bool asNobody;
        std::string out;
        std::string err;
        int exitCode;
        json document;  // what the JSON document holds besides "file" and "values"
    };
    const std::string values = kSettingsValues;
    // A document with the three optional members null, then the case's own members laid over them.
    const auto none = [](json more) {
        json document = {
            {"writes_default_file", nullptr}, {"warning", nullptr}, {"error", nullptr}};
        document.update(more);
        return document;
    };
    const std::string ignored =
        "the RTD module ignores {file} and runs with the defaults: "
        "{home}/.Orvo/editor belongs to user nobody";
    const std::string cannotCreate =
        "{file}: error: there is no settings file and the module cannot create its folder "
        "{home}/.Orvo/editor: cannot write in {home} (Permission denied)";
    // The outcomes loaded, no_file, failed and untrusted. The two cases run as nobody meet a HOME
    // or an editor folder of root's that they cannot write in.
    const std::vector<Case> cases = {
        {"a file", [] {}, false, "settings file: {file}\n" + values, "", 0,
         none({{"outcome", "loaded"}})},
        {"no file", [this] { fs::remove_all(home / ".Orvo"); }, false,
         "settings file: {file} (missing: the RTD module writes it with these values on its "
         "first request)\n" +
             values,
         "", 0, none({{"outcome", "no_file"}, {"writes_default_file", true}})},
        // HOME is root's: the module could not create its settings folder there.
        {"no file, and no folder can be made", [this] { fs::remove_all(home / ".Orvo"); }, true, "",
         cannotCreate + "\norvo-rtdctl: the RTD module cannot load its settings from {file}\n", 1,
         none({{"outcome", "failed"}, {"error", cannotCreate}})},
        {"no file, and it cannot be made",
         [this] {
             // The editor folder is made again, empty, so as nobody the tool finds no file and
             // cannot create one.
             fs::remove_all(home / ".Orvo/editor");
             fs::create_directories(home / ".Orvo/editor");
         },
         true, "settings file: {file} (missing)\n" + values,
         "orvo-rtdctl: warning: there is no settings file and the RTD module cannot create "
         "{file}: cannot write in {home}/.Orvo/editor (Permission denied); it runs with the "
         "defaults\n",
         0,
         none({{"outcome", "no_file"},
               {"writes_default_file", false},
               {"warning",
                "there is no settings file and the RTD module cannot create {file}: cannot write "
                "in {home}/.Orvo/editor (Permission denied); it runs with the defaults"}})},
        {"another user's folder",
         [this] {
             writeSettings(R"({"listenPort":4000})");
             // The file loads, but its folder now belongs to nobody, so the module ignores it and
             // the defaults are shown.
             ASSERT_EQ(::chown((home / ".Orvo/editor").c_str(), orvo_test::kUnprivilegedUser, 0),
                       0);
         },
         false, "settings file: {file}\n" + values, "orvo-rtdctl: warning: " + ignored + "\n", 0,
         none({{"outcome", "untrusted"}, {"warning", ignored}})},
        {"invalid", [this] { writeSettings("{\"listenPort\": 1,}"); }, false, "",
         "{file}:1:17: error: not JSON: a comma before '}': JSON allows none after the last "
         "member\n    1 | {\"listenPort\": 1,}\n      |                 ^\norvo-rtdctl: the RTD "
         "module cannot load its settings from {file}\n",
         1,
         none({{"outcome", "failed"},
               {"error",
                "{file}:1:17: error: not JSON: a comma before '}': JSON allows none after the "
                "last member"}})},
    };
    const auto fill = [this](const std::string& text) {
        // Fills {file} with the settings file and {home} with HOME.
        return replaceAll(replaceAll(text, "{file}", settingsFile), "{home}", home.path());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // The text form, as nobody where the case says so.
        const auto text = run(c.asNobody ? asNobody(command({"settings"})) : command({"settings"}));
        EXPECT_EQ(text.out, fill(c.out));
        EXPECT_EQ(text.err, fill(c.err));
        EXPECT_EQ(text.exitCode, c.exitCode);
        // The JSON form, which writes nothing to standard error and exits like the text form.
        const auto document = run(c.asNobody ? asNobody(command({"--json", "settings"}))
                                             : command({"--json", "settings"}));
        EXPECT_EQ(document.err, "");
        EXPECT_EQ(document.exitCode, c.exitCode);
        // Placeholders are filled in the document's text, which is then parsed again. This holds
        // as long as the paths need no JSON escaping.
        json expected = json::parse(fill(c.document.dump()));
        expected["file"] = settingsFile;
        // file is always the settings file. values holds the defaults on success and is null on
        // failure.
        expected["values"] = c.exitCode == 0 ? json::parse(R"({"RTDserverHost":"localhost",
            "RTDserverPort":50251,"ReadTime_ms":3000,"listenHost":"localhost","listenPort":1234,
            "logLevel":"info","useJSONtoRTD":false})")
                                             : json(nullptr);
        EXPECT_EQ(json::parse(document.out, nullptr, false), expected) << document.out;
        // Each case starts from the default settings.
        fs::remove_all(home / ".Orvo");
        writeSettings(R"({"logLevel":"info"})");
    }
}

// Every file and folder under `root`, links not followed, with its size, modes and times: what
// a command that only looks may not change.
std::string listing(const fs::path& root) {
    std::ostringstream text;
    const auto line = [&text](const fs::path& path) {
        struct stat entry {};
        // lstat, so a link is listed as itself; a path gone by the time it is looked at shows as
        // missing.
        if (::lstat(path.c_str(), &entry) != 0) {
            text << path.string() << " missing\n";
            return;
        }
        // Mode, owner, size, and the modification and change times to the nanosecond, so a chmod,
        // chown or write shows. Access times are left out, since reading a file may change them.
        text << path.string() << " " << entry.st_mode << " " << entry.st_uid << " " << entry.st_size
             << " " << entry.st_mtim.tv_sec << "." << entry.st_mtim.tv_nsec << " "
             << entry.st_ctim.tv_sec << "." << entry.st_ctim.tv_nsec << "\n";
    };
    line(root);
    boost::system::error_code error;
    // Only a directory proper is walked. The iterator does not follow links into other
    // directories, and the error_code forms keep an entry that vanishes from throwing.
    if (fs::is_directory(fs::symlink_status(root))) {
        for (fs::recursive_directory_iterator it(root, error), end; it != end;
             it.increment(error)) {
            line(it->path());
        }
    }
    return text.str();
}

// The System V objects of these keys as /proc/sysvipc lists them, without what a look may
// change: the times, and the last process that attached or took them.
std::string ipcListing(const std::set<key_t>& keys) {
    std::string text;
    for (const char* kind : {"shm", "sem"}) {
        std::istringstream lines(orvo_test::readFile(std::string("/proc/sysvipc/") + kind));
        std::string line;
        // The first line names the columns.
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            // shm: key shmid perms size cpid lpid nattch uid ...; sem: key semid perms nsems uid
            std::istringstream fields(line);
            long long key = 0;
            std::string id, perms, size, creator, last, attached, uid;
            // Key, id, permissions, and size, which for a semaphore set is its number of
            // semaphores.
            fields >> key >> id >> perms >> size;
            if (std::string(kind) == "shm") {
                // A segment also lists its creator's pid, the last pid and the attach count before
                // uid. The last pid is read but left out of the text.
                fields >> creator >> last >> attached;
            }
            fields >> uid;
            // Only this case's keys, and only the fields up to uid: the times after it are never
            // read.
            if (keys.count(static_cast<key_t>(key)) != 0) {
                text += std::string(kind) + " " + std::to_string(key) + " " + id + " " + perms +
                        " " + size + " " + creator + " " + attached + " " + uid + "\n";
            }
        }
    }
    return text;
}

// The commands that only look change nothing, whatever state the settings file and the
// folder's server are in: the working folder, HOME, the temporary folder (where the status
// semaphore's key file is) and the case's status segment and semaphore stay as they were.
TEST_F(RtdCtlTest, ReadOnlyCommandsChangeNothing) {
    const std::string keyFile = work / kSegmentKeyFile;
    std::set<key_t> keys;  // once there are key files: they may go while the objects stay
    struct State {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<State> states = {
        {"no settings file", [this] { fs::remove_all(home / ".Orvo"); }},
        {"an invalid file", [this] { writeSettings(R"({"listenPort":"80"})"); }},
        {"a valid file", [this] { writeSettings(R"({"listenPort":80})"); }},
        {"a running server",
         [&] {
             const auto started = rtdctl({"start", "--wait", "10"});
             ASSERT_EQ(started.exitCode, 0) << started.err;
             // Taken once a server runs: the keys of the segment and of the semaphore, which still
             // find the objects in later states, after the key file has gone.
             keys = {orvo_test::statusKey(keyFile), orvo_test::statusKey(semaphoreKeyFile)};
             ASSERT_EQ(keys.count(-1), 0u);
         }},
        {"a server and settings changed since", [this] { writeSettings(R"({"listenPort":81})"); }},
        {"a server and an invalid file", [this] { writeSettings(R"({"listenPort":"x"})"); }},
        {"a server the editor cannot see", [&] { fs::remove(keyFile); }},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"settings"},
        {"--json", "settings"},
        {"check"},
        {"--json", "check"},
        {"status"},
        {"--json", "status"},
        {"status", "--all"},
        {"--json", "status", "--all"},
        {"version"},
        {"--json", "version"},
        {"status", "-n", "0", "--json"},
    };
    // Each look covers the working folder, HOME, the case's temporary folder, /tmp/.Orvo and the
    // case's IPC objects.
    const auto look = [&] {
        return listing(work.path()) + listing(home.path()) + listing(tmp.path()) +
               listing("/tmp/.Orvo") + ipcListing(keys);
    };
    for (const State& state : states) {
        // The states build on one another: the server started in the fourth stays for the rest.
        state.make();
        for (const auto& arguments : commands) {
            std::string trace = state.name + std::string(":");
            for (const std::string& argument : arguments) {
                trace += " " + argument;
            }
            SCOPED_TRACE(trace);
            const std::string before = look();
            const auto result = rtdctl(arguments);
            // No command here is a usage error.
            EXPECT_NE(result.exitCode, 2) << result.err;
            // Everything looked at must be the same after the command as before it.
            EXPECT_EQ(look(), before);
        }
    }
    // The server's segment was listed, so the IPC comparison had something to compare.
    EXPECT_NE(ipcListing(keys).find("shm "), std::string::npos) << "the server's segment";
    orvo_test::endProcesses({}, work.path());
}

// --- log: the module's records, read back -------------------------------------------------

// A record as the module writes it: "2026-01-01 10:00:00.000 INFO  [7] [f@1] text\n".
std::string logRecord(const std::string& time, const std::string& column,
                      const std::string& message) {
    // A record in the module's layout, with fixed thread and place columns.
    return time + " " + column + " [7] [f@1] " + message + "\n";
}

// The local time `ago` before now, as records show it: "2026-12-12 20:38:58.000".
std::string localTime(std::chrono::system_clock::duration ago) {
    // Down to the second; the milliseconds are always .000.
    const std::time_t time =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text + std::string(".000");
}

TEST_F(RtdCtlTest, LogShowsTheRolledFilesOldestFirstRecordByRecord) {
    const std::string first = logRecord("2026-01-01 10:00:00.000", "INFO ", "in the oldest file");
    // A record whose message runs over three lines. Its third line starts with a digit but is not
    // a record header, so it stays in the message.
    const std::string lines = logRecord("2026-01-01 10:00:01.000", "WARN ",
                                        "a message\nof three lines:\n2026 starts no record");
    const std::string then = logRecord("2026-01-01 10:00:02.000", "ERROR", "then");
    const std::string last = logRecord("2026-01-01 10:00:03.000", "INFO ", "in the current file");
    // Numbers 5 and 2 are rolled files; a higher number is older, so the 5 is read first.
    orvo_test::writeFile(work / "OrvoRTD.5.log", first);
    orvo_test::writeFile(work / "OrvoRTD.2.log", lines + then);
    orvo_test::writeFile(work / "OrvoRTD.log", last);
    // Names planted in a shared folder: a FIFO would block a reader, a link redirect it.
    ASSERT_EQ(::mkfifo((work / "OrvoRTD.3.log").c_str(), 0644), 0);
    fs::create_symlink(work / "OrvoRTD.log", work / "OrvoRTD.1.log");
    orvo_test::writeFile(work / "OrvoRTDServer.1.out", "server started\nlistening\n");
    orvo_test::writeFile(work / "OrvoRTDServer.out", "restarted\nlistening");
    const std::string folder = fs::canonical(work.path()).string();
    // Skipped names are reported on standard error in every log call, in the order the files are
    // read, from old to new.
    const std::string skipped = "orvo-rtdctl: skipping " + folder +
                                "/OrvoRTD.3.log: it is a FIFO, not a regular file\n" +
                                "orvo-rtdctl: skipping " + folder +
                                "/OrvoRTD.1.log: it is a symbolic link, not a regular file\n";

    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
    // -n counts records, so -n 3 gives the three-line record, then and last. --server counts lines
    // of the output files, whose last line has no line end.
    const std::vector<Case> cases = {
        {{"log"}, first + lines + then + last, skipped},
        {{"log", "-n", "3"}, lines + then + last, skipped},
        {{"log", "--lines=1"}, last, skipped},
        {{"log", "-n", "0"}, "", skipped},
        {{"log", "--server"}, "server started\nlistening\nrestarted\nlistening", ""},
        {{"log", "--server", "-n", "3"}, "listening\nrestarted\nlistening", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const auto result = rtdctl(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, 0);
    }
    // What another command gets: the same records, whole.
    const auto records = Orvo::RtdCtl::lastRecords(work.path(), 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "a message\nof three lines:\n2026 starts no record");
    EXPECT_EQ(records[0].text, lines);
    EXPECT_EQ(records[2].text, last);
}

TEST_F(RtdCtlTest, LogSaysWhatItCannotShow) {
    const std::string folder = fs::canonical(work.path()).string();
    // Without a log, log writes nothing to standard output, names the folder on standard error and
    // still exits 0.
    auto result = rtdctl({"log"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "orvo-rtdctl: no log in " + folder + "\n");
    EXPECT_EQ(result.exitCode, 0);
    result = rtdctl({"log", "--server"});
    EXPECT_EQ(result.err, "orvo-rtdctl: no server output in " + folder + "\n");
    EXPECT_EQ(result.exitCode, 0);

    // A user who cannot read one of their files sees the rest, and a failure. The tool is
    // copied where that user can run it.
    const std::string record = logRecord("2026-01-01 10:00:00.000", "INFO ", "readable");
    // Mode 0200: the owner may only write. Once nobody owns the file, nobody cannot read it.
    orvo_test::writeFile(work / "OrvoRTD.1.log", record);
    ::chmod((work / "OrvoRTD.1.log").c_str(), 0200);
    orvo_test::writeFile(work / "OrvoRTD.log", record);
    for (const char* name : {"OrvoRTD.1.log", "OrvoRTD.log"}) {
        ASSERT_EQ(::chown((work / name).c_str(), orvo_test::kUnprivilegedUser, 0), 0);
    }
    const std::string tool = other / "orvo-rtdctl";
    orvo_test::writeFile(tool, orvo_test::readFile(ORVO_RTDCTL));
    ::chmod(tool.c_str(), 0755);
    // As nobody, the tool shows the readable file, reports the unreadable one and exits 1.
    result = run(asNobody({tool, "log"}));
    EXPECT_EQ(result.out, record);
    EXPECT_EQ(result.err,
              "orvo-rtdctl: cannot read " + folder + "/OrvoRTD.1.log: Permission denied\n");
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(RtdCtlTest, LogFollowsTheFileAcrossRolls) {
    const auto record = [](int n, const std::string& message) {
        return logRecord("2026-01-01 10:00:0" + std::to_string(n) + ".000", "INFO ", message);
    };
    // As journalctl -f: the last 10 records first.
    std::string written;
    // Eleven records: the first is not shown, because only the last ten are.
    std::string before = record(0, "not shown");
    for (int i = 0; i < 10; ++i) {
        written += record(0, "there before " + std::to_string(i));
    }
    orvo_test::writeFile(work / "OrvoRTD.log", before + written);
    orvo_test::ProcessOptions options = childOptions();
    options.argv = command({"log", "-f"});
    // The follower's output goes to a file, which the poll reads.
    options.outputFile = other / "followed";
    const int follower = orvo_test::spawnProcess(options);
    // Up to ten seconds for the follower's output to equal every record expected so far.
    const auto showsAllWritten = [&] {
        return orvo_test::waitUntil(
            [&] { return orvo_test::readFile(other / "followed") == written; },
            std::chrono::seconds(10));
    };
    // Appends to whatever file has the current name, and adds the text to what the follower must
    // show.
    const auto append = [&](const std::string& text) {
        std::ofstream(work / "OrvoRTD.log", std::ios::app) << text;
        written += text;
    };
    EXPECT_TRUE(showsAllWritten()) << orvo_test::readFile(other / "followed");

    append(record(1, "appended\nover two lines"));
    // The roll, as the module does it: renamed away, a new file made.
    fs::rename(work / "OrvoRTD.log", work / "OrvoRTD.1.log");
    append(record(2, "in the new file"));
    EXPECT_TRUE(showsAllWritten()) << orvo_test::readFile(other / "followed");
    append(record(3, "appended to the new file"));
    EXPECT_TRUE(showsAllWritten()) << orvo_test::readFile(other / "followed");
    // A file emptied and written again is read from its start.
    orvo_test::writeFile(work / "OrvoRTD.log", record(4, "anew"));
    written += record(4, "anew");
    EXPECT_TRUE(showsAllWritten()) << orvo_test::readFile(other / "followed");

    ::kill(follower, SIGTERM);
    int status = 0;
    ::waitpid(follower, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));  // it follows until stopped
}

TEST_F(RtdCtlTest, LogSinceAndLevelChooseTheRecords) {
    using std::chrono::hours;
    using std::chrono::minutes;
    // Older than any relative time the cases ask for.
    const std::string old = logRecord("2020-05-01 12:00:00.000", "INFO ", "old");
    // Records at 3 h, 90 min, 20 min and 1 min before now, in the local time the records use.
    const std::string warning = logRecord(localTime(hours(3)), "WARN ", "3 h ago");
    const std::string error = logRecord(localTime(minutes(90)), "ERROR", "90 min ago");
    const std::string verbose = logRecord(localTime(minutes(20)), "VERB ", "20 min\nago");
    const std::string info = logRecord(localTime(minutes(1)), "INFO ", "1 min ago");
    orvo_test::writeFile(work / "OrvoRTD.1.log", old + warning + error);
    orvo_test::writeFile(work / "OrvoRTD.log", verbose + info);

    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        int exitCode = 0;  // 2: the word is refused
        orvo_test::Environment env = {};
    };
    // UTC, so that times given with Z or an offset compare with the records' local times in a
    // known zone.
    const orvo_test::Environment utc = {{"TZ", "UTC"}};
    // "2h", "-2h" and "2 hours ago" are the same age and give the three records within 2 h.
    // "12:00:00.001" drops the old record, at 12:00:00.000, by a millisecond, and "13:00:01+01:00"
    // is 12:00:01 UTC, just past it. warn means warning and err means error, while crit leaves
    // none of these records. With -n 1 the last record at the level or above is taken.
    const std::vector<Case> cases = {
        {{"--since", "2h"}, error + verbose + info},
        {{"--since", "-2h"}, error + verbose + info},
        {{"--since", "100 min ago"}, error + verbose + info},
        {{"--since", "2 hours ago"}, error + verbose + info},
        {{"--since", "yesterday"}, warning + error + verbose + info},
        {{"--since", "now"}, ""},
        {{"--since", "+1h"}, ""},
        {{"--until", "now"}, old + warning + error + verbose + info},
        {{"--until", "23:59:59", "--since", "yesterday"}, warning + error + verbose + info},
        {{"--until", "2020-05-01 12:00"}, old},
        {{"--since", "2020-05-01T12:00:00.001"}, warning + error + verbose + info},
        {{"--since", "2020-05-01T12:00:00Z"}, old + warning + error + verbose + info, 0, utc},
        {{"--since", "2020-05-01T13:00:01+01:00"}, warning + error + verbose + info, 0, utc},
        {{"--since", "2020-02-30"}, "", 2},
        {{"--since", "soon"}, "", 2},
        {{"--since", "5 parsecs ago"}, "", 2},
        {{"--level", "warn"}, warning + error},
        {{"--level", "WARN"}, warning + error},
        {{"--level", "err"}, error},
        {{"--level", "crit"}, ""},
        {{"--level", "notice"}, old + warning + error + info},
        {{"--level", "VERB"}, old + warning + error + verbose + info},
        {{"--level", "loud"}, "", 2},
        {{"--level", "none"}, "", 2},
        {{"--since", "30 min"}, verbose + info},
        {{"--since", "1d"}, warning + error + verbose + info},
        {{"--since", "100000s"}, warning + error + verbose + info},
        {{"--since", "2020-05-01 12:00"}, old + warning + error + verbose + info},
        {{"--since", "2020-05-01 12:00:01"}, warning + error + verbose + info},
        {{"--level", "warning"}, warning + error},
        {{"--level", "fatal"}, ""},
        {{"--level", "info"}, old + warning + error + info},
        {{"--level", "verbose"}, old + warning + error + verbose + info},
        {{"--level", "info", "--since", "2h"}, error + info},
        {{"--level", "warning", "-n", "1"}, error},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"log"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const auto result = rtdctl(arguments, c.env);
        EXPECT_EQ(result.out, c.out);
        // Standard error is empty exactly when the word is accepted.
        EXPECT_EQ(result.err.empty(), c.exitCode == 0) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

// The records this writes with the module's own logger, one a source line from kFirstLine on.
constexpr int kFirstLine = __LINE__ + 4;
int writeRecords() {
    Orvo::RTD::log::setUp(Orvo::RTD::Severity::verbose);
    std::printf("%d\n", static_cast<int>(::getpid()));
    LOG_VERBOSE << "[F] step: " << 42;
    LOG_INFO << "a message\nover two lines";
    LOG_WARNING << "then a line with no level:\n2026-01-01 10:00:00.000 NOTE  [1] [f@1] note";
    LOG_ERROR << "ends with a line end\n";
    LOG_FATAL << "";
    return 0;
}

TEST_F(RtdCtlTest, LogJsonGivesBackWhatTheModuleWrote) {
    // Local times around the child's run, compared as text with the records' times.
    const std::string before = localTime({});
    // writeRecords runs in a child process with the fixture's options, and the tool then reads the
    // log it wrote.
    const auto child = orvo_test::runInChild(writeRecords, childOptions());
    ASSERT_EQ(child.exitCode, 0) << child.err;
    // One second after now.
    const std::string after = localTime(-std::chrono::seconds(1));
    const std::string pid = child.out.substr(0, child.out.find('\n'));

    struct Written {
        std::string level;
        std::string message;
    };
    const std::vector<Written> written = {
        {"verbose", "[F] step: 42"},
        {"info", "a message\nover two lines"},
        {"warning", "then a line with no level:\n2026-01-01 10:00:00.000 NOTE  [1] [f@1] note"},
        {"error", "ends with a line end\n"},
        {"fatal", ""},
    };
    const auto result = rtdctl({"--json", "log"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<json> records;
    std::istringstream lines(result.out);
    // One JSON document per record, one per line.
    for (std::string line; std::getline(lines, line);) {
        records.push_back(json::parse(line));
    }
    ASSERT_EQ(records.size(), written.size()) << result.out;
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        const json& record = records[i];
        // Six members: level, message, time, function, line and thread.
        EXPECT_EQ(record.size(), 6u) << record;
        EXPECT_EQ(record.value("level", ""), written[i].level);
        EXPECT_EQ(record.value("message", ""), written[i].message);
        // ISO 8601 with the local offset; the same time as the file's column.
        const std::string iso = record.value("time", "");
        ASSERT_TRUE(matches(iso, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")) << iso;
        std::tm local{};
        const std::time_t now = std::time(nullptr);
        ::localtime_r(&now, &local);
        // tm_gmtoff is in seconds east of UTC, and its size in minutes gives hours and minutes:
        // 5400 s is 90 minutes, so "+01:30".
        const int offset = static_cast<int>(std::labs(local.tm_gmtoff) / 60);
        char zone[32];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                      offset / 60 % 100, offset % 60);
        // The offset follows the 23 bytes of date, time and milliseconds.
        EXPECT_EQ(iso.substr(23), zone);
        const std::string time = replaceAll(iso.substr(0, 23), "T", " ");
        EXPECT_TRUE(before <= time && time < after) << time;
        // The function as the logger names it, including its anonymous namespace.
        EXPECT_EQ(record.value("function", ""), "{anonymous}::writeRecords");
        // The records were logged on consecutive lines, starting four lines below the line of
        // kFirstLine, so record i must carry line kFirstLine + i.
        EXPECT_EQ(record.value("line", 0), kFirstLine + static_cast<int>(i));
        // The thread of each record is the child's pid, which writeRecords printed first.
        EXPECT_EQ(std::to_string(record.value("thread", 0)), pid);
    }
}

// --- What a shared folder holds: read in bounded memory, shown for what it is ---------------

// A log file of a gigabyte that costs no disk: a line of a hole, then one record.
void plantGigabyteLog(const fs::path& file, unsigned owner) {
    // truncate extends the empty file to 1 GiB of zero bytes that take no blocks. Then come a line
    // end and one record, so the only record follows one line of 1 GiB.
    orvo_test::writeFile(file.string(), "");
    ASSERT_EQ(::truncate(file.c_str(), 1LL << 30), 0);
    std::ofstream(file.string(), std::ios::app)
        << "\n"
        << logRecord("2026-01-01 10:00:00.000", "INFO ", "after a gigabyte");
    // The owner decides the outcome: a file of another user's is skipped, and one's own is read.
    ASSERT_EQ(::chown(file.c_str(), owner, 0), 0);
}

// A record whose message holds terminal control sequences, a C1 control encoded in UTF-8 and a
// byte that is not UTF-8.
const std::string kPlantedRecord =
    logRecord("2026-01-01 10:00:00.000", "ERROR",
              "licence expired\033]0;owned\a\033[2J\033[8m \xc2\x9b \xff");

struct HostileCase {
    const char* name;
    // Given the working folder and the settings file; it plants what the case needs.
    std::function<void(const fs::path& folder, const std::string& settingsFile)> plant;
    std::vector<std::string> arguments;
    // The exit status the command must give.
    int exitCode;
    // How the first line of each stream starts: "{folder}" the folder, "{settings}" the
    // settings file.
    std::string out;
    // The expected start of standard error's first line.
    std::string err;
    // What standard output shows further down, if anything.
    std::string shows = "";
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class RtdCtlHostileTest : public RtdCtlTest, public ::testing::WithParamInterface<HostileCase> {};

// The sanitizers reserve terabytes of address space for their shadow memory: there the tool runs
// without the limit (what it finds is then its own), and the plain build holds it to the bound.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVO_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC's own macros, for a build that does not have __has_feature.
#define ORVO_TEST_SANITIZED 1
#endif

// Each command runs with a quarter of a gigabyte of address space: a reader that holds a file
// whole dies of it.
TEST_P(RtdCtlHostileTest, ReadsInBoundedMemoryAndShowsOnlyTheModulesRecordsEscaped) {
    const HostileCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant another user's files";
    }
    // Plants the case's files; a fatal failure in it stops the case.
    c.plant(work.path(), settingsFile);
    if (HasFatalFailure()) {
        return;
    }
#ifdef ORVO_TEST_SANITIZED
    std::vector<std::string> argv;
#else
    // 256 << 20 is 268,435,456 bytes, 256 MiB of address space for the tool.
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=" + std::to_string(256 << 20), "--"};
#endif
    const std::vector<std::string> tool = command(c.arguments);
    argv.insert(argv.end(), tool.begin(), tool.end());
    const auto result = run(argv);
    const auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    const auto expected = [&](const std::string& text) {
        return replaceAll(replaceAll(text, "{folder}", fs::canonical(work.path()).string()),
                          "{settings}", settingsFile);
    };
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err.substr(0, 1000);
    // Only the start of each stream's first line is compared, with the placeholders filled.
    EXPECT_EQ(firstLine(result.out).substr(0, expected(c.out).size()), expected(c.out))
        << result.out.substr(0, 1000);
    EXPECT_EQ(firstLine(result.err).substr(0, expected(c.err).size()), expected(c.err))
        << result.err.substr(0, 1000);
    // An empty shows is found at position 0, so the cases without one pass.
    EXPECT_NE(result.out.find(c.shows), std::string::npos) << result.out.substr(0, 1000);
    // No ESC byte may reach either stream, since the escapes must be shown as text.
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << "a terminal escape passed";
    EXPECT_EQ(result.err.find('\033'), std::string::npos) << "a terminal escape passed";
}

// ESC is shown as \e, BEL as \x07, and the C1 bytes and the stray byte as \x pairs.
const std::string kEscapedRecord =
    "2026-01-01 10:00:00.000 ERROR [7] [f@1] licence expired\\e]0;owned\\x07\\e[2J\\e[8m "
    "\\xc2\\x9b \\xff";

INSTANTIATE_TEST_SUITE_P(
    Files, RtdCtlHostileTest,
    ::testing::Values(
        HostileCase{"AnotherUsersGigabyteLog",
                    [](const fs::path& folder, const std::string&) {
                        plantGigabyteLog(folder / "OrvoRTD.log", orvo_test::kUnprivilegedUser);
                    },
                    {"log", "-n", "10"},
                    0,
                    "",
                    "orvo-rtdctl: skipping {folder}/OrvoRTD.log: it belongs to user nobody"},
        HostileCase{"AnotherUsersGigabyteLogInStatus",
                    [](const fs::path& folder, const std::string&) {
                        plantGigabyteLog(folder / "OrvoRTD.log", orvo_test::kUnprivilegedUser);
                    },
                    {"status"},
                    3,
                    "RTD server: not running",
                    "orvo-rtdctl: skipping {folder}/OrvoRTD.log: it belongs to user nobody"},
        HostileCase{"OwnGigabyteLog",
                    [](const fs::path& folder, const std::string&) {
                        plantGigabyteLog(folder / "OrvoRTD.log", 0);
                    },
                    {"log", "-n", "1"},
                    0,
                    "2026-01-01 10:00:00.000 INFO  [7] [f@1] after a gigabyte",
                    ""},
        HostileCase{"OwnGigabyteLogInStatus",
                    [](const fs::path& folder, const std::string&) {
                        plantGigabyteLog(folder / "OrvoRTD.log", 0);
                    },
                    {"status", "-n", "1"},
                    3,
                    "RTD server: not running",
                    "",
                    "\n2026-01-01 10:00:00.000 INFO  [7] [f@1] after a gigabyte\n"},
        // Two gigabytes of output without a line end: cut, and marked so.
        HostileCase{"ServerOutputWithoutLineEnds",
                    [](const fs::path& folder, const std::string&) {
                        const std::string file = (folder / "OrvoRTDServer.out").string();
                        orvo_test::writeFile(file, "");
                        ASSERT_EQ(::truncate(file.c_str(), 2LL << 30), 0);
                    },
                    {"log", "--server", "-n", "1"},
                    0,
                    "[... line cut: it starts more than 16 MiB back] \\x00\\x00",
                    ""},
        HostileCase{"PlantedEscapes",
                    [](const fs::path& folder, const std::string&) {
                        orvo_test::writeFile((folder / "OrvoRTD.log").string(), kPlantedRecord);
                    },
                    {"log"},
                    0,
                    kEscapedRecord,
                    ""},
        HostileCase{"PlantedEscapesInStatus",
                    [](const fs::path& folder, const std::string&) {
                        orvo_test::writeFile((folder / "OrvoRTD.log").string(), kPlantedRecord);
                    },
                    {"status", "-n", "1"},
                    3,
                    "RTD server: not running",
                    "",
                    "\n" + kEscapedRecord + "\n"},
        // Undecodable bytes come back as lone surrogates: the record's bytes, not U+FFFD.
        HostileCase{"PlantedEscapesAsJson",
                    [](const fs::path& folder, const std::string&) {
                        orvo_test::writeFile((folder / "OrvoRTD.log").string(), kPlantedRecord);
                    },
                    {"--json", "log"},
                    0,
                    R"({"function":"f","level":"error","line":1,"message":"licence )"
                    R"(expired\u001b]0;owned\u0007\u001b[2J\u001b[8m )"
                    "\xc2\x9b"
                    R"( \udcff","thread":7,"time":"2026-01-01T10:00:00.000)",
                    ""},
        HostileCase{"EscapesInAFolderName",
                    [](const fs::path& folder, const std::string&) {
                        fs::create_directory(folder / "x\033]0;owned\a");
                    },
                    {"-C", "x\033]0;owned\a", "log"},
                    0,
                    "",
                    "orvo-rtdctl: no log in {folder}/x\\e]0;owned\\x07"},
        HostileCase{"HardLinkedLog",
                    [](const fs::path& folder, const std::string&) {
                        orvo_test::writeFile((folder / "OrvoRTD.log").string(), kPlantedRecord);
                        fs::create_hard_link(folder / "OrvoRTD.log", folder / "elsewhere");
                    },
                    {"log"},
                    0,
                    "",
                    "orvo-rtdctl: skipping {folder}/OrvoRTD.log: it has other names (2 links)"},
        // 40,000 diagnostics of one line of 600 KB: each quotes only around its column.
        HostileCase{"FortyThousandKeysOnOneLine",
                    [](const fs::path&, const std::string& settings) {
                        std::string text = "{";
                        for (int i = 0; i < 40000; ++i) {
                            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) +
                                    "\":" + std::to_string(i);
                        }
                        orvo_test::writeFile(settings, text + "}");
                    },
                    {"check"},
                    0,
                    "{settings}: valid, 40000 warnings",
                    "{settings}:1:2: warning: unknown key \"k0\"; the module ignores it"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// --- The manual page and the completion agree with the tool -------------------------------

// The commands of the tool's help, and for each the options its help lists.
std::map<std::string, std::set<std::string>> commandsAndOptions(
    const std::function<std::string(const std::vector<std::string>&)>& help) {
    // A command with no options of its own still has an entry, with an empty set.
    std::map<std::string, std::set<std::string>> found;
    std::istringstream lines(help({"--help"}));
    bool inCommands = false;
    // Command names are taken from the lines between "Commands:" and the next blank line, each
    // running from column 2 to the next space.
    for (std::string line; std::getline(lines, line);) {
        if (line == "Commands:") {
            inCommands = true;
        } else if (line.empty()) {
            inCommands = false;
        } else if (inCommands) {
            found[line.substr(2, line.find(' ', 2) - 2)];
        }
    }
    // An option line: two spaces, perhaps a short option and a comma, then the long option, which
    // is captured.
    const std::regex option(R"(^  (?:-\w, )?\s*(--[\w-]+))");
    for (auto& [command, options] : found) {
        // Each command's own help, which lists the global options too.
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

TEST_F(RtdCtlTest, TheManualPageNamesEveryCommandAndOptionOfTheTool) {
    const auto tool = commandsAndOptions(
        [this](const std::vector<std::string>& arguments) { return rtdctl(arguments).out; });
    // The tool's help lists ten commands.
    ASSERT_EQ(tool.size(), 10u);
    const std::string page = orvo_test::readFile((kSource / "man/orvo-rtdctl.1").string());
    // The manual page's source writes each hyphen as \-.
    const auto escaped = [](const std::string& text) { return replaceAll(text, "-", "\\-"); };
    std::set<std::string> every;
    for (const auto& [command, options] : tool) {
        SCOPED_TRACE(command);
        // Each command has a bold .TP entry in COMMANDS and a .B line in SYNOPSIS.
        EXPECT_NE(page.find(".TP\n\\fB" + command + "\\fR"), std::string::npos) << "COMMANDS entry";
        EXPECT_NE(page.find(".B " + command + "\n"), std::string::npos) << "SYNOPSIS line";
        for (const std::string& option : options) {
            EXPECT_NE(page.find(escaped(option)), std::string::npos) << option;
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

TEST_P(RtdCtlCompletionTest, CompletesFilesFoldersCommandsOptionsAndServerPids) {
    fs::create_directories(work / "sub");
    orvo_test::writeFile(work / "my settings.json", "{}");
    const int server = serve(other.path(), 4001);
    // Waits until status --all for the suite lists exactly this server.
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        return json::parse(all({"--json"}).out, nullptr, false).size() == 1;
    })) << all().out;

    const std::string tool = ORVO_RTDCTL;
    const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    // The tool's global options, in sorted order; the expected words are sorted again below in any
    // case.
    const std::vector<std::string> toolOptions = {
        "--help",           "--json", "--library", "--quiet", "--user", "--verbose", "--version",
        "--working-folder", "-C",     "-V",        "-h",      "-q",     "-v"};
    const auto startOptions = with(toolOptions, {"--force", "--no-wait", "--wait"});
    const auto logOptions = with(toolOptions, {"--follow", "--level", "--lines", "--server",
                                               "--since", "--until", "-f", "-n"});
    struct Case {
        std::string line;
        std::vector<std::string> words;
        bool filenames;  // asked for file name treatment
    };
    // Values that are free text, such as a --wait count, request's JSON or -n's count, get nothing
    // offered. --pid offers the pids of this suite's running servers, found through the library
    // given. Only the file and folder offers ask for file name treatment.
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
        {tool + " log -n ", {}, false},
        {tool + " log --s", {"--server", "--since"}, false},
        {tool + " --library " + library + " stop --pid ", {std::to_string(server)}, false},
        {tool + " --library=" + library + " stop --pid ", {std::to_string(server)}, false},
    };
    // The completion script from the source tree.
    const std::string script = (kSource / "completions/orvo-rtdctl").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto offered =
            orvo_test::completeLine(script, "_orvo_rtdctl", c.line, GetParam(), childOptions());
        auto expected = c.words;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offered.words, expected);
        EXPECT_EQ(offered.filenames, c.filenames);
    }
}

INSTANTIATE_TEST_SUITE_P(Bash, RtdCtlCompletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The two runs are named after the bash they use.
                             return info.param ? "WithBashCompletion" : "PlainBash";
                         });

}  // namespace
