// The commands that act on a server or read the settings, beyond the state table: start waits
// for the server, stop names what it refuses, settings shows what the module would load and the
// commands that only look change nothing.
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>

namespace rtdctl_test {
namespace {

TEST_F(RtdCtlTest, StartWaitsForTheServerToPublishItsStatus) {
    // Each case starts a server whose start-up is delayed through ORVO_RTD_SERVER_DELAY_MS and
    // checks how start reports it. A 500 ms delay fits within the waits of the first three cases.
    // A 5000 ms delay outlasts a wait of 0.3 s or 0 s, so start exits with 7. With --no-wait,
    // start returns at once and prints no running line.
    struct Case {
        const char* delayMs;
        std::vector<std::string> wait;
        std::string out;
        std::string err;
        int exitCode;
    };
    // The expected output and error are regular expressions, so parentheses and dots are escaped
    // and each pid is matched by \d+.
    const std::string started = R"(RTD server started \(pid \d+\)\n)";
    const std::string running =
        R"(RTD server: running \(pid \d+\), listening on 127\.0\.0\.1:1234\n)";
    // literal turns the folder line into a pattern that matches it character for character, so the
    // path in it needs no escaping.
    const std::string folder = literal(folderLine(work.path()));
    // The late message is only a prefix. Each late case appends its own wait as printed, such as
    // "within 0\.3 s", with the dot escaped for the pattern.
    const std::string late =
        R"(orvo-rtdctl: the RTD server started \(pid \d+\) but it has not published its status )";
    for (const Case& c : {
             Case{"500", {"--wait", "10"}, started + running + folder, "", 0},
             Case{"500", {"--wait"}, started + running + folder, "", 0},  // 10 s without a value
             Case{"500", {}, started + running + folder, "", 0},          // and without --wait
             Case{"5000", {"--wait", "0.3"}, "", late + "within 0\\.3 s\n", 7},
             Case{"5000", {"--wait", "0"}, "", late + "within 0 s\n", 7},
             Case{"5000", {"--no-wait"}, started + folder, "", 0},
         }) {
        // Labels a case by its first and last wait argument, or "(none)". A single argument
        // appears twice, as in "--wait --wait".
        SCOPED_TRACE(c.wait.empty() ? "(none)" : c.wait.front() + " " + c.wait.back());
        std::vector<std::string> arguments = {"start"};
        arguments.insert(arguments.end(), c.wait.begin(), c.wait.end());
        // The delay reaches the server through the environment given to rtdctl, so each case can
        // set its own.
        const auto result = rtdctl(arguments, {{"ORVO_RTD_SERVER_DELAY_MS", c.delayMs}});
        EXPECT_TRUE(matches(result.out, c.out)) << result.out;
        EXPECT_TRUE(matches(result.err, c.err)) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode);
        // A server that is late is left running: it may still publish.
        EXPECT_EQ(serversIn(work.path()).size(), 1u);
        // Ending the folder's servers here lets the next case start afresh. Otherwise the count of
        // one server would fail from the second case on.
        orvo_test::endProcesses({}, work.path());
    }
    // Both options together are a usage error: exit 2 and a pointer to the command's help, checked
    // without starting anything.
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
        // The library named by --library has no server program beside it. Both start and restart
        // must then fail with exit 5 and name the missing program and the folder it belongs in.
        const auto result = run({ORVO_RTDCTL, "--library", ORVO_RTD_NO_SERVER_LIBRARY, action});
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_TRUE(matches(
            result.err,
            "orvo-rtdctl: cannot start the RTD server: no server program /.*/OrvoRTDServer: the "
            "editor suite installs it beside the module, in /.*/OrvoModules\n"))
            << result.err;
        // A failed start must not leave behind the file that would collect the server's output.
        EXPECT_FALSE(fs::exists(work / "OrvoRTDServer.out"));
    }
}

// --- Refusals name the pid and the reason -------------------------------------------------

