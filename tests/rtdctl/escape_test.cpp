// What could drive a terminal, planted in every source orvo-rtdctl prints from (a settings value
// and key, a settings file's bytes, a log record, a working folder's name, a server's --host),
// reaches no command's text live: each comes out escaped.
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <sys/sem.h>

#include <cstdint>
#include <cstdio>
#include <regex>

namespace rtdctl_test {
namespace {

// An OSC title sequence, CR, DEL, CSI as C1 (UTF-8), the right-to-left override and an isolate.
const std::string kHostile = "\033]2;PWNED\a\r\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa7";
// The same characters as a JSON string's escapes.
const std::string kHostileJson = R"(\u001b]2;PWNED\u0007\r\u007f\u009b\u202e\u2067)";
// Bytes that are not UTF-8.
const std::string kUndecodable = "\xff\xc0\xaf";
// How the tool shows them.
const std::string kShown = R"(\e]2;PWNED\x07\x0d\x7f\xc2\x9b\xe2\x80\xae\xe2\x81\xa7)";
const std::string kUndecodableShown = R"(\xff\xc0\xaf)";

// The text with every byte past printable ASCII as <HH>, for a failure's message: what the
// tool printed must not drive the terminal that shows the test's log either.
std::string visible(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte < 0x7f) || c == '\n') {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", byte);
            shown += hex;
        }
    }
    return shown;
}

// The first thing in `text` that a terminal would act on or could not decode, said with its
// offset; "" when there is none. Line ends and tabs are the text's own.
std::string liveControl(const std::string& text) {
    const auto said = [&text](const char* what, std::size_t at) {
        return std::string(what) + " at byte " + std::to_string(at) + ": ..." +
               visible(text.substr(at > 20 ? at - 20 : 0, 40));
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto first = static_cast<unsigned char>(text[at]);
        if (first < 0x80) {
            if ((first < 0x20 && first != '\n' && first != '\t') || first == 0x7f) {
                return said("a C0 control or DEL", at);
            }
            ++at;
            continue;
        }
        const std::size_t length = first >= 0xC2 && first <= 0xDF   ? 2
                                   : first >= 0xE0 && first <= 0xEF ? 3
                                   : first >= 0xF0 && first <= 0xF4 ? 4
                                                                    : 0;
        if (length == 0 || at + length > text.size()) {
            return said("an undecodable byte", at);
        }
        std::uint32_t point = first & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) {
                return said("an undecodable byte", at);
            }
            point = point << 6 | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return said("an undecodable sequence", at);
        }
        if (point <= 0x9F) {
            return said("a C1 control", at);
        }
        if ((point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069)) {
            return said("a bidirectional control", at);
        }
        at += length;
    }
    return {};
}

TEST(EscapeScanTest, FindsEachKindAndPassesPlainText) {
    EXPECT_EQ(liveControl("plain, tabs\tand line ends\n, ä → €"), "");
    for (const std::string live : {"\033", "\r", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6",
                                   "\xff", "\xc0\xaf", "\xe2\x80"}) {
        EXPECT_NE(liveControl("a" + live + "b"), "") << visible(live);
    }
}

class RtdCtlEscapeTest : public RtdCtlTest {
protected:
    // The working folder: its name holds all of it.
    const std::string folder = other / ("d" + kHostile + kUndecodable);
    int unpublished = 0;

    void TearDown() override {
        orvo_test::endProcesses(
            unpublished > 0 ? std::vector<int>{unpublished} : std::vector<int>{}, folder);
        orvo_test::removeLeftSegment(folder);
        RtdCtlTest::TearDown();
    }
};

