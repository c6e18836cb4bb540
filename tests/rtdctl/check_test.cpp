// orvo-rtdctl check: every diagnostic of a settings file, with its place, and its colours.
#include "tests/rtdctl/rtdctl_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace rtdctl_test {
namespace {

// --- check: every diagnostic ----------------------------------------------------------------

struct CheckCase {
    // Serves twice: the lambda at the end of the instantiation makes it the test's name, and a
    // case that checks no module file checks the file "<name>.json" in the work folder, so every
    // name must be unique and usable in a test name.
    const char* name;
    // nullopt: `make` makes the file, or nothing. "{nested}": an array nested 100,000 levels
    // deep (200 KB, within what a settings file may hold), made when the case runs: GoogleTest
    // copies the whole table several times in every process of the program, whichever case that
    // process runs.
    std::optional<std::string> content;
    // Always called, after the content is written, so it can also act on a file the case just
    // wrote; `nothing` leaves the path as the content made it, or absent.
    void (*make)(const std::string& file);
    // Before the file. The module's own file instead of a file of the case's: "{none}" checks
    // it by default, "{module}" names it.
    std::vector<std::string> arguments;
    // Compared with standard error once "{file}" and "{home}" are replaced.
    std::string err;  // "{file}": the file checked, "{home}": HOME
    // Compared with standard output; "{file}" is replaced here too, before "{module}".
    std::string out;  // "{module}": the module's file
    // The table expects 0 for a pass and 1 for any failure, including --strict failing a file that
    // has only warnings.
    int exitCode;
    // True runs the command line through asNobody; the two cases that set it are the ones whose
    // expected text depends on the tool lacking root's access.
    bool asNobody;
};

// For cases whose content alone makes the file, or whose file must stay absent.
void nothing(const std::string&) {}
// The checked path itself becomes a folder, so the tool must refuse it by type before reading it.
void makeDirectory(const std::string& file) {
    fs::create_directories(file);
}
// Nothing ever writes to this FIFO, so the case also shows that check reports it and ends instead
// of waiting for a writer.
void makeFifo(const std::string& file) {
    ::mkfifo(file.c_str(), 0644);
}
// Valid JSON, so the only fault left is the mode; mode 0 does not stop root, which is why this
// case sets asNobody.
void makeUnreadable(const std::string& file) {
    orvo_test::writeFile(file, "{}");
    ::chmod(file.c_str(), 0);
}
// The settings folder handed to another user, who could have planted the file.
void giveSettingsFolderAway(const std::string& file) {
    // With the module's own file this is its settings folder, the {home}/.Orvo/editor named in the
    // case's expected error.
    const std::string folder = fs::path(file).parent_path().string();
    // Handing a file to another user needs root; a failure is recorded without stopping, and the
    // case's text then fails too.
    if (::chown(folder.c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser) != 0) {
        ADD_FAILURE() << "chown " << folder;
    }
}
// The module's file and its folders gone: the module would create them.
void removeSettingsFolder(const std::string& file) {
    // Two levels up from the file: .Orvo goes with everything in it, so the module would have to
    // create both .Orvo and .Orvo/editor.
    fs::remove_all(fs::path(file).parent_path().parent_path());
}

// GoogleTest prints a failing parameter by its case name rather than by its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// RtdCtlTest provides the work folder, HOME, the module's settingsFile and run(); each case of the
// table below gets a fresh fixture.
class RtdCtlCheckTest : public RtdCtlTest, public ::testing::WithParamInterface<CheckCase> {};

// Printed after the verdict when the module's own file is checked and judged valid, even when
// --strict then fails it; cases change single lines with replaceAll, e.g. "listenPort: 1234" to
// "listenPort: 80" for a file setting 80.
const std::string kDefaults =
    "the module runs with:\nRTDserverHost: localhost\nRTDserverPort: 50251\nReadTime_ms: "
    "3000\nlistenHost: localhost\nlistenPort: 1234\nlogLevel: info\nuseJSONtoRTD: false\n";
// Printed after the verdict on any other file, valid or not; "{module}" becomes the fixture's
// settingsFile.
const std::string kModuleReads = "the module reads {module}\n";

// What GCC shows under a diagnostic at `column` of line `line` (no tabs, no more than 160
// bytes): the line, and a caret under the column.
std::string quoted(int line, const std::string& source, int column) {
    // Precondition: `line` below 10000 and `column` at least 1, or the padding counts below wrap
    // around as unsigned sizes.
    const std::string number = std::to_string(line);
    // Example: quoted(3, "  oops", 3) gives "    3 |   oops" then "      |   ^": the number
    // right-aligned in four columns after one blank, and the caret after column-1 = 2 blanks.
    return " " + std::string(4 - number.size(), ' ') + number + " | " + source + "\n" +
           std::string(5, ' ') + " | " + std::string(column - 1, ' ') + "^\n";
}

// Writes or makes the case's file, runs "check" on it, then compares both streams and the exit
// status with the table.
TEST_P(RtdCtlCheckTest, ReportsEveryDiagnosticWithItsPlace) {
    const CheckCase& c = GetParam();
    // "{module}" names the module's file on the command line; "{none}" lets the tool pick it by
    // default; either one makes the case about settingsFile.
    const auto named = std::find(c.arguments.begin(), c.arguments.end(), "{module}");
    const bool moduleFile = named != c.arguments.end() ||
                            std::count(c.arguments.begin(), c.arguments.end(), "{none}") > 0;
    // Any other case gets its own file in the work folder, named after the case so that cases
    // never share one.
    const std::string file = moduleFile ? settingsFile : work / (std::string(c.name) + ".json");
    // A nullopt content writes nothing, leaving the path to `make` or absent.
    if (c.content) {
        orvo_test::writeFile(file, replaceAll(*c.content, "{nested}",
                                              std::string(100000, '[') + std::string(100000, ']')));
    }
    // Runs after the write, so giveSettingsFolderAway hands over a folder that already holds the
    // case's file.
    c.make(file);
    std::vector<std::string> argv = {ORVO_RTDCTL, "check"};
    // The case's arguments go before the file, in their order: "{none}" is dropped, since it only
    // marks the default choice, and "{module}" becomes the settings file's path.
    for (const std::string& argument : c.arguments) {
        if (argument != "{none}") {
            argv.push_back(argument == "{module}" ? settingsFile : argument);
        }
    }
    // Only a file of the case's own is named last; for the module's file the arguments already say
    // how it is reached.
    if (!moduleFile) {
        argv.push_back(file);
    }
    // For asNobody cases the same argv is wrapped rather than rebuilt, so both kinds run the same
    // words.
    const auto result = run(c.asNobody ? asNobody(argv) : argv);
    // {home} is the fixture's HOME folder, which appears in the messages about the settings
    // folder.
    EXPECT_EQ(result.err, replaceAll(replaceAll(c.err, "{file}", file), "{home}", home.path()));
    EXPECT_EQ(result.out, replaceAll(replaceAll(c.out, "{file}", file), "{module}", settingsFile));
    EXPECT_EQ(result.exitCode, c.exitCode);
    // When the module's file was meant to be absent it must still be absent afterwards: check
    // reports what the module would do and creates neither the file nor its folders.
    EXPECT_FALSE(moduleFile && !c.content && fs::exists(file)) << "check writes nothing";
}

// Each case is named by its `name` field, so a failure reads as e.g.
// Files/RtdCtlCheckTest.NotJson.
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
        // A new user's: no fault, --strict included.
        CheckCase{"MissingModuleFile",
                  std::nullopt,
                  removeSettingsFolder,
                  {"--strict", "{none}"},
                  "",
                  "{file}: valid (no file yet: the module writes one with the defaults on its "
                  "first request)\n" +
                      kDefaults,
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
        // A bidi override and a C1 character before the key: escaped in the line, the caret
        // still under the key.
        CheckCase{"EscapesBeforeTheColumn",
                  "{\"listenHost\": \"\xe2\x80\xae\xc2\x9bx\", \"colour\": 1}",
                  nothing,
                  {},
                  "{file}:1:26: warning: unknown key \"colour\"; the module ignores it\n" +
                      quoted(1, R"({"listenHost": "\xe2\x80\xae\xc2\x9bx", "colour": 1})", 41),
                  "{file}: valid, 1 warning\n" + kModuleReads,
                  0,
                  false},
        // The line is shown around the column, 160 bytes of it; its control character escaped
        // as every field is, the caret under the escape.
        CheckCase{"ALongTokenIsShortened",
                  "{\"listenPort\": \"" + std::string(1000, 'a') + "\x01\"}",
                  nothing,
                  {},
                  "{file}:1:1017: error: not JSON: syntax error while parsing value - invalid "
                  "string: control character U+0001 (SOH) must be escaped to \\u0001; last "
                  "read: '\"" +
                      std::string(118, 'a') + "[... 811 bytes ...]" + std::string(71, 'a') +
                      "<U+0001>'\n    1 | ..." + std::string(154, 'a') + "\\x01\"}\n      | " +
                      std::string(157, ' ') + "^\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"DeepValueOfAKnownKey",
                  "{\"listenPort\": {nested}}",
                  nothing,
                  {},
                  "{file}:1:2: error: listenPort: expected a number from 0 to 65535, found an "
                  "array nested 100000 levels deep\n    1 | {\"listenPort\": " +
                      std::string(145, '[') + "...\n      |  ^\n",
                  "{file}: invalid, 1 error\n" + kModuleReads,
                  1,
                  false},
        CheckCase{"DeepValueOfAnUnknownKey",
                  "{\"x\": {nested}}",
                  nothing,
                  {},
                  "{file}:1:2: warning: unknown key \"x\"; the module ignores it (its value is an "
                  "array nested 100000 levels deep)\n    1 | {\"x\": " +
                      std::string(154, '[') + "...\n      |  ^\n",
                  "{file}: valid, 1 warning\n" + kModuleReads,
                  0,
                  false},
        CheckCase{"DeepFile",
                  "{nested}",
                  nothing,
                  {"{none}"},
                  "{file}:1:1: error: the file holds an array nested 100000 levels deep, not "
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
// Root checks a user's file by its path with that user's eyes, as its other looks do: the
// file's values are judged, not its owner.
TEST_F(RtdCtlTest, RootChecksAUsersFileByPathAsThatUser) {
    // The helper may skip the test or fail fatally; GTEST_SKIP or a fatal assertion inside a
    // helper ends only the helper, hence the check that follows.
    anotherUsersFolder();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The same layout as a module settings file, but under the work folder and reached only
    // through its path.
    const fs::path file = work / ".Orvo/editor/OrvoRTD_settings.json";
    fs::create_directories(file.parent_path());
    // 99999 is out of range, so the verdict must come from judging the values: it is read modulo
    // 65536, 99999 - 65536 = 34463.
    orvo_test::writeFile(file.string(), R"({"listenPort":99999})");
    // All three levels, from .Orvo down to the file, go to the unprivileged user, so no part of
    // the path is root's; the ASSERT stops the test if any chown fails.
    for (const fs::path& path : {fs::path(work / ".Orvo"), file.parent_path(), file}) {
        ASSERT_EQ(::chown(path.c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser),
                  0);
    }
    // The file is named by path, so the tool takes it as a file of the user's, not as the module's
    // default.
    const auto result = rtdctl({"check", file.string()});
    // Only the value error is expected, and no complaint about the folder's owner as in
    // AnotherUsersSettingsFolder: the owner is not judged when the file is named.
    EXPECT_EQ(result.err, file.string() +
                              ":1:2: error: listenPort: expected a number from 0 to 65535, found "
                              "99999, which is read as 34463\n    1 | {\"listenPort\":99999}\n"
                              "      |  ^\n");
    // One error gives exit status 1, as in the table.
    EXPECT_EQ(result.exitCode, 1);
}

TEST_F(RtdCtlTest, CheckColoursOnlyATerminalWithoutNoColor) {
    writeSettings(R"({"listenPort":"80"})");
    // GCC's form: SGR bold red, erase to end of line, the text, then reset followed by another
    // erase.
    const std::string red = "\033[01;31m\033[Kerror: \033[m\033[K";
    const std::string caret = "\033[01;32m\033[K^\033[m\033[K";
    // Standard error goes to a pipe here, not a terminal, so even with NO_COLOR removed and TERM
    // set to xterm no escape byte at all may appear.
    const auto piped = rtdctl({"check"}, {{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}});
    EXPECT_EQ(piped.err.find('\033'), std::string::npos) << piped.err;
    // The pipe check above has already run; only the terminal cases need script.
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "no script(1) for a terminal";
    }
    struct Case {
        std::optional<std::string> noColor;
        bool coloured;
    };
    // NO_COLOR unset or set but empty both count as absent and keep colours; any non-empty value
    // such as "1" turns them off.
    for (const Case& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
        SCOPED_TRACE(c.noColor ? "NO_COLOR=" + *c.noColor : "no NO_COLOR");
        // script(1) puts the tool on a terminal and copies what it writes there.
        const auto onTerminal = run(
            {"/usr/bin/script", "-qec",
             std::string(ORVO_RTDCTL) + " --library " + ORVO_RTD_LIBRARY + " check", "/dev/null"},
            {{"NO_COLOR", c.noColor}, {"TERM", "xterm"}});
        // The location is bold and followed by one plain blank, then the red "error:" and the
        // message, in that exact order.
        EXPECT_EQ(onTerminal.out.find("\033[01m\033[K" + settingsFile + ":1:2:\033[m\033[K " + red +
                                      "listenPort: expected") != std::string::npos,
                  c.coloured)
            << onTerminal.out;
        // The caret line must carry the green caret exactly as GCC writes it.
        EXPECT_EQ(onTerminal.out.find(caret) != std::string::npos, c.coloured);
        // An uncoloured run must contain no escape byte anywhere, not merely lack the two
        // sequences checked above.
        EXPECT_EQ(onTerminal.out.find('\033') != std::string::npos, c.coloured);
    }
}

}  // namespace
}  // namespace rtdctl_test
