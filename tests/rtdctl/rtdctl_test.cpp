// orvo-rtdctl as an administrator runs it, against the module's test variant and the server
// stand-in: each command's output and exit status, settings files checked line by line.
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <regex>

namespace {

namespace fs = boost::filesystem;
using orvo_test::ProcessResult;

const std::string kServer = ORVO_RTD_SERVER_STANDIN;

// A pattern that matches `text` and nothing else.
std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

class RtdCtlTest : public orvo_test::ModuleTest {
protected:
    void SetUp() override { writeSettings(R"({"logLevel":"info"})"); }
    void TearDown() override { orvo_test::endProcesses({}, work.path()); }

    ProcessResult rtdctl(const std::vector<std::string>& arguments,
                         const orvo_test::Environment& env = {}) {
        std::vector<std::string> argv = {ORVO_RTDCTL, "--library", ORVO_RTD_LIBRARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, env);
    }

    std::string folderLine() const {
        return "working folder: " + fs::canonical(work.path()).string() + "\n";
    }
    std::string notRunning() const { return "RTD server: not running\n" + folderLine(); }
    // The status lines of a running server, as a pattern.
    std::string running() const {
        return R"(RTD server: running \(pid \d+\), listening on 127\.0\.0\.1:1234\n)" +
               literal(folderLine());
    }
};

// One administrator's session, step by step: the patterns of each step's standard output and
// standard error, and its exit status.
TEST_F(RtdCtlTest, StatusStartAndStopAsTheServerComesAndGoes) {
    struct Step {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int exitCode;
    };
    const std::string notStarted = literal("orvo-rtdctl: RTD client not started.\n");
    const std::vector<Step> steps = {
        {{"status"}, literal(notRunning()), "", 3},
        {{"--json", "status"},
         literal(R"({"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null})"
                 "\n"),
         "",
         3},
        {{"stop"}, "", notStarted, 1},
        {{"start", "--wait", "10"}, literal("RTD server started\n") + running(), "", 0},
        {{"status"}, running(), "", 0},
        {{"start"}, "", literal("orvo-rtdctl: " + kServer + "is started (pid=") + R"(\d+\)\n)", 1},
        {{"stop", "--wait", "10"}, literal("RTD server stopped\n" + notRunning()), "", 0},
        {{"status"}, literal(notRunning()), "", 3},
        {{"stop"}, "", notStarted, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.arguments.front() + " " + step.arguments.back());
        const auto result = rtdctl(step.arguments);
        EXPECT_TRUE(std::regex_match(result.out, std::regex(step.out))) << result.out;
        EXPECT_TRUE(std::regex_match(result.err, std::regex(step.err))) << result.err;
        EXPECT_EQ(result.exitCode, step.exitCode) << result.out << result.err;
    }
}

TEST_F(RtdCtlTest, StartWaitsForTheServerToPublishItsStatus) {
    struct Case {
        const char* delayMs;
        const char* wait;
        bool comesUp;
    };
    for (const Case& c : {Case{"500", "10", true}, Case{"5000", "0.3", false}}) {
        SCOPED_TRACE(c.delayMs);
        const auto result =
            rtdctl({"start", "--wait", c.wait}, {{"ORVO_RTD_SERVER_DELAY_MS", c.delayMs}});
        EXPECT_TRUE(std::regex_match(result.out,
                                     std::regex(literal("RTD server started\n") +
                                                (c.comesUp ? running() : literal(notRunning())))))
            << result.out;
        EXPECT_EQ(result.exitCode, c.comesUp ? 0 : 3);
        orvo_test::endProcesses({}, work.path());
    }
}

TEST_F(RtdCtlTest, StandardOutputHoldsOnlyTheToolsLines) {
    // The module logs at info: its records go nowhere, or to standard error with --verbose.
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        const auto result = verbose ? rtdctl({"-v", "status"}) : rtdctl({"status"});
        EXPECT_EQ(result.out, notRunning());
        EXPECT_EQ(result.err.find(" INFO  [") != std::string::npos, verbose) << result.err;
        EXPECT_EQ(result.err.find("OrvoRTDPlugin::~OrvoRTDPlugin()\n") != std::string::npos,
                  verbose);
    }
}

