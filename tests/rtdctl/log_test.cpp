// orvo-rtdctl log: the module's records read back, followed, chosen and given as JSON; and what
// a shared folder holds in their place, read in bounded memory and shown for what it is.
#include "rtd/logging/log.h"
#include "rtd/logging/record_parser.h"
#include "rtdctl/machine/log_reader.h"
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

namespace rtdctl_test {
namespace {

// --- log: the module's records, read back -------------------------------------------------

// A record as the module writes it: "2026-01-01 10:00:00.000 INFO  [7] [f@1] text\n".
std::string logRecord(const std::string& time, const std::string& column,
                      const std::string& message) {
    return time + " " + column + " [7] [f@1] " + message + "\n";
}

// The local time `ago` before now, as records show it: "2026-12-12 20:38:58.000".
std::string localTime(std::chrono::system_clock::duration ago) {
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
    const std::string lines = logRecord("2026-01-01 10:00:01.000", "WARN ",
                                        "a message\nof three lines:\n2026 starts no record");
    const std::string then = logRecord("2026-01-01 10:00:02.000", "ERROR", "then");
    const std::string last = logRecord("2026-01-01 10:00:03.000", "INFO ", "in the current file");
    orvo_test::writeFile(work / "OrvoRTD.5.log", first);
    orvo_test::writeFile(work / "OrvoRTD.2.log", lines + then);
    orvo_test::writeFile(work / "OrvoRTD.log", last);
    // Names planted in a shared folder: a FIFO would block a reader, a link redirect it.
    ASSERT_EQ(::mkfifo((work / "OrvoRTD.3.log").c_str(), 0644), 0);
    fs::create_symlink(work / "OrvoRTD.log", work / "OrvoRTD.1.log");
    orvo_test::writeFile(work / "OrvoRTDServer.1.out", "server started\nlistening\n");
    orvo_test::writeFile(work / "OrvoRTDServer.out", "restarted\nlistening");
    const std::string folder = fs::canonical(work.path()).string();
    const std::string skipped = "orvo-rtdctl: skipping " + folder +
                                "/OrvoRTD.3.log: it is a FIFO, not a regular file\n" +
                                "orvo-rtdctl: skipping " + folder +
                                "/OrvoRTD.1.log: it is a symbolic link, not a regular file\n";

    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
    };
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
    auto result = rtdctl({"log"});
    EXPECT_EQ(result.out, "-- No entries --\n");
    EXPECT_EQ(result.err, "orvo-rtdctl: no log in " + folder + "\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(rtdctl({"--json", "log"}).out, "");  // no record, no document
    result = rtdctl({"log", "--server"});
    EXPECT_EQ(result.out, "-- No entries --\n");
    EXPECT_EQ(result.err, "orvo-rtdctl: no server output in " + folder + "\n");
    EXPECT_EQ(result.exitCode, 0);

    // A user who cannot read one of their files sees the rest, and a failure.
    const std::string record = logRecord("2026-01-01 10:00:00.000", "INFO ", "readable");
    orvo_test::writeFile(work / "OrvoRTD.1.log", record);
    ::chmod((work / "OrvoRTD.1.log").c_str(), 0200);
    orvo_test::writeFile(work / "OrvoRTD.log", record);
    for (const char* name : {"OrvoRTD.1.log", "OrvoRTD.log"}) {
        ASSERT_EQ(::chown((work / name).c_str(), orvo_test::kUnprivilegedUser, 0), 0);
    }
    result = run(asNobody({ORVO_RTDCTL, "log"}));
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
    std::string before = record(0, "not shown");
    for (int i = 0; i < 10; ++i) {
        written += record(0, "there before " + std::to_string(i));
    }
    orvo_test::writeFile(work / "OrvoRTD.log", before + written);
    orvo_test::ProcessOptions options = childOptions();
    options.argv = command({"log", "-f"});
    options.outputFile = other / "followed";
    const int follower = orvo_test::spawnProcess(options);
    const auto showsAllWritten = [&] {
        return orvo_test::waitUntil(
            [&] { return orvo_test::readFile(other / "followed") == written; },
            std::chrono::seconds(10));
    };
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
    const std::string old = logRecord("2020-05-01 12:00:00.000", "INFO ", "old");
    const std::string warning = logRecord(localTime(hours(3)), "WARN ", "3 h ago");
    const std::string error = logRecord(localTime(minutes(90)), "ERROR", "90 min ago");
    const std::string verbose = logRecord(localTime(minutes(20)), "VERB ", "20 min\nago");
    const std::string info = logRecord(localTime(minutes(1)), "INFO ", "1 min ago");
    // What journalctl says when nothing passes.
    const std::string none = "-- No entries --\n";
    orvo_test::writeFile(work / "OrvoRTD.1.log", old + warning + error);
    orvo_test::writeFile(work / "OrvoRTD.log", verbose + info);

    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        int exitCode = 0;  // 2: the word is refused
        orvo_test::Environment env = {};
    };
    const orvo_test::Environment utc = {{"TZ", "UTC"}};
    const std::vector<Case> cases = {
        {{"--since", "2h"}, error + verbose + info},
        {{"--since", "-2h"}, error + verbose + info},
        {{"--since", "100 min ago"}, error + verbose + info},
        {{"--since", "2 hours ago"}, error + verbose + info},
        {{"--since", "yesterday"}, warning + error + verbose + info},
        {{"--since", "now"}, none},
        {{"--since", "+1h"}, none},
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
        {{"--level", "crit"}, none},
        {{"-p", "err"}, error},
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
        {{"--level", "fatal"}, none},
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
        EXPECT_EQ(result.err.empty(), c.exitCode == 0) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode);
    }
}