TEST_F(RtdCtlTest, StopRefusalsNameThePidAndTheReason) {
    // A sleeping process stands in for a process that is not the server. Its pid must be refused
    // because of the program it runs.
    orvo_test::ProcessOptions sleeper;
    sleeper.argv = {"/bin/sleep", "60"};
    const int sleep = orvo_test::spawnProcess(sleeper);
    const std::string sleepPid = std::to_string(sleep);
    boost::system::error_code error;
    // Waits until /proc reports sleep as the process's program, since the expected refusal names
    // that program.
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        return fs::read_symlink("/proc/" + sleepPid + "/exe", error).filename() == "sleep";
    }));
    // The resolved path of the program, which may differ from /bin/sleep, is what the refusal
    // prints.
    const std::string sleepProgram = fs::read_symlink("/proc/" + sleepPid + "/exe").string();
    // A second sleeper is killed and reaped, so its pid names no process when stop is given it.
    const int ended = orvo_test::spawnProcess(sleeper);
    ::kill(ended, SIGKILL);
    ::waitpid(ended, nullptr, 0);

    // kServer is the program that stop accepts. Any other program is refused with both names
    // shown.
    const std::string notTheServer = "orvo-rtdctl: not stopping pid " + sleepPid +
                                     ": its program is " + sleepProgram + ", not " + kServer + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string err;
        int exitCode;
    };
    // Refusals exit with 1; a pid the caller cannot inspect exits with 4. The last case runs as
    // the unprivileged user against root's sleeper, so reading its program is denied.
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
    // Every case refused, so the sleeper must still be alive: no signal reached it.
    EXPECT_TRUE(orvo_test::alive(sleep));
    orvo_test::endProcesses({sleep}, work.path());
}

// --- settings: what the module would load, without loading it ---------------------------

// `settings` in each outcome of the module's load, as text and as one JSON document. "{file}"
// stands for the settings file, "{home}" for HOME.
TEST_F(RtdCtlTest, SettingsShowsWhatTheModuleWouldLoad) {
    // Each case prepares the settings folder with make and may run the command as the unprivileged
    // user. It gives the expected text output, error and exit code, and the rest of the JSON
    // document.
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
    // Starts from all four optional keys set to null and overlays what the case supplies. A case
    // names only the keys that differ.
    const auto none = [](json more) {
        json document = {{"writes_default_file", nullptr},
                         {"warning", nullptr},
                         {"changed", nullptr},
                         {"error", nullptr}};
        document.update(more);
        return document;
    };
    // Both messages keep the {file} and {home} placeholders; fill resolves them per run.
    const std::string ignored =
        "the RTD module ignores {file} and runs with the defaults: "
        "{home}/.Orvo/editor belongs to user nobody";
    const std::string cannotCreate =
        "{file}: error: there is no settings file and the module cannot create its folder "
        "{home}/.Orvo/editor: cannot write in {home} (Permission denied)";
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
             // An empty editor folder is created by the test's own user. The unprivileged user
             // running settings can read it but cannot create the file in it.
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
             // listenPort 4000 is written, but the folder is handed to the unprivileged user.
             // Since the expected values still show 1234, the module ignores the file and uses the
             // defaults.
             writeSettings(R"({"listenPort":4000})");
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
    // Replaces the placeholders with the settings file's path and HOME's path.
    const auto fill = [this](const std::string& text) {
        return replaceAll(replaceAll(text, "{file}", settingsFile), "{home}", home.path());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is run twice, as text and with --json, from the same prepared state.
        c.make();
        const auto text = run(c.asNobody ? asNobody(command({"settings"})) : command({"settings"}));
        EXPECT_EQ(text.out, fill(c.out));
        EXPECT_EQ(text.err, fill(c.err));
        EXPECT_EQ(text.exitCode, c.exitCode);
        const auto document = run(c.asNobody ? asNobody(command({"--json", "settings"}))
                                             : command({"--json", "settings"}));
        // In JSON form even a failure writes nothing to the error stream; the error is carried in
        // the document, and the exit code matches the text form.
        EXPECT_EQ(document.err, "");
        EXPECT_EQ(document.exitCode, c.exitCode);
        // The expected document is dumped, filled and parsed back, so the placeholders inside its
        // strings are resolved too.
        json expected = json::parse(fill(c.document.dump()));
        expected["file"] = settingsFile;
        // Values appear only when the command succeeds; on failure the document holds null for
        // them.
        expected["values"] = c.exitCode == 0 ? json::parse(R"({"RTDserverHost":"localhost",
            "RTDserverPort":50251,"ReadTime_ms":3000,"listenHost":"localhost","listenPort":1234,
            "logLevel":"info","useJSONtoRTD":false})")
                                             : json(nullptr);
        // Parsing without exceptions yields a discarded value for output that is not JSON. The
        // comparison then fails and prints the output instead of aborting.
        EXPECT_EQ(json::parse(document.out, nullptr, false), expected) << document.out;
        // Resets the folder and writes the baseline file, so each case starts from the same state.
        fs::remove_all(home / ".Orvo");
        writeSettings(R"({"logLevel":"info"})");
    }
}

