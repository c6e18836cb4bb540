// The log and the settings as a process sees them: set up once, on the first request, at the
// level of the settings file. Every case runs in a fresh child process with its own HOME and
// working directory, since both are per process.
#include "rtd/request/execute_json_request.h"
#include "rtd/request/settings_and_log_setup.h"
#include "rtd/system/descriptors.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <regex>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using orvo_test::lines;
using orvo_test::readFile;
using orvo_test::TempDir;

const std::string kVersion = R"({"method":"orvo_rtd_version","args":null})";
const std::string kParams = R"({"method":"orvo_rtd_read_params","args":null})";
// This request lacks "args", so the parameter check fails and the reply is a request error. The
// tests use it to get one ERROR record.
const std::string kNoArgs = R"({"method":"orvo_rtd_version"})";

// "2026-12-12 20:38:58.123 INFO  [4711] [executeJsonRequest@57] message" => severity,
// function and message; "" fields when the line does not have that layout.
struct LogLine {
    // Fields taken from a log line. All three are empty when the line is not in the log layout.
    std::string severity, function, message;
};
// Severity is the five-character padded field, for example "INFO " with a trailing space, so
// callers compare against padded names. Function is the text before '@' in the second bracket
// pair. Any line that does not match gives empty fields, and callers use that to tell a non-record
// line.
LogLine parse(const std::string& line) {
    // The regex is static, so it is compiled once for all calls.
    static const std::regex layout(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (FATAL|ERROR|WARN |INFO |DEBUG|VERB ) )"
        R"(\[\d+\] \[([^@\]]+)@\d+\] (.*)$)");
    std::smatch m;
    if (!std::regex_match(line, m, layout)) {
        return {};
    }
    return {m[1], m[2], m[3]};
}

class LoggingTest : public orvo_test::ModuleTest {
protected:
    // Runs `body` in a fresh process with this case's HOME and working folder.
    orvo_test::ProcessResult inChild(const std::function<int()>& body) {
        // childOptions gives the child this case's HOME and working folder. Because setup happens
        // once per process, each child starts with nothing set up.
        return orvo_test::runInChild(body, childOptions());
    }

    // Sends the requests in a fresh process; its standard output holds each reply on a line
    // of its own, with the console log around them.
    orvo_test::ProcessResult send(const std::vector<std::string>& requests,
                                  bool unprivileged = false) {
        return inChild([&requests, unprivileged] {
            if (unprivileged) {
                // Privileges are dropped before the first request, so the one-time setup runs as
                // the unprivileged user.
                orvo_test::dropRootPrivileges();
            }
            for (const auto& request : requests) {
                std::string reply;
                const bool ok = executeJsonRequest(request, reply);
                // " [false]" marks a request whose call returned false, next to its reply.
                std::printf("%s%s\n", reply.c_str(), ok ? "" : " [false]");
                // Flushing after each reply keeps reply lines in the same order as the console log
                // records written around them.
                std::fflush(stdout);
            }
            return 0;
        });
    }

    std::vector<LogLine> logFile() {
        std::vector<LogLine> result;
        // A line outside the layout fails the test but is still added as an empty LogLine, so the
        // sizes the callers compare stay right.
        for (const auto& line : lines(readFile(work / "OrvoRTD.log"))) {
            result.push_back(parse(line));
            EXPECT_FALSE(result.back().severity.empty()) << "not in the log layout: " << line;
        }
        return result;
    }
};