// Times out of order (the hour repeated when summer time ends, a clock set back): -n keeps the
// last records the filter lets through, as the whole log shows them, wherever older times lie.
TEST_F(RtdCtlTest, LogLastNKeepsTheLastThatPassWhateverTheirOrder) {
    const std::string a = logRecord("2026-10-25 02:40:00.000", "INFO ", "summer time");
    const std::string b = logRecord("2026-10-25 02:50:00.000", "WARN ", "summer time");
    const std::string c = logRecord("2026-10-25 02:05:00.000", "INFO ", "winter time");
    const std::string d = logRecord("2026-10-25 02:20:00.000", "WARN ", "winter time");
    const std::string e = logRecord("2026-10-25 02:35:00.000", "INFO ", "winter time");
    orvo_test::writeFile(work / "OrvoRTD.1.log", a + b);
    orvo_test::writeFile(work / "OrvoRTD.log", c + d + e);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--since", "2026-10-25 02:30"}, a + b + e},
        {{"-n", "10", "--since", "2026-10-25 02:30"}, a + b + e},
        {{"-n", "2", "--since", "2026-10-25 02:30"}, b + e},
        {{"-n", "1", "--until", "2026-10-25 02:30"}, d},
        {{"-n", "10", "--level", "warning", "--since", "2026-10-25 02:10"}, b + d},
    };
    for (const Case& each : cases) {
        std::vector<std::string> arguments = {"log"};
        arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(each.arguments));
        const auto result = rtdctl(arguments);
        EXPECT_EQ(result.out, each.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitCode, 0);
    }
}

// Read from the end or from the start, a log gives the same records: lines across a 64 KiB
// block edge, a line of exactly 64 KiB, and lines past it cut with their marks.
TEST_F(RtdCtlTest, LogLastNAndTheWholeLogGiveTheSameRecords) {
    constexpr std::size_t kLine = Orvo::RTD::log::kLongestLine;
    std::string text = "no record's start\n";
    int n = 0;
    const auto add = [&](const std::string& message) {
        text += logRecord("2026-01-01 10:00:00.000", "INFO ", std::to_string(n++) + message);
    };
    add(" first");
    // Records of a few hundred bytes until one crosses the edge of the first block.
    while (text.size() < 65536 + 100) {
        add(" " + std::string(300, 'x'));
    }
    add(" then one of 100 KiB:\n" + std::string(100 * 1024, 'y'));
    add(" then a line of exactly 64 KiB:\n" + std::string(kLine, 'z'));
    add(" then one a byte longer:\n" + std::string(kLine + 1, 'w'));
    add(" then one at the edge of a block:");
    text += std::string(65536 - text.size() % 65536 - 1, 'v') + "\n";
    add(" the last, without a line end");
    text.pop_back();
    orvo_test::writeFile(work / "OrvoRTD.log", text);

    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "text");
        const std::vector<std::string> json =
            asJson ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
        const auto with = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), json.begin(), json.end());
            return rtdctl(arguments);
        };
        const auto whole = with({"log"});
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        EXPECT_NE(
            whole.out.find("[... line cut: " + std::to_string(100 * 1024 - 65472) + " more bytes]"),
            std::string::npos);
        EXPECT_NE(whole.out.find("[... line cut: 65 more bytes]"), std::string::npos);
        EXPECT_EQ(with({"log", "-n", "1000"}).out, whole.out);
        // The last few, read from the end, are the whole log's last few.
        const auto last = with({"log", "-n", "5"});
        std::size_t at = whole.out.size();
        for (int record = 0; record < 5; ++record) {
            at = whole.out.rfind(asJson ? "\n{" : "\n2026-", at - 1);
        }
        EXPECT_EQ(last.out, whole.out.substr(at + 1));
    }
    // status reads them as log -n does.
    const auto records = Orvo::RtdCtl::lastRecords(work.path(), 1000);
    const auto parsed = Orvo::RTD::log::parseRecords(text);
    ASSERT_EQ(records.size(), parsed.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].text, parsed[i].text) << i;
        EXPECT_EQ(records[i].message, parsed[i].message) << i;
    }
}