// settings set and unset: the file as the module writes it, replaced whole (never rewritten in
// place), and not at all for a value the check rejects. "{file}" stands for the settings file.
TEST_F(RtdCtlTest, SettingsSetAndUnsetReplaceTheFileAsTheModuleWritesIt) {
    // Each case gives the file before the command, the arguments after "settings", the expected
    // first line of output, an error pattern and exit code, and the file after it.
    struct Case {
        const char* name;
        std::optional<std::string> before;  // none: no file
        std::vector<std::string> arguments;
        std::string out;  // its first line
        std::string err;
        int exitCode;
        std::optional<std::string> after;  // none: as before
    };
    const std::string defaults =
        R"({"RTDserverHost":"localhost","RTDserverPort":50251,"ReadTime_ms":3000,)"
        R"("listenHost":"0.0.0.0","listenPort":1234,"logLevel":"info","useJSONtoRTD":false})";
    // Rejected values exit with 1, usage errors with 2. For 99999 the module would read 99999 −
    // 65536 = 34463, so the check refuses the new file rather than narrowing it.
    const std::vector<Case> cases = {
        {"a number",
         R"({"logLevel":"info"})",
         {"set", "listenPort", "1240"},
         "listenPort: (not set) → 1240",
         "",
         0,
         R"({"listenPort":1240,"logLevel":"info"})"},
        // The module's default file, with the one value.
        {"no file",
         std::nullopt,
         {"set", "listenHost", "0.0.0.0"},
         "listenHost: localhost → 0.0.0.0",
         "",
         0,
         defaults},
        {"unset keeps the unknown keys",
         R"({"colour":1,"logLevel":"debug"})",
         {"unset", "logLevel"},
         "logLevel: debug → (not set)",
         "",
         0,
         R"({"colour":1})"},
        {"a port the module would narrow",
         R"({"logLevel":"info"})",
         {"set", "listenPort", "99999"},
         "",
         "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found 99999, "
         "which is read as 34463\n{any}orvo-rtdctl: not changing {file}: the check rejects the "
         "new file: listenPort: expected a number from 0 to 65535, found 99999, which is read "
         "as 34463\n",
         1,
         std::nullopt},
        {"a level the module does not know",
         R"({"logLevel":"info"})",
         {"set", "logLevel", "warn"},
         "",
         "{any}the check rejects the new file: {any}",
         1,
         std::nullopt},
        {"a file that is no JSON",
         "{",
         {"set", "listenPort", "1240"},
         "",
         "orvo-rtdctl: not changing {file}: it is not valid JSON; run 'orvo-rtdctl check' for "
         "details\n",
         1,
         std::nullopt},
        {"an unknown key",
         R"({"logLevel":"info"})",
         {"set", "listenprot", "1"},
         "",
         "orvo-rtdctl: unknown setting 'listenprot'; did you mean 'listenPort'?\n{any}",
         2,
         std::nullopt},
        {"a value too many",
         R"({"logLevel":"info"})",
         {"unset", "listenPort", "1"},
         "",
         "orvo-rtdctl: settings unset takes KEY\n{any}",
         2,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty HOME, with only its own "before" file.
        fs::remove_all(home / ".Orvo");
        if (c.before) {
            writeSettings(*c.before);
            ::chmod(settingsFile.c_str(), 0600);
        }
        // Held open: a file replaced by a rename keeps its old bytes under this descriptor.
        const int old = ::open(settingsFile.c_str(), O_RDONLY);
        std::vector<std::string> arguments = {"settings"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto result = rtdctl(arguments);
        // Escapes the whole expected text, then swaps the escaped {file} for the escaped path and
        // the escaped {any} for a pattern matching any text, newlines included.
        const auto pattern = [this](const std::string& text) {
            return replaceAll(replaceAll(literal(text), literal("{file}"), literal(settingsFile)),
                              literal("{any}"), R"([\s\S]*)");
        };
        // Only the first line of output is compared; a case's empty out expects nothing before the
        // first newline.
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.out);
        EXPECT_TRUE(matches(result.err, pattern(c.err))) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode);
        // The file must hold the new content, or stay byte for byte as it was. When a case has
        // neither, the count below requires that no file exists.
        if (c.before || c.after) {
            EXPECT_EQ(orvo_test::readFile(settingsFile), c.after ? *c.after : *c.before);
        }
        if (old >= 0) {
            char bytes[256] = {};
            // Through the descriptor opened before the command, the file still reads as it was. So
            // a change came by replacing the file, not by writing into it; up to 255 bytes are
            // compared.
            EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(::pread(old, bytes, 255, 0))),
                      *c.before);
            // The replacement must keep the 0600 mode that was set before the command.
            struct stat info {};
            ::stat(settingsFile.c_str(), &info);
            EXPECT_EQ(info.st_mode & 0777, 0600u);  // its permissions kept
            ::close(old);
        }
        // Nothing left beside it.
        EXPECT_EQ(
            std::distance(fs::directory_iterator(home / ".Orvo/editor"), fs::directory_iterator()),
            c.before || c.after ? 1 : 0);
    }
    // A link in the file's place is neither followed nor replaced.
    fs::remove_all(home / ".Orvo");
    // The settings file's place is taken by a link to a file outside HOME. The set must fail with
    // 1, leave the target's "{}" as it was and leave the link a link.
    fs::create_directories(home / ".Orvo/editor");
    const std::string target = work / "elsewhere.json";
    orvo_test::writeFile(target, "{}");
    fs::create_symlink(target, settingsFile);
    const auto linked = rtdctl({"settings", "set", "listenPort", "1240"});
    EXPECT_EQ(linked.exitCode, 1) << linked.err;
    EXPECT_EQ(orvo_test::readFile(target), "{}");
    EXPECT_TRUE(fs::is_symlink(settingsFile));
    // Restores the baseline settings file for the tests that follow.
    fs::remove_all(home / ".Orvo");
    writeSettings(R"({"logLevel":"info"})");
}