TEST_F(LoggingTest, InfoWritesRequestTracesAndTheSettingsReadFromTheSecondRequestOn) {
    const auto result = send({kVersion, kNoArgs});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const auto log = logFile();
    const std::string file = settingsFile;
    // The "Read config file" record comes third, after the first request's exit and before the
    // second request's entry.
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"INFO ", "executeJsonRequest", "[F] executeJsonRequest: " + kVersion},
        {"INFO ", "executeJsonRequest", R"(Exit with result: {"data":"0.0.1","error":null})"},
        {"INFO ", "Orvo::RTD::OrvoRTDSettings::instance", "Read config file " + file},
        {"INFO ", "executeJsonRequest", "[F] executeJsonRequest: " + kNoArgs},
        {"ERROR", "{anonymous}::checkJsonParametersExists",
         R"(Json parameter: 'args' is not exists in json: {"method":"orvo_rtd_version"})"},
        {"INFO ", "executeJsonRequest",
         R"(Exit with result: {"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
    };
    // The size is asserted first so the loop below cannot index past either vector.
    ASSERT_EQ(log.size(), expected.size()) << readFile(work / "OrvoRTD.log");
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].severity, std::get<0>(expected[i]));
        EXPECT_EQ(log[i].function, std::get<1>(expected[i]));
        EXPECT_EQ(log[i].message, std::get<2>(expected[i]));
    }
    // The console gets the same lines, around the replies.
    const auto console = lines(result.out);
    ASSERT_EQ(console.size(), expected.size() + 2);
    EXPECT_EQ(parse(console[0]).message, log[0].message);
    EXPECT_EQ(console[2], R"({"data":"0.0.1","error":null})");
    EXPECT_EQ(parse(console[6]).message, log[5].message);
    EXPECT_EQ(console[7],
              R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})");
}

TEST_F(LoggingTest, LevelsFilterRecords) {
    struct Case {
        std::string level;
        std::vector<std::string> severities;  // of the log lines of one bad request
    };
    // With "warning", only the ERROR record passes. "info" adds the entry and exit, and "verbose"
    // adds two VERB traces from the parameter check.
    const std::vector<Case> cases = {
        {"none", {}},
        {"error", {"ERROR"}},
        {"warning", {"ERROR"}},
        {"info", {"INFO ", "ERROR", "INFO "}},
        {"verbose", {"INFO ", "VERB ", "VERB ", "ERROR", "INFO "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // The file is removed per case, so the counts cover only this child's records.
        fs::remove(work / "OrvoRTD.log");
        writeSettings(R"({"logLevel":")" + c.level + R"("})");
        // A method without "args": the check passes "method", fails "args".
        const auto result = send({kNoArgs});
        EXPECT_EQ(result.exitCode, 0);
        std::vector<std::string> severities;
        for (const auto& line : logFile()) {
            severities.push_back(line.severity);
        }
        EXPECT_EQ(severities, c.severities);
        // With "none", nothing is recorded and no log file may be created at all.
        EXPECT_EQ(fs::exists(work / "OrvoRTD.log"), !c.severities.empty())
            << "no log file before the first record";
        // The console holds every record plus the one reply line. With "none" that is 0 + 1 = 1
        // line.
        EXPECT_EQ(lines(result.out).size(), c.severities.size() + 1) << result.out;
    }
}

TEST_F(LoggingTest, VerboseTracesNameTheFunctionThatLogs) {
    writeSettings(R"({"logLevel":"verbose"})");
    // With no "method", the check fails on its first parameter. This gives four records: entry,
    // the check's trace, its error, and the exit.
    send({R"({"args":{}})"});
    const auto log = logFile();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].function, "{anonymous}::checkJsonParametersExists");
    EXPECT_EQ(log[1].message, "[F] checkJsonParametersExists method");
    EXPECT_EQ(log[2].message, R"(Json parameter: 'method' is not exists in json: {"args":{}})");
}

