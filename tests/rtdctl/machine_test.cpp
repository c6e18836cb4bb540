// What the tool reads of the machine: the server's output file and how it is stopped, other
// users and their folders, folders however they are named, every server on the machine, and
// what status tells of the folder's server.
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/report/record_report.h"
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace rtdctl_test {
namespace {

using Orvo::RTD::UniqueFd;

// --- The server's streams, and how it is stopped -------------------------------------------

// A server the tool starts gets /dev/null as input and OrvoRTDServer.out for its output and
// errors, never the tool's own streams: `$(orvo-rtdctl start)` returns once the start is
// decided, even with a server that keeps the streams it was given. The file is used only when it
// is this user's own regular file, and is rolled at a start that finds it past 1,000,000 bytes.
TEST_F(RtdCtlTest, TheServerWritesToItsOwnFileNeverToTheToolsStreams) {
    const std::string output = fs::canonical(work.path()).string() + "/OrvoRTDServer.out";
    const std::string rolled = work / "OrvoRTDServer.1.out";
    const std::string started = work / "started.json";
    const std::string big(1000001, 'x');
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
    std::vector<std::string> shell = {"/bin/sh", "-c", "out=$(\"$@\" 2>&1); printf %s \"$out\"",
                                      "sh"};
    const auto tool = command({"start"});
    shell.insert(shell.end(), tool.begin(), tool.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const auto result = run(
            shell, {{"ORVO_RTD_SERVER_KEEP_STREAMS", "1"}, {"ORVO_RTD_SERVER_PROC_FILE", started}},
            30);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(
            matches(result.out, literal(c.err) + R"(RTD server started \(pid \d+\)\n[\s\S]*)"))
            << result.out;
        ASSERT_TRUE(orvo_test::waitUntil([&] { return fs::exists(started); }));
        EXPECT_EQ(json::parse(orvo_test::readFile(started), nullptr, false)["streams"],
                  (json{"/dev/null", c.stream, c.stream}));
        EXPECT_EQ(rtdctl({"stop"}).exitCode, 0);
        if (std::string(c.name) == "a file to be rolled") {
            EXPECT_EQ(orvo_test::readFile(rolled), big);
            EXPECT_EQ(fs::file_size(output), 0u);
        }
        fs::remove(output);
        fs::remove(started);
    }
    // The module's own console lines stay on the tool's side: standard error with -v.
    const auto verbose = rtdctl({"-v", "start"});
    EXPECT_NE(verbose.err.find("program: " + kServer), std::string::npos) << verbose.err;
    EXPECT_EQ(orvo_test::readFile(output), "");
}

// stop sends SIGTERM (or --signal) and gives the server --timeout seconds to end, SIGKILL
// after that; --wait, when sooner, brings the SIGKILL forward.
TEST_F(RtdCtlTest, StopSignalsFirstAndKillsWhatOutlivesTheTimeout) {
    const std::string recorded = work / "signal";
    const orvo_test::Environment records = {{"ORVO_RTD_SERVER_SIGNAL_FILE", recorded}};
    const orvo_test::Environment ignores = {{"ORVO_RTD_SERVER_IGNORE_TERM", "1"},
                                            {"ORVO_RTD_SERVER_SIGNAL_FILE", recorded}};
    struct Case {
        const char* name;
        orvo_test::Environment env;
        std::vector<std::string> stop;
        std::string signal;  // what the server recorded; "" when it was killed
        std::string err;     // "{pid}": the server's
        bool pidfds = true;  // false: the stop runs where a sandbox refuses them
    };
    // How long it was given: --timeout, or what --wait had left after the tool's own reads.
    const std::string killed =
        "orvo-rtdctl: warning: pid {pid} still ran {seconds} s after SIGTERM: killed it "
        "(SIGKILL)\n";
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
        // Its --wait used up before the stop began: it was given nothing, not "-0 s".
        {"--wait 0", ignores, {"stop", "--timeout", "60", "--wait", "0"}, "", killed},
        {"restart", records, {"restart", "--timeout", "0.5"}, std::to_string(SIGTERM), ""},
        // Through kill(2), after the same checks and the server's start time read again.
        {"without pidfds", records, {"stop"}, std::to_string(SIGTERM), "", false},
        {"without pidfds, a server that ignores SIGTERM",
         ignores,
         {"stop", "--timeout", "0.5"},
         "",
         killed,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = rtdctl({"--json", "start"}, c.env);
        ASSERT_EQ(start.exitCode, 0) << start.err;
        const json pid = json::parse(start.out)["pid"];
        std::vector<std::string> arguments = {"--json"};
        arguments.insert(arguments.end(), c.stop.begin(), c.stop.end());
        const auto stop = c.pidfds ? rtdctl(arguments) : withoutPidfds(caseCommand(arguments));
        EXPECT_EQ(stop.exitCode, 0) << stop.err;
        EXPECT_TRUE(
            matches(stop.err, replaceAll(replaceAll(literal(c.err), "\\{pid\\}", pid.dump()),
                                         "\\{seconds\\}", R"((0|0\.[1-5]))")))
            << stop.err;
        const json document = json::parse(stop.out);
        EXPECT_EQ(document["stopped_pids"], json::array({pid}));
        EXPECT_EQ(document["killed_pids"], c.signal.empty() ? json::array({pid}) : json::array());
        EXPECT_EQ(orvo_test::readFile(recorded), c.signal);
        EXPECT_FALSE(orvo_test::alive(pid.get<int>()));
        orvo_test::endProcesses({}, work.path());
        fs::remove(recorded);
    }
}

// --- Root and other users ------------------------------------------------------------------

// As root, --user NAME acts as that user, as a login of theirs would: in a folder of theirs,
// with their groups, HOME, USER and LOGNAME, and the TMPDIR libpam-tmpdir gives them (or none),
// never the caller's. What it runs is copied where that user can reach it: the build folder may
// be closed to them. Each run of the tool has a mount and IPC namespace of its own, with a
// fresh /tmp where the user's login folder is made as each row says: nothing it keys there
// outlives it.
TEST_F(RtdCtlTest, UserActsAsThatUserInTheirFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const auto probe = run({"/usr/bin/unshare", "-m", "-i", "--propagation", "private",
                            "/bin/mount", "-t", "tmpfs", "tmpfs", "/tmp"});
    if (probe.exitCode != 0) {
        GTEST_SKIP() << "no private mount and IPC namespace here: " << probe.err;
    }
    const fs::path suite = ORVO_SHARED_SUITE_FOLDER;
    struct Remove {
        fs::path path;
        ~Remove() { fs::remove_all(path); }
    } removed{suite};
    fs::remove_all(suite);
    fs::create_directories(suite);
    fs::permissions(suite, fs::perms(0755));
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {ORVO_RTDCTL, "orvo-rtdctl"},
             {ORVO_RTD_SHARED_LIBRARY, "libOrvoRTD.so"},
             {kServer, "OrvoRTDServer"}}) {
        orvo_test::copyFile(from, (suite / to).string());
        fs::permissions(suite / to, fs::perms(0755));
    }
    ASSERT_EQ(
        ::chown(work.path().c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser),
        0);
    const std::string id = std::to_string(orvo_test::kUnprivilegedUser);
    // "/tmp/user/UID" as the row makes it: "0700" that user's folder of that mode, "root" one
    // of root's, "" none.
    std::string loginFolder = "0700";
    const auto tool = [&](const std::vector<std::string>& arguments, bool asNobodyToo = false,
                          orvo_test::Environment env = {}) {
        std::vector<std::string> argv = {(suite / "orvo-rtdctl").string(), "--library",
                                         (suite / "libOrvoRTD.so").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (asNobodyToo) {
            argv = asNobody(argv);
        }
        argv.insert(argv.begin(),
                    {"/usr/bin/unshare", "-m", "-i", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 0711 /tmp/user && "
                     "case $2 in 0*) mkdir -m $2 /tmp/user/$1 && chown $1 /tmp/user/$1;; "
                     "root) mkdir -m 0700 /tmp/user/$1;; esac && shift 2 && exec \"$@\"",
                     "sh", id, loginFolder});
        // Root's own temporary folder, which is not the user's.
        env.insert({{"TMPDIR", work.path()}, {"TMP", work.path()}});
        return run(argv, env);
    };
    const passwd* nobody = ::getpwuid(orvo_test::kUnprivilegedUser);
    ASSERT_NE(nobody, nullptr);
    const std::string name = nobody->pw_name;

    // Their settings, from their HOME: the password database's, not the caller's.
    const auto unconfigured = tool({"--user", name, "start"});
    EXPECT_EQ(unconfigured.exitCode, 6) << unconfigured.err;
    EXPECT_NE(unconfigured.err.find(std::string(nobody->pw_dir) + "/.Orvo/editor"),
              std::string::npos)
        << unconfigured.err;

    for (const auto& [folder, temporary] : std::vector<std::pair<std::string, std::string>>{
             {"0700", "/tmp/user/" + id}, {"", ""}, {"0755", ""}, {"root", ""}}) {
        SCOPED_TRACE("/tmp/user/UID: " + folder);
        loginFolder = folder;
        // In the first row the server keeps its status semaphore taken, for root's look to find.
        const bool look = !temporary.empty();
        const auto started = tool({"--user", name, "--json", "start", "--force"}, false,
                                  {{"ORVO_RTD_SERVER_HOLD_LOCKS",
                                    look ? std::optional<std::string>("1") : std::nullopt}});
        ASSERT_EQ(started.exitCode, 0) << started.err;
        const std::string pid = json::parse(started.out)["pid"].dump();
        // Root's look, in the server's namespaces and with a TMPDIR of root's that is not the
        // start's either: it reads the semaphore the user's editor would, which the server holds.
        const auto looked = look ? run({"/usr/bin/nsenter", "-t", pid, "-m", "-i", "--",
                                        (suite / "orvo-rtdctl").string(), "--library",
                                        (suite / "libOrvoRTD.so").string(), "-C", work.path(),
                                        "--json", "status", "-n", "0"},
                                       {{"TMPDIR", other.path()}, {"TMP", other.path()}})
                                 : ProcessResult{};
        const json seen = json::parse(looked.out, nullptr, false);
        EXPECT_TRUE(!look || (seen.is_object() && seen["semaphore"].is_object() &&
                              seen["semaphore"]["case"] == "held"))
            << looked.out << looked.err;
        const std::string status = orvo_test::readFile("/proc/" + pid + "/status");
        EXPECT_NE(status.find("\nUid:\t" + id + "\t" + id + "\t" + id + "\t" + id + "\n"),
                  std::string::npos)
            << status;
        EXPECT_NE(status.find("\nGid:\t" + std::to_string(nobody->pw_gid)), std::string::npos);
        EXPECT_TRUE(matches(status, R"((.|\n)*\nGroups:\t[^\n]*\n(.|\n)*)"));
        EXPECT_FALSE(matches(status, R"((.|\n)*\nGroups:\t(0 |[^\n]* 0 )[^\n]*\n(.|\n)*)"))
            << status;
        std::string environment = orvo_test::readFile("/proc/" + pid + "/environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        for (const std::string& variable :
             {"HOME=" + std::string(nobody->pw_dir), "USER=" + name, "LOGNAME=" + name}) {
            EXPECT_NE(("\n" + environment).find("\n" + variable + "\n"), std::string::npos)
                << variable;
        }
        for (const std::string variable : {"TMPDIR", "TMP"}) {
            const std::size_t at = ("\n" + environment).find("\n" + variable + "=");
            const std::string value =
                at == std::string::npos
                    ? "(unset)"
                    : environment.substr(at + variable.size() + 1,
                                         environment.find('\n', at) - at - variable.size() - 1);
            EXPECT_EQ(value, temporary.empty() ? "(unset)" : temporary) << variable;
        }
        struct stat output {};
        ASSERT_EQ(::stat((work / "OrvoRTDServer.out").c_str(), &output), 0);
        EXPECT_EQ(output.st_uid, orvo_test::kUnprivilegedUser);

        const auto stopped = tool({"--user", name, "stop"});
        EXPECT_EQ(stopped.out, "RTD server stopped (pid " + pid + ")\n" + folderLine(work.path()));
        EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    }

    const auto notRoot = tool({"--user", "root", "status"}, true);
    EXPECT_EQ(notRoot.err, "orvo-rtdctl: only root may act as another user (--user)\n");
    EXPECT_EQ(notRoot.exitCode, 4);
}

// --- A folder is what it is, whatever names it ----------------------------------------------

ProcessResult runArgv(const std::vector<std::string>& argv) {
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
    const FolderCase& c = GetParam();
    const std::string folder = other / "server";
    fs::create_directory(folder);
    const int server = spawnServer({}, folder);
    ASSERT_TRUE(comesToBeSeen(folder));
    const FolderReach reach = c.reach(server, folder);
    if (!IsSkipped() && !HasFatalFailure()) {
        const auto inFolder = [&](const std::string& command) {
            std::vector<std::string> argv = reach.wrapper;
            const auto tool = this->command(reach.folder);
            argv.insert(argv.end(), tool.begin(), tool.end());
            argv.push_back(command);
            orvo_test::ProcessOptions options = childOptions();
            options.argv = argv;
            options.cwd = reach.cwd;
            return orvo_test::runProcess(options);
        };
        const auto status = inFolder("status");
        const std::string pid = std::to_string(server);
        EXPECT_EQ(status.out.substr(0, status.out.find('\n')),
                  replaceAll(c.statusLine, "{pid}", pid))
            << status.out << status.err;
        EXPECT_EQ(status.exitCode, c.statusCode);
        const std::string field =
            replaceAll(c.folderField.empty() ? "{folder}" : c.folderField, "{folder}",
                       fs::canonical(other.path()).string() + "/server");
        EXPECT_NE(status.out.find("     Folder: " + field + "\n"), std::string::npos) << status.out;
        // Its log is read there too, named or not.
        const auto log = inFolder("log");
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
        runArgv({"/bin/rm", "-rf", entry.path().string()});
    }
}

const std::string kSeenLine = "RTD server: running (pid {pid}), listening on 127.0.0.1:1234";

INSTANTIATE_TEST_SUITE_P(
    HardToName, RtdCtlFolderTest,
    ::testing::Values(
        // The folder through a bind mount of it, in a mount namespace of the tool's own.
        FolderCase{"BindMountAlias",
                   [](int, const std::string& folder) {
                       const std::string alias = folder + "-alias";
                       fs::create_directory(alias);
                       const auto probe =
                           runArgv({"/usr/bin/unshare", "-m", "--propagation", "private",
                                    "/bin/mount", "--bind", folder, alias});
                       if (probe.exitCode != 0) {
                           [&probe] { GTEST_SKIP() << "no bind mount here: " << probe.err; }();
                       }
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
                       std::string deep = fs::path(folder).parent_path().string();
                       const std::string name(200, 'd');
                       UniqueFd at = Orvo::RTD::openOwn(deep.c_str(), O_PATH | O_DIRECTORY);
                       while (deep.size() < 4200) {
                           EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0700), 0);
                           at = UniqueFd(
                               ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                           deep += "/" + name;
                       }
                       EXPECT_EQ(::renameat(AT_FDCWD, folder.c_str(), at.get(), "server"), 0);
                       return FolderReach{"/", {}, {"-C", deep + "/server"}};
                   },
                   kSeenLine, 0, "(path too long)"},
        // Deleted with all it held under the running server: the tool works in it all the same.
        FolderCase{"DeletedWorkingFolder",
                   [](int server, const std::string& folder) {
                       fs::remove_all(folder);
                       return FolderReach{"/proc/" + std::to_string(server) + "/cwd", {}, {}};
                   },
                   "RTD server: running (pid {pid}), but the editor cannot see it", 4,
                   "(deleted)"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// --- Every RTD server on the machine ------------------------------------------------------

TEST_F(RtdCtlMachineTest, StatusAllListsEveryServerProcessInPidOrder) {
    const int inWork = serve(work.path(), 4001);
    const int inOther = serve(other.path(), 4002);
    const int blockGone = serve(third.path(), 4003);
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        const json rows = json::parse(all({"--json"}).out, nullptr, false);
        return rows.is_array() && rows.size() == 3 && rows[0]["visible"] == true &&
               rows[1]["visible"] == true && rows[2]["visible"] == true;
    })) << all().out;
    // Without its key file the third folder's block cannot be found: the module cannot see
    // that server.
    fs::remove(third / kSegmentKeyFile);

    std::map<int, std::string> lines = {
        {inWork, "127\\.0\\.0\\.1:4001 +visible +" + literal(fs::canonical(work.path()).string())},
        {inOther,
         "127\\.0\\.0\\.1:4002 +visible +" + literal(fs::canonical(other.path()).string())},
        // Where it listens, from its command line.
        {blockGone,
         "127\\.0\\.0\\.1:4003 +no status +" + literal(fs::canonical(third.path()).string())},
    };
    std::string pattern = "PID +USER +LISTEN +STATUS +WORKING FOLDER\n";
    for (const auto& [pid, rest] : lines) {
        pattern += std::to_string(pid) + " +" + literal(thisUser()) + " +" + rest + "\n";
    }
    const auto listed = all();
    EXPECT_TRUE(matches(listed.out, pattern)) << listed.out;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.exitCode, 4);  // the worst of its rows: one is unseen

    const json rows = json::parse(all({"--json"}).out);
    const auto gone = std::find_if(rows.begin(), rows.end(),
                                   [&](const json& row) { return row["pid"] == blockGone; });
    ASSERT_NE(gone, rows.end());
    json row = *gone;
    EXPECT_TRUE(row["started"].is_string()) << row;
    EXPECT_TRUE(row["uptime_seconds"].is_number()) << row;
    // Started with its address only: every other setting differs from the file's.
    EXPECT_TRUE(row["settings_changed"].is_array() && !row["settings_changed"].empty()) << row;
    for (const char* variable : {"started", "uptime_seconds", "settings_changed"}) {
        row.erase(variable);
    }
    EXPECT_EQ(
        row,
        (json{{"pid", blockGone},
              {"user", thisUser()},
              {"state", "unseen"},
              {"running", true},
              {"visible", false},
              {"stopped", false},
              {"reason", "its folder's status does not name it"},
              {"host", "127.0.0.1"},
              {"port", 4003},
              {"working_folder", fs::canonical(third.path()).string()},
              {"command_line", {suite / "OrvoRTDServer", "--host", "127.0.0.1", "--port", "4003"}},
              {"note", nullptr},
              {"others_hidden", false},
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
    EXPECT_EQ(
        rtdctl({"-C", other.path(), "request", R"({"method":"orvo_rtd_server_info","args":null})"})
            .exitCode,
        0);
    EXPECT_EQ(json::parse(all({"--json"}).out).size(), 2u);

    orvo_test::endProcesses(servers, work.path());
    servers.clear();
    const auto none = all();
    EXPECT_EQ(none.out, "RTD server: none running on this machine (program " +
                            (suite / "OrvoRTDServer") + ")\n");
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_EQ(all({"--json"}).out, "[]\n");
}

// The monitoring check of examples/, run as a plugin host runs it: its exit status is the
// fleet's worst server, in the plugins' words.
TEST_F(RtdCtlMachineTest, TheMonitoringExampleAlertsOnTheWorstServer) {
    const std::string check =
        (fs::path(ORVO_SOURCE_DIR) / "examples/monitoring/check_orvo_rtd").string();
    const auto plugin = [&](const std::string& tool) {
        return run({"/bin/sh", check, "--library", library}, {{"RTDCTL", tool}});
    };
    auto result = plugin(ORVO_RTDCTL);
    EXPECT_EQ(result.out, "RTD WARNING - no RTD server runs on this machine\n");
    EXPECT_EQ(result.exitCode, 1);

    const int server = serve(work.path(), 4031);
    ASSERT_TRUE(orvo_test::waitUntil([&] {
        const json rows = json::parse(all({"--json"}).out, nullptr, false);
        return rows.is_array() && rows.size() == 1 && rows[0]["visible"] == true;
    })) << all().out;
    result = plugin(ORVO_RTDCTL);
    EXPECT_EQ(result.out, "RTD OK - 1 server(s) running, each seen by its editor\n");
    EXPECT_EQ(result.exitCode, 0);

    ASSERT_TRUE(stopBySignal(server));
    result = plugin(ORVO_RTDCTL);
    EXPECT_TRUE(matches(result.out, literal("RTD CRITICAL - 1 of 1 server(s) not healthy (no "
                                            "status, stopped or unknown)\n" +
                                            std::to_string(server)) +
                                        " .* stopped .*\n"))
        << result.out;
    EXPECT_EQ(result.exitCode, 2);
    ::kill(server, SIGCONT);

    result = plugin("/nonexistent/orvo-rtdctl");
    EXPECT_TRUE(matches(result.out, "RTD UNKNOWN - orvo-rtdctl status --all exited 127: .*\n"))
        << result.out;
    EXPECT_EQ(result.exitCode, 3);
}

// --- status: what the machine tells of the folder's server -------------------------------

// Each field on one line: status wraps a long value under its first line.
std::string unwrapped(const std::string& text) {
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
    for (const auto& record : Orvo::RtdCtl::lastRecords(work.path(), 2)) {
        records += record.text;
        recordDocuments.push_back(Orvo::RtdCtl::recordJson(record));
    }
    ASSERT_EQ(recordDocuments.size(), 2u);
    const std::string pid = std::to_string(document.value("pid", 0));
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
    EXPECT_TRUE(matches(unwrapped(text.out), fields + "\n" + literal(records))) << text.out;
    // 80 columns, but for a word that cannot be broken (a long path); the records are as the
    // log holds them.
    std::istringstream fieldLines(text.out.substr(0, text.out.find("\n\n")));
    for (std::string line; std::getline(fieldLines, line);) {
        EXPECT_TRUE(line.size() <= 80 || line.find(' ', 13) == std::string::npos) << line;
    }
    const auto none = rtdctl({"status", "-n", "0"});
    EXPECT_TRUE(matches(unwrapped(none.out), fields)) << none.out;

    EXPECT_EQ(document["state"], "running");
    EXPECT_EQ(document["running"], true);
    EXPECT_EQ(document["visible"], true);
    EXPECT_EQ(document["owner"], thisUser());
    EXPECT_EQ(document["host"], "127.0.0.1");
    EXPECT_EQ(document["port"], 1234);
    EXPECT_EQ(document["working_folder"], folder);
    EXPECT_TRUE(
        matches(document.value("started", ""), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))
        << document["started"];
    EXPECT_GE(document.value("uptime_seconds", -1), 0);
    EXPECT_LT(document.value("uptime_seconds", -1), 60);
    EXPECT_EQ(document["settings_changed"], json::array());
    EXPECT_EQ(document["settings_error"], nullptr);
    EXPECT_EQ(document["why_unseen"], nullptr);
    EXPECT_EQ(document["records"], recordDocuments);
    ASSERT_EQ(document["servers"].size(), 1u);
    const json& server = document["servers"][0];
    EXPECT_EQ(server["pid"], document["pid"]);
    EXPECT_EQ(server["visible"], true);
    EXPECT_EQ(server["started"], document["started"]);
    EXPECT_EQ(server["command_line"], json(commandLine));
    // Without -n, the last five.
    EXPECT_EQ(json::parse(rtdctl({"--json", "status"}).out)["records"].size(), 5u);
}

// OrvoRTDServer.last is read only when it is this user's own file with one name, small, and
// every field of its type and range; anything else is no last start, never an error.
TEST_F(RtdCtlTest, StatusReadsTheLastStartOnlyFromAnOwnWellFormedFile) {
    const fs::path last = work / "OrvoRTDServer.last";
    const std::string valid =
        R"({"exit_status":3,"outcome":"ended","output_start":0,"pid":731,"signal":null,)"
        R"("time":1797105600})";
    const auto with = [](std::string field) {
        return R"({"exit_status":null,"outcome":"published","output_start":0,"pid":731,)" + field +
               "}";
    };
    struct Case {
        const char* name;
        std::string content;
        bool read;
        std::function<void(const fs::path&)> then = nullptr;
    };
    const std::vector<Case> cases = {
        {"well formed", valid, true},
        {"a time of text", with(R"("signal":null,"time":"x")"), false},
        {"a time past any calendar", with(R"("signal":null,"time":1e300)"), false},
        {"a negative time", with(R"("signal":null,"time":-1)"), false},
        {"a pid of a float", R"({"outcome":"published","output_start":0,"pid":1e300,"time":1})",
         false},
        {"a pid past a signed 64 bits",
         R"({"outcome":"published","output_start":0,"pid":18446744073709551615,"time":1})", false},
        {"an exit status of text", with(R"("exit_status":"3","time":1)"), false},
        {"an exit status out of range", with(R"("exit_status":70000,"time":1)"), false},
        {"a signal of a number", with(R"("signal":9,"time":1)"), false},
        {"an outcome the tool never writes", R"({"outcome":"x","output_start":0,"pid":1,"time":1})",
         false},
        {"not an object", "[1,2]", false},
        {"over 4 KiB", valid + std::string(4096, ' '), false},
        {"hard-linked", valid, false,
         [this](const fs::path& file) { fs::create_hard_link(file, other / "linked"); }},
        {"another user's", valid, false,
         [](const fs::path& file) {
             ASSERT_EQ(::chown(file.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("another user's") && ::geteuid() != 0) {
            continue;  // only root can give a file away
        }
        fs::remove(last);
        fs::remove(other / "linked");
        orvo_test::writeFile(last.string(), c.content);
        if (c.then) {
            c.then(last);
        }
        const auto result = rtdctl({"--json", "status"});
        EXPECT_EQ(result.exitCode, 3) << result.err;
        const json document = json::parse(result.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << result.out;
        EXPECT_EQ(document["last_start"].is_null(), !c.read) << document["last_start"];
        const auto text = rtdctl({"status"});
        EXPECT_EQ(text.exitCode, 3) << text.err;
        EXPECT_EQ(text.out.find("Last start") != std::string::npos, c.read) << text.out;
    }

    // A failed start keeps its outcome only in an own file: a linked one is left as it is.
    fs::remove(last);
    orvo_test::writeFile(other / "kept", valid);
    fs::create_hard_link(other / "kept", last);
    serverExitsAtOnce();
    const auto started = rtdctl({"start"}, commandEnv);
    EXPECT_EQ(started.exitCode, 7);
    EXPECT_NE(started.err.find("warning: cannot keep the start's outcome in OrvoRTDServer.last: "
                               "it has other names (2 links)"),
              std::string::npos)
        << started.err;
    EXPECT_EQ(orvo_test::readFile(last.string()), valid);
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
        fs::remove_all(home / ".Orvo");
        if (c.settings) {
            writeSettings(*c.settings);
        }
        const auto text = rtdctl({"status", "-n", "0"});
        EXPECT_EQ(text.exitCode, 0);
        const std::string out = unwrapped(text.out);
        if (c.line.empty()) {
            // No word of the settings (another case's server may share the port meanwhile).
            EXPECT_EQ(out.find("restart to apply"), std::string::npos) << out;
            EXPECT_EQ(out.find("cannot load its settings"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        const json document = json::parse(rtdctl({"--json", "status", "-n", "0"}).out);
        EXPECT_EQ(document["settings_changed"], c.changes);
        EXPECT_EQ(document["settings_error"].is_string(), c.changes.is_null());
    }
}

TEST_F(RtdCtlTest, StatusSaysWhoHoldsTheSemaphoreAndForHowLong) {
    orvo_test::ProcessOptions options = childOptions({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
    options.argv = {kServer, "--host", "127.0.0.1", "--port", "1234"};
    const int server = orvo_test::spawnProcess(options);
    json document;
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
    EXPECT_EQ(document["semaphore"]["waited_ms"], 500);  // a living holder that keeps it
    EXPECT_TRUE(document["semaphore"]["held_seconds"].is_number());

    // Said without -v; the status is read all the same.
    const auto text = rtdctl({"status", "-n", "0"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(matches(unwrapped(text.out),
                        R"((.*\n)+  Semaphore: taken by pid )" + std::to_string(server) + " \\(" +
                            literal(kServer) + ", user " + literal(thisUser()) +
                            R"(\) for \d+s; read without it after waiting 0.5s; it is the RTD )"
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
        unwrapped(text.out).find("    Warning: 127.0.0.1:4011 is also the address of pid " +
                                 std::to_string(sharing) + " (user " + thisUser() + ", folder " +
                                 fs::canonical(other.path()).string() +
                                 "); give each server a port of its own: orvo-rtdctl settings "
                                 "set listenPort N\n"),
        std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find(std::to_string(elsewhere)), std::string::npos) << text.out;
    EXPECT_EQ(json::parse(statusIn(work.path(), {"--json"}).out)["shared_port_with"],
              json::array({sharing}));
    EXPECT_EQ(json::parse(statusIn(other.path(), {"--json"}).out)["shared_port_with"],
              json::array({mine}));
    EXPECT_EQ(json::parse(statusIn(third.path(), {"--json"}).out)["shared_port_with"],
              json::array());
}

TEST_F(RtdCtlMachineTest, StatusAllOfAnOrdinaryUserListsOtherUsersServers) {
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
    EXPECT_TRUE(matches(
        text.out, "PID +USER +LISTEN +STATUS +WORKING FOLDER\n" + std::to_string(server) + " +" +
                      literal(thisUser()) + " +127\\.0\\.0\\.1:4021 +unknown +" +
                      literal("? (another user's: its folder and program cannot be read)\n")))
        << text.out;
    // Not known to be healthy: a monitoring user looks as root (README's sudo line).
    EXPECT_EQ(text.exitCode, 4) << text.err;
    const json rows = json::parse(asNobodyAll({"--json"}).out);
    ASSERT_EQ(rows.size(), 1u) << rows;
    json row = rows[0];
    EXPECT_TRUE(row["started"].is_string()) << row;
    row.erase("started");
    row.erase("uptime_seconds");
    EXPECT_EQ(
        row,
        (json{{"pid", server},
              {"user", thisUser()},
              {"state", "unseen"},
              {"running", true},
              {"visible", false},
              {"stopped", false},
              {"reason", "another user's: its folder and program cannot be read"},
              {"host", "127.0.0.1"},
              {"port", 4021},
              {"working_folder", nullptr},
              {"command_line", {suite / "OrvoRTDServer", "--host", "127.0.0.1", "--port", "4021"}},
              {"note", "another user's: its folder and program cannot be read"},
              {"settings_changed", nullptr},
              {"others_hidden", false},
              {"error", nullptr}}));
}

// A server process runs in the folder, and the editor cannot see it: status says so, and why,
// with exit status 4; not "not running".
TEST_F(RtdCtlMachineTest, StatusShowsAServerTheEditorCannotSeeAndWhy) {
    orvo_test::TempDir nobodys{orvo_test::workBase()};
    const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the folder
        std::string why;
        std::string owner;
        std::string listen;  // from its command line
    };
    const std::vector<Case> cases = {
        {"its key file removed",
         [this] {
             serve(work.path(), 4031, "localhost");
             EXPECT_TRUE(orvo_test::waitUntil([&] {
                 return json::parse(statusIn(work.path(), {"--json"}).out)["visible"] == true;
             }));
             fs::remove(work / kSegmentKeyFile);
             return work.path();
         },
         "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is missing", thisUser(),
         "127.0.0.1:4031"},  // as a server publishes "localhost"
        // Another user's server in a shared folder of root's: root's editor cannot see it.
        {"another user's",
         [&] {
             toolForEveryone();
             fs::permissions(nobodys.path(), fs::perms(01777));
             serve(nobodys.path(), 4032, "127.0.0.1", true);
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
        const std::string first =
            c.owner == thisUser()
                ? "running (pid " + pid + "), but the editor cannot see it"
                : "running as another user, unseen (pid " + pid + ", user " + c.owner + ")";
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
    fs::permissions(shared.path(), fs::perms(01777));
    const std::string folder = fs::canonical(shared.path()).string();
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
        const auto result = run(asNobody({tool, "--library", library, "-C", folder, c.command}),
                                {{"TMPDIR", folder}});
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), c.out) << result.out;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, 4);
    }
    EXPECT_EQ(orvo_test::serversIn(folder, suite / "OrvoRTDServer"), std::vector<int>{pid});

    // A folder the user may not write in: the start names the error and the folder, and
    // launches nothing.
    const std::string closed = fs::canonical(third.path()).string();
    const auto unwritable =
        run(asNobody({tool, "--library", library, "-C", closed, "start"}), {{"TMPDIR", folder}});
    EXPECT_EQ(unwritable.err,
              "orvo-rtdctl: not starting the RTD server: the server cannot make "
              "its key file " +
                  kSegmentKeyFile + " in " + closed + " (Permission denied)\n");
    EXPECT_EQ(unwritable.exitCode, 4);
    EXPECT_TRUE(orvo_test::serversIn(closed, suite / "OrvoRTDServer").empty());
    orvo_test::endProcesses(servers, folder);
    servers.clear();
    orvo_test::removeLeftSegment(folder);
}

}  // namespace
}  // namespace rtdctl_test