// Every command's text, on both streams, with each kind of character planted in each source.
// Each row also says where its planted text shows, escaped: a row that did not reach it would
// prove nothing.
TEST_F(RtdCtlEscapeTest, NoCommandPrintsAPlantedControlLive) {
    ASSERT_TRUE(fs::create_directory(folder));
    // A settings value (the host a started server listens on) and an unknown key.
    writeSettings(R"({"logLevel":"info","listenHost":")" + kHostileJson + R"(",")" + kHostileJson +
                  R"(key":1})");
    // A settings file of raw bytes, for check's excerpt.
    const std::string raw = work / "raw.json";
    orvo_test::writeFile(raw, "{\"listenHost\": \"" + kHostile + kUndecodable + "\", \"x\": }");
    orvo_test::writeFile(folder + "/OrvoRTD.log", "2026-01-01 10:00:00.000 ERROR [7] [f@1] " +
                                                      kHostile + kUndecodable + "\n");
    // A server in the folder that has not published its status: status and status --all show
    // the host of its command line.
    orvo_test::ProcessOptions server = childOptions({{"ORVO_RTD_SERVER_DELAY_MS", "600000"}});
    server.argv = {kServer, "--host", kHostile + kUndecodable, "--port", "1234"};
    server.cwd = folder;
    unpublished = orvo_test::spawnProcess(server);
    ASSERT_TRUE(orvo_test::waitUntil([this] { return !serversIn(folder).empty(); }));

    const std::string shownFolder = kShown + kUndecodableShown;
    const auto check = [&](const std::vector<std::string>& command, const std::string& shows) {
        std::vector<std::string> arguments = {"-C", folder};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const auto result = rtdctl(arguments);
        std::string said;
        for (const std::string& each : command) {
            said += each + " ";
        }
        SCOPED_TRACE(said);
        EXPECT_EQ(liveControl(result.out), "") << visible(result.out);
        EXPECT_EQ(liveControl(result.err), "") << visible(result.err);
        const std::string both = result.out + result.err;
        // A long command line is wrapped where the folder's path length puts it: joined again.
        const std::string joined = std::regex_replace(both, std::regex("\n +"), " ");
        EXPECT_NE(joined.find(shows), std::string::npos) << visible(shows) << "\n" << visible(both);
        if (said.rfind("st", 0) == 0 || said.rfind("restart", 0) == 0) {
            EXPECT_NE(both.find(shownFolder), std::string::npos) << visible(both);
        }
    };
    // In the order they run, each command and where the planted text shows in what it says:
    // the first stop ends the unpublished server, the start starts one with the planted host.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"status", "-n", "5"}, "Listen: " + kShown + kUndecodableShown + ":1234"},
        {{"status", "-n", "5"}, "ERROR [7] [f@1] " + kShown + kUndecodableShown},
        {{"status", "--all"}, kShown + kUndecodableShown + ":1234"},
        {{"log"}, "[f@1] " + kShown + kUndecodableShown},
        {{"log", "-n", "1"}, "[f@1] " + kShown + kUndecodableShown},
        {{"settings"}, "listenHost: " + kShown + "\n"},
        {{"check"}, "unknown key \"" + kShown + "key\""},
        {{"check", raw}, "1 | {\"listenHost\": \"" + kShown + kUndecodableShown},
        {{"stop"}, "working folder: "},
        {{"start"}, "working folder: "},
        {{"start"}, "already running"},
        {{"status"}, "--host " + kShown},
        {{"restart"}, "working folder: "},
        {{"stop"}, "working folder: "},
        {{"log", "--server"}, ""},
        {{"version"}, "libOrvoRTD"},
    };
    for (const auto& [command, shows] : rows) {
        check(command, shows);
    }

    // A holder of the status semaphore whose program's name holds it all: status and a refused
    // start name it.
    const int id = semaphoreId();
    ASSERT_GE(id, 0);
    const std::string program = other / ("s" + kHostile + kUndecodable);
    orvo_test::copyFile(kServer, program);
    orvo_test::ProcessOptions holding = childOptions({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
    holding.argv = {program};
    holding.cwd = other.path();
    holder = orvo_test::spawnProcess(holding);
    ASSERT_TRUE(orvo_test::waitUntil([id] { return ::semctl(id, 0, GETVAL) == 0; }));
    check({"status"}, fs::canonical(other.path()).string() + "/s" + shownFolder + ", user");
    check({"start"}, "the status semaphore is taken by pid " + std::to_string(holder));
}

}  // namespace
}  // namespace rtdctl_test