// Settings the module cannot load, each made by its row: every request says so on the console,
// the settings method fails, the version method still answers, nothing is logged and the file
// is left as it was.
TEST_F(LoggingTest, SettingsThatFailToLoadLeaveOnlyTheVersion) {
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"not JSON", [this] { writeSettings("{broken"); }},
        {"a value of the wrong type", [this] { writeSettings(R"({"listenPort":"text"})"); }},
        // A FIFO, read by nobody else, would block the first request for ever if opened.
        {"a FIFO",
         [this] {
             // mkfifo does not create parent folders, so the settings folder is made first.
             fs::create_directories(fs::path(settingsFile).parent_path());
             ASSERT_EQ(::mkfifo(settingsFile.c_str(), 0644), 0);
         }},
        {"a directory", [this] { fs::create_directories(settingsFile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no settings folder and no log file.
        fs::remove_all(home / ".Orvo");
        fs::remove(work / "OrvoRTD.log");
        c.make();
        // Only a regular file's content can be compared afterwards. A FIFO would block the read,
        // and a directory has no content.
        const bool regular = fs::is_regular_file(settingsFile);
        const std::string content = regular ? readFile(settingsFile) : "";
        const auto result = send({kParams, kVersion, kParams});
        // Each of the three requests prints the setup error again, so a failed setup is not
        // remembered as done. The version request between them still succeeds.
        EXPECT_EQ(result.out,
                  "Error on plog initialization\n"
                  R"({"data":null,"error":"Failed get settings."})"
                  "\nError on plog initialization\n"
                  R"({"data":"0.0.1","error":null})"
                  "\nError on plog initialization\n"
                  R"({"data":null,"error":"Failed get settings."})"
                  "\n");
        EXPECT_FALSE(fs::exists(work / "OrvoRTD.log"));
        if (regular) {
            EXPECT_EQ(readFile(settingsFile), content);
        }
    }
}

// After the file is fixed within the same process, the second request loads it. Only the first
// request prints the setup error. The reply shows listenPort 4000, logLevel none, and every other
// key at the values shown.
TEST_F(LoggingTest, AFailedLoadIsTriedAgainByTheNextRequest) {
    writeSettings(R"({"listenPort":"text"})");
    const std::string file = settingsFile;
    const auto result = inChild([&file] {
        std::string reply;
        executeJsonRequest(kParams, reply);
        std::printf("%s\n", reply.c_str());
        orvo_test::writeFile(file, R"({"listenPort":4000,"logLevel":"none"})");
        executeJsonRequest(kParams, reply);
        std::printf("%s\n", reply.c_str());
        return 0;
    });
    EXPECT_EQ(
        result.out,
        "Error on plog initialization\n"
        R"({"data":null,"error":"Failed get settings."})"
        "\n"
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":50251,\"ReadTime_ms\":3000,\"listenHost\":\"localhost\",\"listenPort\":4000,\"logLevel\":\"none\",\"useJSONtoRTD\":false}","error":null})"
        "\n");
}

// Once settings are loaded, changing the file in the same process does not change what read_params
// answers. The child exits 0 only when both replies are equal and carry 4000.
TEST_F(LoggingTest, SettingsAreReadOncePerProcess) {
    writeSettings(R"({"listenPort":4000})");
    const std::string file = settingsFile;
    const auto result = inChild([&file] {
        std::string first, second;
        executeJsonRequest(kParams, first);
        orvo_test::writeFile(file, R"({"listenPort":5000})");
        executeJsonRequest(kParams, second);
        return first == second && first.find("4000") != std::string::npos ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0) << result.out;
}

// 24 requests × 3 × 100,000 bytes is about 7.2 MB. Six files under 1,000,000 bytes each hold less
// than 6 MB, so the oldest records must have been dropped past OrvoRTD.5.log.
TEST_F(LoggingTest, LogGoesToTheWorkingDirectoryAndRollsAtSixFiles) {
    // Each request logs its long method name three times: about 7 MB in all.
    const std::string method(100000, 'm');
    const std::string request = R"({"method":")" + method + R"(","args":null})";
    const auto result = send(std::vector<std::string>(24, request));
    EXPECT_EQ(result.exitCode, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        names.push_back(entry.path().filename().string());
        EXPECT_LE(fs::file_size(entry.path()), 1000000u);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"OrvoRTD.1.log", "OrvoRTD.2.log", "OrvoRTD.3.log",
                                               "OrvoRTD.4.log", "OrvoRTD.5.log", "OrvoRTD.log"}));
    // The log goes to the working folder, not under HOME.
    EXPECT_FALSE(fs::exists(home / ".Orvo/editor/OrvoRTD.log"));
}