// Under a running server, status shows the records about it: its start request's and later
// ones, not those of the requests and servers before it; with no server, the last ones again.
TEST_F(RtdCtlTest, StatusOfARunningServerShowsTheRecordsSinceItsStart) {
    const std::string before = logRecord(localTime(std::chrono::hours(1)), "INFO ",
                                         R"(Exit with result: {"running":false})");
    orvo_test::writeFile(work / "OrvoRTD.log", before);
    const auto started = rtdctl({"start"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    const std::string running = rtdctl({"status", "-n", "10"}).out;
    EXPECT_EQ(running.find(before), std::string::npos) << running;
    EXPECT_NE(running.find("[F] executeJsonRequest: {\"method\":\"orvo_rtd_server_start\""),
              std::string::npos)
        << running;
    ASSERT_EQ(rtdctl({"stop"}).exitCode, 0);
    EXPECT_NE(rtdctl({"status", "-n", "10"}).out.find(before), std::string::npos);
}

// status cuts a record at the start of a character and says what it left out; the text keeps
// its line end, and a record within the bound is left whole.
TEST(RecordCut, CutsAtACharactersStartAndSaysHowMuch) {
    struct Case {
        std::string text;
        std::string cutText;
        std::string cutMessage;
    };
    const std::string euro = "\xe2\x82\xac";  // three bytes
    for (const Case& c : std::vector<Case>{
             {"abcd\n", "abcd\n", "abcd\n"},
             {"abcdefgh\n", "abcde [... record cut: 3 more bytes]\n",
              "abcde [... record cut: 4 more bytes]"},
             {"abcd" + euro + "gh", "abcd [... record cut: 5 more bytes]",
              "abcd [... record cut: 5 more bytes]"},
         }) {
        Orvo::RtdCtl::Record record;
        record.text = c.text;
        record.message = c.text;
        Orvo::RtdCtl::cutRecord(record, 5);
        EXPECT_EQ(record.text, c.cutText);
        EXPECT_EQ(record.message, c.cutMessage);
    }
}

// A file cut shorter while it is read from its end gives no line made of what is gone: the
// read stops, and is made again from the file's new end.
TEST_F(RtdCtlTest, LogReadFromTheEndOfAFileThatShrankIsMadeAgain) {
    using Orvo::RtdCtl::ReadStop;
    const std::string records = logRecord("2026-01-01 10:00:00.000", "INFO ", "one") +
                                logRecord("2026-01-01 10:00:01.000", "INFO ", "two");
    orvo_test::writeFile(work / "OrvoRTD.log", records);
    Orvo::RtdCtl::ReadOnlyFile file(work / "OrvoRTD.log", ::geteuid());
    ASSERT_EQ(file.state(), Orvo::RtdCtl::ReadOnlyFile::State::open);
    // Where the file ended when the read began: a block past its end, and 20 MiB past it.
    for (const off_t gone : {off_t{70000}, off_t{20} << 20}) {
        SCOPED_TRACE(gone);
        const off_t then = static_cast<off_t>(records.size()) + gone;
        Orvo::RtdCtl::LinesBackward lines(file.fd(), then);
        EXPECT_FALSE(lines.next());
        EXPECT_TRUE(lines.shrank());
        EXPECT_FALSE(lines.stoppedShort());
        std::vector<std::string> seen;
        int reads = 0;
        const ReadStop stop = Orvo::RtdCtl::readFromTheEnd(
            file, then, [&](int fd, off_t end) -> std::optional<ReadStop> {
                ++reads;
                seen.clear();
                Orvo::RtdCtl::RecordsBackward backward(fd, end);
                while (const auto record = backward.next()) {
                    seen.push_back(record->message);
                }
                if (backward.shrank()) {
                    return std::nullopt;
                }
                return ReadStop::none;
            });
        EXPECT_EQ(stop, ReadStop::none);
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(seen, (std::vector<std::string>{"two", "one"}));
    }
}

}  // namespace
}  // namespace rtdctl_test