// Every file and folder under `root`, links not followed, with its size, modes and times: what
// a command that only looks may not change.
std::string listing(const fs::path& root) {
    // Each entry is written as a line of its path, mode, owner, size, and modification and
    // status-change times in nanoseconds. A change of contents, mode, owner or times changes the
    // text.
    std::ostringstream text;
    const auto line = [&text](const fs::path& path) {
        struct stat entry {};
        // lstat describes a link itself, not its target. A path that cannot be read is recorded as
        // missing rather than stopping the listing.
        if (::lstat(path.c_str(), &entry) != 0) {
            text << path.string() << " missing\n";
            return;
        }
        text << path.string() << " " << entry.st_mode << " " << entry.st_uid << " " << entry.st_size
             << " " << entry.st_mtim.tv_sec << "." << entry.st_mtim.tv_nsec << " "
             << entry.st_ctim.tv_sec << "." << entry.st_ctim.tv_nsec << "\n";
    };
    line(root);
    boost::system::error_code error;
    // Only a root that is itself a folder, not a link to one, is descended.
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
    // Reads both tables from /proc/sysvipc and keeps the lines whose key is one of the given keys.
    std::string text;
    for (const char* kind : {"shm", "sem"}) {
        std::istringstream lines(orvo_test::readFile(std::string("/proc/sysvipc/") + kind));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            // shm: key shmid perms size cpid lpid nattch uid ...; sem: key semid perms nsems uid
            std::istringstream fields(line);
            long long key = 0;
            std::string id, perms, size, creator, last, attached, uid;
            // For a semaphore, the fourth field is its count of semaphores and lands in size. Only
            // shared memory has the creator, last process and attach count that follow.
            fields >> key >> id >> perms >> size;
            if (std::string(kind) == "shm") {
                fields >> creator >> last >> attached;
            }
            fields >> uid;
            if (keys.count(static_cast<key_t>(key)) != 0) {
                // The last process is read but left out, as are the times after the owner, which
                // are never read. For semaphores, creator and attached stay empty.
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
    // The key file of the status segment, in the working folder.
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
             // Starts the server once. The states after it keep it running, and later states
             // change the file under it.
             const auto started = rtdctl({"start", "--wait", "10"});
             ASSERT_EQ(started.exitCode, 0) << started.err;
             // The keys are taken while both key files still exist. Neither may be -1, or the
             // objects could not be compared.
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
    // A snapshot of the working folder, HOME, the temporary folder, the shared /tmp/.Orvo and the
    // recorded IPC objects. Before a server runs there are no keys and the IPC part is empty.
    const auto look = [&] {
        return listing(work.path()) + listing(home.path()) + listing(tmp.path()) +
               listing("/tmp/.Orvo") + ipcListing(keys);
    };
    for (const State& state : states) {
        state.make();
        for (const auto& arguments : commands) {
            std::string trace = state.name + std::string(":");
            for (const std::string& argument : arguments) {
                trace += " " + argument;
            }
            SCOPED_TRACE(trace);
            const std::string before = look();
            const auto result = rtdctl(arguments);
            // Exit 2 means the arguments were refused. A command that fails that way changes
            // nothing trivially, so it must not count as a pass.
            EXPECT_NE(result.exitCode, 2) << result.err;
            // The whole snapshot must match the one taken just before the command.
            EXPECT_EQ(look(), before);
        }
    }
    // The segment must still exist at the end, so the comparisons covered a real server's objects.
    EXPECT_NE(ipcListing(keys).find("shm "), std::string::npos) << "the server's segment";
    // Ends the server started in the running state.
    orvo_test::endProcesses({}, work.path());
}

}  // namespace
}  // namespace rtdctl_test