// A roll that cannot rename (folders in the way of the oldest files) truncates nothing: the
// file grows on, one warning in it says why, and the roll is tried again after another
// 1,000,000 bytes, when it goes through.
TEST_F(LoggingTest, AFailedRollKeepsEveryRecordAndIsTriedAgainLater) {
    // Folders sit at the names of the two oldest rolled files. The one at OrvoRTD.5.log is not
    // empty, so renaming OrvoRTD.4.log onto it fails with "Directory not empty", as the warning
    // below expects.
    fs::create_directories(work / "OrvoRTD.4.log");
    fs::create_directories(work / "OrvoRTD.5.log/kept");
    const std::string obstacles[] = {work / "OrvoRTD.4.log", work / "OrvoRTD.5.log"};
    // Eight requests of about 300 kB each. The first roll is due near 1,000,000 bytes, in the 4th
    // request, and fails. The obstacles are removed before the 7th, at about 1.8 MB. The retry is
    // due near 2.0 MB and then succeeds.
    const auto result = inChild([&obstacles] {
        // Each logs its long method name three times: about 300 kB.
        const std::string request =
            R"({"method":")" + std::string(100000, 'm') + R"(","args":null})";
        std::string reply;
        for (int i = 0; i < 8; ++i) {
            if (i == 6) {  // past the roll that failed (in the 4th), not past another 1,000,000
                for (const auto& obstacle : obstacles) {
                    fs::remove_all(obstacle);
                }
            }
            executeJsonRequest(request, reply);
        }
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The file that grew past the limit becomes OrvoRTD.1.log in the later roll. There is no
    // OrvoRTD.2.log because the failed roll moved nothing.
    EXPECT_GT(fs::file_size(work / "OrvoRTD.1.log"), 1000000u) << "it grew on";
    EXPECT_LT(fs::file_size(work / "OrvoRTD.log"), 1000000u) << "and was rolled later";
    EXPECT_FALSE(fs::exists(work / "OrvoRTD.2.log"));
    // Lines too long for logFile().
    const auto log = lines(readFile(work / "OrvoRTD.1.log") + readFile(work / "OrvoRTD.log"));
    // Counts the lines that contain the given text anywhere.
    const auto count = [&log](const std::string& part) {
        return std::count_if(log.begin(), log.end(), [&part](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    };
    // Eight entries and eight exits across both files means no record was lost by the failed roll.
    EXPECT_EQ(count("] [F] executeJsonRequest: "), 8);
    EXPECT_EQ(count("] Exit with result: "), 8);
    const auto warning = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("] Log not rolled: ") != std::string::npos;
    });
    ASSERT_NE(warning, log.end());
    // The warning appears once, even though every later record passed the limit until the retry.
    EXPECT_EQ(count("] Log not rolled: "), 1) << "said once";
    const LogLine said = parse(*warning);
    EXPECT_EQ(said.severity, "WARN ") << *warning;
    EXPECT_EQ(said.message,
              "Log not rolled: OrvoRTD.4.log cannot be renamed to OrvoRTD.5.log (Directory not "
              "empty); the current file grows on, to be rolled again after another 1000000 bytes");
}

// The working folder is read-only, and the child drops root before its request. HOME goes to the
// unprivileged user, so the request can still run. The console keeps its entry, exit and reply
// lines, nothing goes to stderr, and no log file appears.
TEST_F(LoggingTest, AnUnwritableWorkingDirectoryLeavesTheConsoleLog) {
    ::chmod(work.path().c_str(), 0555);
    ::chown(home.path().c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser);
    const auto result = send({kVersion}, true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const auto console = lines(result.out);
    ASSERT_EQ(console.size(), 3u) << result.out;
    EXPECT_EQ(parse(console[0]).message, "[F] executeJsonRequest: " + kVersion);
    EXPECT_EQ(console[2], R"({"data":"0.0.1","error":null})");
    EXPECT_FALSE(fs::exists(work / "OrvoRTD.log"));
}

// The working folder may be shared: a log file name someone else put there is neither
// followed nor written, and the console still logs.
TEST_F(LoggingTest, ALogFileThatIsNotOursIsLeftAlone) {
    // Each case puts something of its own at the log file's name; "precious" is the file it must
    // not touch.
    const std::string target = work / "precious";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a link to a file of ours", [&] { fs::create_symlink(target, work / "OrvoRTD.log"); }},
        {"a dangling link", [&] { fs::create_symlink(work / "made", work / "OrvoRTD.log"); }},
        {"a second name of a file of ours",
         [&] { fs::create_hard_link(target, work / "OrvoRTD.log"); }},
        {"another user's file",
         [&] {
             orvo_test::writeFile(work / "OrvoRTD.log", "theirs\n");
             ::chown((work / "OrvoRTD.log").c_str(), orvo_test::kUnprivilegedUser,
                     orvo_test::kUnprivilegedUser);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvo_test::writeFile(target, "precious\n");
        c.plant();
        // The content is taken before the request, so the check below shows nothing was appended.
        const auto log = readFile(work / "OrvoRTD.log");
        const auto result = send({kVersion});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.out).size(), 3u) << result.out;
        EXPECT_EQ(readFile(target), "precious\n");
        // The dangling link's target must not be created by following the link.
        EXPECT_FALSE(fs::exists(work / "made"));
        EXPECT_EQ(readFile(work / "OrvoRTD.log"), log);
        fs::remove(work / "OrvoRTD.log");
    }
}

// Sixteen threads spin until all have started, so their first requests race the one-time setup. A
// thread counts as good only if initLogger gives the same non-null pointer before and after its
// request and its reply carries 50251.
TEST_F(LoggingTest, ConcurrentFirstRequestsSetUpOnce) {
    const auto result = inChild([] {
        constexpr int kThreads = 16;
        std::atomic<int> ready{0};
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                ++ready;
                // A busy wait on the atomic counter releases every thread at nearly the same
                // moment.
                while (ready < kThreads) {
                }
                std::string reply;
                const auto* settings = Orvo::RTD::initLogger();
                executeJsonRequest(kParams, reply);
                if (settings != nullptr && settings == Orvo::RTD::initLogger() &&
                    reply.find("50251") != std::string::npos) {
                    ++good;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        return good == kThreads ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // Every request's entry and exit, each line whole.
    const auto log = logFile();
    // logFile parses every line, so 16 whole entry records means no two threads' lines were
    // interleaved.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const LogLine& l) {
                                return l.message.rfind("[F] executeJsonRequest: ", 0) == 0;
                            }),
              16);
    // After the race, the settings file must hold exactly this one complete object, with every key
    // in this order.
    EXPECT_EQ(
        readFile(settingsFile),
        R"({"RTDserverHost":"localhost","RTDserverPort":50251,"ReadTime_ms":3000,)"
        R"("listenHost":"localhost","listenPort":1234,"logLevel":"info","useJSONtoRTD":false})");
}

// A terminal for standard output: its two ends, or none where there are no terminals.
struct Terminal {
    // controller is the side a test reads; terminal is the side put on standard output.
    Orvo::RTD::UniqueFd controller, terminal;
};
std::optional<Terminal> openTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the process's controlling terminal.
    Orvo::RTD::UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // grantpt and unlockpt must succeed before the terminal side can be opened. Any failure gives
    // nullopt, and callers then end with 10.
    if (!controller || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) {
        return std::nullopt;
    }
    // ptsname names the terminal side of this controller.
    Orvo::RTD::UniqueFd terminal =
        Orvo::RTD::openOwn(::ptsname(controller.get()), O_RDWR | O_NOCTTY);
    if (!terminal) {
        return std::nullopt;
    }
    return Terminal{std::move(controller), std::move(terminal)};
}

// A console that takes nothing never holds a request: its records are dropped there and only
// there. 2,000 requests from 4 threads end (a stall would run into the child's time limit),
// the log file has every record, and what reached the pipe is whole records.
TEST_F(LoggingTest, AConsoleThatTakesNothingNeverHoldsARequest) {
    writeSettings(R"({"logLevel":"info"})");
    struct Case {
        const char* name;
        bool terminal;  // one stopped with Ctrl-S; otherwise a pipe nobody reads
    };
    // Two cases: a pipe whose read end is not read until the end, and a terminal with its output
    // stopped.
    for (const Case& c : {Case{"a pipe nobody reads", false}, Case{"a stopped terminal", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(work / "OrvoRTD.log");
        const bool onTerminal = c.terminal;
        const auto result = inChild([onTerminal] {
            std::optional<Orvo::RTD::Pipe> pipe;
            std::optional<Terminal> terminal;
            if (onTerminal) {
                terminal = openTerminal();
                if (!terminal || ::dup2(terminal->terminal.get(), STDOUT_FILENO) < 0 ||
                    ::tcflow(STDOUT_FILENO, TCOOFF) != 0) {
                    // 10 marks a failure to set up the console, apart from the test's own checks.
                    return 10;
                }
            } else {
                // The write end becomes standard output. The read end is only drained after the
                // threads finish, so the pipe's buffer fills during the run.
                pipe = Orvo::RTD::pipeOwn();
                if (!pipe || ::dup2(pipe->write.get(), STDOUT_FILENO) < 0) {
                    return 10;
                }
            }
            std::vector<std::thread> threads;
            // Four threads of 500 requests give the 2,000 requests counted below.
            for (int i = 0; i < 4; ++i) {
                threads.emplace_back([] {
                    std::string reply;
                    for (int request = 0; request < 500; ++request) {
                        executeJsonRequest(kVersion, reply);
                    }
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            if (pipe) {
                ::fcntl(pipe->read.get(), F_SETFL, O_NONBLOCK);
                std::string console;
                char block[65536];
                for (ssize_t n; (n = ::read(pipe->read.get(), block, sizeof block)) > 0;) {
                    console.append(block, static_cast<std::size_t>(n));
                }
                std::size_t whole = 0;
                for (const auto& line : lines(console)) {
                    whole += parse(line).severity.empty() ? 0 : 1;
                }
                // The verdict goes to stderr because stdout is the pipe. "whole records" is
                // printed only if the console is non-empty, every line parses, and the data ends
                // with a newline. Otherwise the first 200 bytes are shown.
                std::fprintf(stderr, "console %s\n",
                             !lines(console).empty() && whole == lines(console).size() &&
                                     console.back() == '\n'
                                 ? "whole records"
                                 : console.substr(0, 200).c_str());
            }
            return 0;
        });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The terminal case writes nothing to stderr, because it has no pipe to drain.
        EXPECT_EQ(result.err, c.terminal ? "" : "console whole records\n");
        const auto log = logFile();
        // 2,000 entries and 2,000 exits in the log file: records dropped on the console were still
        // all written to the file.
        for (const std::string start : {"[F] executeJsonRequest: ", "Exit with result: "}) {
            EXPECT_EQ(std::count_if(
                          log.begin(), log.end(),
                          [&start](const LogLine& l) { return l.message.rfind(start, 0) == 0; }),
                      2000)
                << start;
        }
    }
}

// Colours only on a terminal, and never with NO_COLOR set to something.
TEST_F(LoggingTest, ConsoleColoursOnlyATerminalWithoutNoColor) {
    struct Case {
        std::optional<std::string> noColor;
        bool coloured;
    };
    // Both an unset and an empty NO_COLOR give colour; only a non-empty value turns it off.
    for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
        SCOPED_TRACE(c.noColor ? "NO_COLOR=" + *c.noColor : "no NO_COLOR");
        // Runs with the usual options plus NO_COLOR as this case sets it.
        const auto result = orvo_test::runInChild(
            [] {
                auto terminal = openTerminal();
                if (!terminal || ::dup2(terminal->terminal.get(), STDOUT_FILENO) < 0) {
                    return 10;
                }
                std::string reply;
                executeJsonRequest(kNoArgs, reply);  // an error record, which has a colour
                std::string console;
                // The loop reads the controller side until the exit record shows, or until 10
                // seconds pass with nothing to read.
                pollfd ready{terminal->controller.get(), POLLIN, 0};
                char block[4096];
                while (console.find("Exit with result") == std::string::npos &&
                       ::poll(&ready, 1, 10000) == 1) {
                    const ssize_t n = ::read(terminal->controller.get(), block, sizeof block);
                    if (n <= 0) {
                        break;
                    }
                    console.append(block, static_cast<std::size_t>(n));
                }
                // The terminal output is passed to the parent through stderr.
                std::fprintf(stderr, "%s", console.c_str());
                return 0;
            },
            childOptions({{"NO_COLOR", c.noColor}}));
        ASSERT_EQ(result.exitCode, 0);
        EXPECT_NE(result.err.find("Exit with result"), std::string::npos) << result.err;
        // A coloured run must include the 91m escape on the error record. An uncoloured run must
        // contain no escape byte at all.
        EXPECT_EQ(result.err.find("\033[91m") != std::string::npos, c.coloured) << result.err;
        EXPECT_EQ(result.err.find('\033') != std::string::npos, c.coloured) << result.err;
    }
}

TEST_F(LoggingTest, RequestsOfAnyDepthAreAnsweredAndLogged) {
    writeSettings(R"({"logLevel":"error"})");
    // For example, nested(2) gives "[[]]".
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string missing =
        R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})";
    const std::string tooDeep = "(nested more than 64 levels deep; not shown)";
    // Depth 64 is logged whole. Depth 65 or more is replaced by the note, including deep nesting
    // inside "args". The reply is always the missing-parameter error, with a single record at
    // "error" level.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {nested(64), nested(64)},
        {nested(65), tooDeep},
        {nested(100000), tooDeep},
        {R"({"args":)" + nested(100000) + "}", tooDeep},
    };
    for (const auto& [request, logged] : cases) {
        SCOPED_TRACE(request.size());
        fs::remove(work / "OrvoRTD.log");
        const auto result = send({request});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.out).back(), missing);
        const auto log = logFile();
        EXPECT_EQ(log.size(), 1u);
        if (!log.empty()) {
            EXPECT_EQ(log[0].message, "Json parameter: 'method' is not exists in json: " + logged);
        }
    }
}