TEST_F(RtdCtlTest, SettingsVersionAndRequests) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"settings"},
         "settings file: " + settingsFile +
             "\nRTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: 3000\nlistenHost: "
             "localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n",
         "",
         0},
        {{"version"}, "libOrvoRTD 0.0.1 (" ORVO_RTD_LIBRARY ")\norvo-rtdctl 0.0.1\n", "", 0},
        {{"--version"}, "orvo-rtdctl 0.0.1\n", "", 0},
        {{"request", R"({"method":"nope","args":null})"},
         R"({"data":null,"error":["Unknown input JSON method: nope"]})"
         "\n",
         "",
         0},
        {{"--json", "version"},
         R"({"data":"0.0.1","error":null})"
         "\n",
         "",
         0},
        {{"restart"},
         "",
         "orvo-rtdctl: Unknown command: restart\nTry 'orvo-rtdctl --help' for more information.\n",
         2},
        {{"start", "--wait", "-1"},
         "",
         "orvo-rtdctl: --wait takes a number of seconds, 0 or more\n",
         2},
        {{"--library", "/nonexistent/libOrvoRTD.so", "status"}, "", "orvo-rtdctl: cannot load", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto result = rtdctl(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(result.exitCode, c.exitCode);
    }

    writeSettings(R"({"listenPort":"1234"})");
    const auto result = rtdctl({"settings"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "orvo-rtdctl: Failed get settings. (check the file with: orvo-rtdctl check)\n");
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(RtdCtlTest, CheckReportsWhatTheModuleWouldMakeOfAFile) {
    const std::string defaults =
        "the module runs with:\nRTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: "
        "3000\nlistenHost: localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: made by `make` instead
        std::string report;                  // after "<file>: "
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"defaults", R"({"logLevel":"info"})", "valid\n" + defaults, 0},
        {"not JSON", "{\n  \"listenPort\": 1234,\n  oops\n}",
         "invalid\nerror: not JSON: line 3, column 3: syntax error while parsing object key - "
         "invalid literal; last read: '1234,<U+000A>  o'; expected string literal\n",
         1},
        {"wrong types", R"({"listenPort":"1234","RTDserverHost":5,"useJSONtoRTD":1})",
         "invalid\nerror: RTDserverHost: expected a string, found a number\nerror: listenPort: "
         "expected a number or a boolean, found a string\nerror: useJSONtoRTD: expected a "
         "boolean, found a number\n",
         1},
        {"a directory", std::nullopt, "invalid\nerror: a directory, not a settings file\n", 1},
        {"a FIFO", std::nullopt,
         "invalid\nerror: not a regular file (a FIFO, socket or device): the module cannot read "
         "it\n",
         1},
        {"unreadable", std::nullopt, "invalid\nerror: cannot be read: Permission denied\n", 1},
        {"mistakes",
         R"({"logLevel":"Debug","listenPort":65536,"RTDserverPort":true,"ReadTime_ms":2.9,)"
         R"("listenport":80,"colour":"red"})",
         "valid, 6 warnings\n"
         "warning: RTDserverPort: true is a boolean and is read as 1\n"
         "warning: ReadTime_ms: 2.9 is read as 2\n"
         "warning: unknown key \"colour\"; the module ignores it\n"
         "warning: listenPort: 65536 is out of range and is read as 0\n"
         "warning: unknown key \"listenport\"; did you mean \"listenPort\"?\n"
         "warning: logLevel: \"Debug\" is no level name and is read as \"none\"\n"
         "the module runs with:\nRTDserverHost: localhost\nRTDserverPort: 1\nReadTime_ms: 2\n"
         "listenHost: localhost\nlistenPort: 0\nlogLevel: none\nuseJSONtoRTD: false\n",
         0},
        {"out of range reals", R"({"listenPort":-1.5,"ReadTime_ms":1e300,"RTDserverPort":80.0})",
         "valid, 2 warnings\n"
         "warning: ReadTime_ms: 1e+300 is out of range and is read as 0\n"
         "warning: listenPort: -1.5 is out of range and is read as 65535\n"
         "the module runs with:\nRTDserverHost: localhost\nRTDserverPort: 80\nReadTime_ms: 0\n"
         "listenHost: localhost\nlistenPort: 65535\nlogLevel: info\nuseJSONtoRTD: false\n",
         0},
        {"empty", "",
         "valid, 1 warning\nwarning: the file is empty: the module runs with the "
         "defaults\n" +
             defaults,
         0},
        {"an array", "[1]",
         "valid, 1 warning\nwarning: the file holds an array, not an object: "
         "the module runs with the defaults\n" +
             defaults,
         0},
        {"missing", std::nullopt,
         "valid, 1 warning\nwarning: there is no settings file: the "
         "module writes one with the defaults on its first request\n" +
             defaults,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = work / (std::string(c.name) + ".json");
        if (c.content) {
            orvo_test::writeFile(file, *c.content);
        } else if (c.name == std::string("a directory")) {
            fs::create_directories(file);
        } else if (c.name == std::string("a FIFO")) {
            ::mkfifo(file.c_str(), 0644);
        } else if (c.name == std::string("unreadable")) {
            orvo_test::writeFile(file, "{}");
            ::chmod(file.c_str(), 0);
        }
        orvo_test::ProcessOptions options = childOptions();
        options.argv = {ORVO_RTDCTL, "check", file};
        if (c.name == std::string("unreadable")) {
            // Root reads any file: ask as an unprivileged user.
            const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
            options.argv.insert(options.argv.begin(), {"/usr/bin/setpriv", "--reuid=" + nobody,
                                                       "--regid=" + nobody, "--clear-groups"});
        }
        const auto result = orvo_test::runProcess(options);
        EXPECT_EQ(result.out, file + ": " + c.report);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_FALSE(fs::exists(work / "missing.json")) << "check writes nothing";
    }

    // Without a file: the one the module reads, found through HOME.
    const auto result = rtdctl({"check"});
    EXPECT_EQ(result.out, settingsFile + ": valid\n" + defaults);
    EXPECT_EQ(rtdctl({"check", "a", "b"}).exitCode, 2);
}

}  // namespace