// Outside the tests' namespace, as the records name it: "{anonymous}::writeRecords".
namespace {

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

}  // namespace

namespace rtdctl_test {
namespace {

TEST_F(RtdCtlTest, LogJsonGivesBackWhatTheModuleWrote) {
    const std::string before = localTime({});
    const auto child = orvo_test::runInChild(writeRecords, childOptions());
    ASSERT_EQ(child.exitCode, 0) << child.err;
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
    for (std::string line; std::getline(lines, line);) {
        records.push_back(json::parse(line));
    }
    ASSERT_EQ(records.size(), written.size()) << result.out;
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        const json& record = records[i];
        EXPECT_EQ(record.size(), 6u) << record;
        EXPECT_EQ(record.value("level", ""), written[i].level);
        EXPECT_EQ(record.value("message", ""), written[i].message);
        // ISO 8601 with the local offset; the same time as the file's column.
        const std::string iso = record.value("time", "");
        ASSERT_TRUE(matches(iso, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")) << iso;
        std::tm local{};
        const std::time_t now = std::time(nullptr);
        ::localtime_r(&now, &local);
        const int offset = static_cast<int>(std::labs(local.tm_gmtoff) / 60);
        char zone[32];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                      offset / 60 % 100, offset % 60);
        EXPECT_EQ(iso.substr(23), zone);
        const std::string time = replaceAll(iso.substr(0, 23), "T", " ");
        EXPECT_TRUE(before <= time && time < after) << time;
        EXPECT_EQ(record.value("function", ""), "{anonymous}::writeRecords");
        EXPECT_EQ(record.value("line", 0), kFirstLine + static_cast<int>(i));
        EXPECT_EQ(std::to_string(record.value("thread", 0)), pid);
    }
}

// --- What a shared folder holds: read in bounded memory, shown for what it is ---------------

// A log file of a gigabyte that costs no disk: a line of a hole, then one record.
void plantGigabyteLog(const fs::path& file, unsigned owner) {
    orvo_test::writeFile(file.string(), "");
    ASSERT_EQ(::truncate(file.c_str(), 1LL << 30), 0);
    std::ofstream(file.string(), std::ios::app)
        << "\n"
        << logRecord("2026-01-01 10:00:00.000", "INFO ", "after a gigabyte");
    ASSERT_EQ(::chown(file.c_str(), owner, 0), 0);
}

const std::string kPlantedRecord =
    logRecord("2026-01-01 10:00:00.000", "ERROR",
              "licence expired\033]0;owned\a\033[2J\033[8m \xc2\x9b \xff");

struct HostileCase {
    const char* name;
    std::function<void(const fs::path& folder, const std::string& settingsFile)> plant;
    std::vector<std::string> arguments;
    int exitCode;
    // How the first line of each stream starts: "{folder}" the folder, "{settings}" the
    // settings file.
    std::string out;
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
#define ORVO_TEST_SANITIZED 1
#endif

// Each command runs with a quarter of a gigabyte of address space: a reader that holds a file
// whole dies of it.
TEST_P(RtdCtlHostileTest, ReadsInBoundedMemoryAndShowsOnlyTheModulesRecordsEscaped) {
    const HostileCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant another user's files";
    }
    c.plant(work.path(), settingsFile);
    if (HasFatalFailure()) {
        return;
    }
#ifdef ORVO_TEST_SANITIZED
    std::vector<std::string> argv;
#else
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
    EXPECT_EQ(firstLine(result.out).substr(0, expected(c.out).size()), expected(c.out))
        << result.out.substr(0, 1000);
    EXPECT_EQ(firstLine(result.err).substr(0, expected(c.err).size()), expected(c.err))
        << result.err.substr(0, 1000);
    EXPECT_NE(result.out.find(c.shows), std::string::npos) << result.out.substr(0, 1000);
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << "a terminal escape passed";
    EXPECT_EQ(result.err.find('\033'), std::string::npos) << "a terminal escape passed";
}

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
        // Without -n the log is streamed: the gigabyte's line is kept to 64 KiB.
        HostileCase{"OwnGigabyteLogWhole",
                    [](const fs::path& folder, const std::string&) {
                        plantGigabyteLog(folder / "OrvoRTD.log", 0);
                    },
                    {"log"},
                    0,
                    "\\x00\\x00\\x00",
                    "",
                    " [... line cut: 1073676352 more bytes]\n2026-01-01 10:00:00.000 INFO  [7] "
                    "[f@1] after a gigabyte\n"},
        // 20 MB of 66 KB lines of ESC, each six bytes as JSON: -n keeps 16 MiB, and says so.
        HostileCase{"LinesOfEscapesAsJson",
                    [](const fs::path& folder, const std::string&) {
                        std::ofstream log((folder / "OrvoRTD.log").string());
                        const std::string line = std::string(66000, '\033') + "\n";
                        for (int i = 0; i < 300; ++i) {
                            log << line;
                        }
                    },
                    {"--json", "log", "-n", "100"},
                    0,
                    "{",
                    "orvo-rtdctl: records older than the last "},
        // status shows each record cut to 64 KiB, as JSON too.
        HostileCase{"LinesOfEscapesInStatusAsJson",
                    [](const fs::path& folder, const std::string&) {
                        std::ofstream log((folder / "OrvoRTD.log").string());
                        const std::string line = std::string(66000, '\033') + "\n";
                        for (int i = 0; i < 100; ++i) {
                            log << line;
                        }
                    },
                    {"--json", "status"},
                    3,
                    "{",
                    "",
                    "\\u001b [... record cut: "},
        // A filter that lets nothing through reads every line, and keeps none of them.
        HostileCase{"LinesOfEscapesFilteredAway",
                    [](const fs::path& folder, const std::string&) {
                        std::ofstream log((folder / "OrvoRTD.log").string());
                        const std::string line = std::string(66000, '\033') + "\n";
                        for (int i = 0; i < 300; ++i) {
                            log << line << kPlantedRecord;
                        }
                    },
                    {"log", "--level", "fatal"},
                    0,
                    "-- No entries --",
                    ""},
        // The settings file is sized before it is read: a sparse file of 3 GiB is refused.
        HostileCase{"SparseSettingsFile",
                    [](const fs::path&, const std::string& settings) {
                        orvo_test::writeFile(settings, "{}");
                        ASSERT_EQ(::truncate(settings.c_str(), 3LL << 30), 0);
                    },
                    {"settings"},
                    0,
                    "settings file: {settings}",
                    "orvo-rtdctl: warning: the RTD module cannot read {settings} and runs with "
                    "the defaults: it is 3221225472 bytes, over the limit of 262144"},
        HostileCase{"SparseSettingsFileChecked",
                    [](const fs::path&, const std::string& settings) {
                        orvo_test::writeFile(settings, "{}");
                        ASSERT_EQ(::truncate(settings.c_str(), 3LL << 30), 0);
                    },
                    {"check"},
                    1,
                    "{settings}: invalid, 1 error",
                    "{settings}: error: cannot read the file: it is 3221225472 bytes, over the "
                    "limit of 262144"},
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
        // 18,000 diagnostics of one line of 250 KB, near the most a settings file may hold:
        // each quotes only around its column.
        HostileCase{"EighteenThousandKeysOnOneLine",
                    [](const fs::path&, const std::string& settings) {
                        std::string text = "{";
                        for (int i = 0; i < 18000; ++i) {
                            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) +
                                    "\":" + std::to_string(i);
                        }
                        orvo_test::writeFile(settings, text + "}");
                    },
                    {"check"},
                    0,
                    "{settings}: valid, 18000 warnings",
                    "{settings}:1:2: warning: unknown key \"k0\"; the module ignores it"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rtdctl_test