TEST_F(LoggingTest, ALinkToARegularFileIsReadAsThatFile) {
    fs::create_directories(fs::path(settingsFile).parent_path());
    // The link's target is outside the settings folder and sets listenPort 4000.
    orvo_test::writeFile(home / "real.json", R"({"logLevel":"none","listenPort":4000})");
    fs::create_symlink(home / "real.json", settingsFile);
    // "data" holds the settings as escaped JSON text, so the key appears with backslash-escaped
    // quotes.
    EXPECT_NE(send({kParams}).out.find(R"(\"listenPort\":4000)"), std::string::npos);
}

TEST_F(LoggingTest, AForkedChildsRecordsNameItsOwnThread) {
    writeSettings(R"({"logLevel":"info"})");
    // The parent makes one request and then forks a child that makes another, all at "info" level.
    const auto result = inChild([] {
        std::string reply;
        executeJsonRequest(kVersion, reply);
        const int child = orvo_test::forkChild([&reply] {
            executeJsonRequest(kVersion, reply);
            return 0;
        });
        orvo_test::waitFor(child);
        std::printf("%d %d\n", ::getpid(), child);
        std::fflush(stdout);
        return 0;
    });
    int parent = 0, child = 0;
    // The child's last output line holds the parent's process id and the forked child's.
    ASSERT_EQ(std::sscanf(lines(result.out).back().c_str(), "%d %d", &parent, &child), 2);
    std::vector<int> threads;
    for (const auto& line : lines(readFile(work / "OrvoRTD.log"))) {
        // The first '[' in a record opens the thread id field; the time stamp has none.
        threads.push_back(std::stoi(line.substr(line.find('[') + 1)));
    }
    // In a single-threaded Linux process the thread id equals the process id. The parent's two
    // records and the child's three must each carry their own process's id, not the parent's id
    // copied into the child.
    EXPECT_EQ(threads, (std::vector<int>{parent, parent, child, child, child}));
}

}  // namespace
