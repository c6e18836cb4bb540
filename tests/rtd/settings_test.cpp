// The settings store: location, file format, type rules, every outcome of a load and of the
// default file's write, and the process's own settings. Loads run in this process unless a
// case needs permissions or a fresh process.
#include "rtd/settings/settings.h"
#include "rtd/logging/log.h"
#include "rtd/settings/setting_keys.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using Orvo::RTD::DefaultFileWrite;
using Orvo::RTD::findSettingKey;
using Orvo::RTD::kSettingKeys;
using Orvo::RTD::loadSettings;
using Orvo::RTD::OrvoRTDSettings;
using Orvo::RTD::readSettingText;
using Orvo::RTD::settingJson;
using Orvo::RTD::SettingKey;
using Orvo::RTD::SettingsLoad;
using Orvo::RTD::settingText;
using Orvo::RTD::Severity;
using Orvo::RTD::untrustedSettingsLocation;
using Orvo::RTD::writeDefaultSettings;
using orvo_test::readFile;
using orvo_test::TempDir;
using orvo_test::writeFile;

// The exact text expected from writing default-constructed settings. It is compact, and its keys
// are in byte order, so "RTDserverHost" sorts before "ReadTime_ms" ('T' < 'e') and every
// capitalised key sorts before "listenHost". Every load that falls back is expected to report
// these values.
constexpr const char* kDefaultFile =
    R"({"RTDserverHost":"localhost","RTDserverPort":50251,"ReadTime_ms":3000,)"
    R"("listenHost":"localhost","listenPort":1234,"logLevel":"info","useJSONtoRTD":false})";

// The seven values as the settings method reports them.
std::string values(const OrvoRTDSettings& s) {
    // The values go through the library's conversion to a json object. nlohmann::json keeps object
    // keys in a std::map, so dump() gives them sorted and compact. That makes the result
    // comparable as a plain string with kDefaultFile and defaultsWith().
    return json(s).dump();
}

// Builds the expected values as the defaults with some keys replaced. For example,
// {"listenPort":4000} gives kDefaultFile with 4000 in place of 1234, dumped in the same sorted,
// compact form.
std::string defaultsWith(const json& changes) {
    json expected = json::parse(kDefaultFile);
    expected.update(changes);
    return expected.dump();
}

// Turns a load result into a word, so that cases can state the expected outcome as a string and
// failures print readably.
std::string resultName(SettingsLoad::Result result) {
    using R = SettingsLoad::Result;
    switch (result) {
        case R::loaded:
            return "loaded";
        case R::noFile:
            return "no file";
        case R::emptyFile:
            return "empty file";
        case R::unreadable:
            return "unreadable";
        case R::untrusted:
            return "untrusted";
        case R::failed:
            return "failed";
    }
    // Reached only for a value outside the six listed results.
    return "?";
}

// Any result other than written or fileNotWritten prints as "folder not made".
std::string writeName(DefaultFileWrite::Result result) {
    using W = DefaultFileWrite::Result;
    return result == W::written          ? "written"
           : result == W::fileNotWritten ? "file not written"
                                         : "folder not made";
}

// Every file and folder under `root` (links not followed), with its content: what a load may
// not change.
std::string tree(const fs::path& root) {
    std::string listing;
    // The default iterator does not descend through directory links, so a link to a folder
    // elsewhere is listed but its contents are not.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        // symlink_status describes the entry itself. A link is therefore reported as a link, not
        // read through, and a link that leads nowhere still gets a status.
        const fs::file_status status = fs::symlink_status(it->path());
        listing += it->path().string();
        if (fs::is_regular_file(status)) {
            // Contents are part of the listing, so a load that rewrote a file would show up as a
            // difference, not only one that created or removed an entry.
            listing += " = " + readFile(it->path().string());
        } else if (fs::is_symlink(status)) {
            // Link targets are recorded so that a retargeted link also counts as a change.
            listing += " -> " + fs::read_symlink(it->path()).string();
        }
        listing += "\n";
    }
    return listing;
}

// Each case runs in a child process, so HOME can be set, emptied or removed without touching this
// test process's own environment.
TEST(SettingsLocation, FollowsHome) {
    struct Case {
        std::optional<std::string> home;
        std::string folder;
    };
    // A trailing slash on HOME must not change the folder. An empty HOME falls back to /tmp just
    // like an unset one.
    const std::vector<Case> cases = {
        {"/home/anna", "/home/anna/.Orvo/editor"},
        {"/home/anna/", "/home/anna/.Orvo/editor"},
        {std::nullopt, "/tmp/.Orvo/editor"},
        // Not .Orvo/editor under whatever folder the host runs in.
        {"", "/tmp/.Orvo/editor"},
    };
    for (const auto& c : cases) {
        orvo_test::ProcessOptions options;
        // nullopt stands for HOME being unset, as the failure label below shows.
        options.env["HOME"] = c.home;
        const auto result = orvo_test::runInChild(
            [] {
                // Printed without a newline, so the child's whole output must equal the folder
                // exactly.
                std::printf("%s", Orvo::RTD::getEditorSettingsHomePath().string().c_str());
                return 0;
            },
            options);
        EXPECT_EQ(result.out, c.folder) << (c.home ? *c.home : "(unset)");
    }
}

TEST(SettingsFile, TextIsCompactWithKeysInByteOrderAndUtf8AsItIs) {
    // Default-constructed settings must serialise to exactly kDefaultFile.
    EXPECT_EQ(Orvo::RTD::settingsFileText(OrvoRTDSettings()), kDefaultFile);
    OrvoRTDSettings settings;
    settings.listenHost = "сервер.пример";
    EXPECT_EQ(Orvo::RTD::settingsFileText(settings),
              defaultsWith({{"listenHost", "сервер.пример"}}));
}

// One load case: the file's content, the expected result word, and either the expected values or
// the library's error kind.
struct LoadCase {
    const char* name;
    std::string content;
    std::string result;
    std::string expected;  // the values, or the JSON library's kind of error
};

TEST(SettingsFile, LoadsByTheTypeRules) {
    // The rules these rows pin down are as follows. Missing and unknown keys ("other") are
    // ignored. Ports keep the low 16 bits, so 65536 gives 0 and -1 gives 65535. Booleans count as
    // 1 or 0. Reals are cut toward zero before wrapping: -1.5 becomes -1, then 65535, and
    // 4294967298.7 becomes 4294967298, then 2 for the 32-bit time. A level that is not a known
    // lower-case name, or not a string, loads as "none". A top level that is not an object leaves
    // the defaults. Strings for numbers, numbers for flags or hosts, and null time are type
    // errors.
    const std::vector<LoadCase> cases = {
        {"only one key", R"({"listenPort":4000})", "loaded", defaultsWith({{"listenPort", 4000}})},
        {"every key",
         R"({"logLevel":"verbose","listenHost":"h1","listenPort":1,"useJSONtoRTD":true,)"
         R"("RTDserverHost":"h2","RTDserverPort":2,"ReadTime_ms":3,"other":[1]})",
         "loaded",
         R"({"RTDserverHost":"h2","RTDserverPort":2,"ReadTime_ms":3,"listenHost":"h1",)"
         R"("listenPort":1,"logLevel":"verbose","useJSONtoRTD":true})"},
        {"boolean port", R"({"listenPort":true})", "loaded", defaultsWith({{"listenPort", 1}})},
        {"false port", R"({"RTDserverPort":false})", "loaded",
         defaultsWith({{"RTDserverPort", 0}})},
        {"port keeps low 16 bits", R"({"listenPort":65536})", "loaded",
         defaultsWith({{"listenPort", 0}})},
        {"negative port", R"({"listenPort":-1})", "loaded", defaultsWith({{"listenPort", 65535}})},
        {"real is cut toward zero", R"({"ReadTime_ms":2.9})", "loaded",
         defaultsWith({{"ReadTime_ms", 2}})},
        {"negative real", R"({"listenPort":-1.5})", "loaded",
         defaultsWith({{"listenPort", 65535}})},
        {"huge real keeps low bits", R"({"ReadTime_ms":4294967298.7})", "loaded",
         defaultsWith({{"ReadTime_ms", 2}})},
        {"time keeps low 32 bits", R"({"ReadTime_ms":4294967297})", "loaded",
         defaultsWith({{"ReadTime_ms", 1}})},
        {"level with capital", R"({"logLevel":"Debug"})", "loaded",
         defaultsWith({{"logLevel", "none"}})},
        {"level as number", R"({"logLevel":5})", "loaded", defaultsWith({{"logLevel", "none"}})},
        {"level null", R"({"logLevel":null})", "loaded", defaultsWith({{"logLevel", "none"}})},
        {"level warning", R"({"logLevel":"warning"})", "loaded",
         defaultsWith({{"logLevel", "warning"}})},
        {"empty array", "[]", "loaded", kDefaultFile},
        {"lone string", R"("text")", "loaded", kDefaultFile},
        {"white space around", " \n{\"listenHost\":\"x\"}\n ", "loaded",
         defaultsWith({{"listenHost", "x"}})},
        {"empty file", "", "empty file", kDefaultFile},
        {"port as string", R"({"listenPort":"4000"})", "failed", "type_error"},
        {"flag as number", R"({"useJSONtoRTD":1})", "failed", "type_error"},
        {"host as number", R"({"listenHost":1})", "failed", "type_error"},
        {"time as null", R"({"ReadTime_ms":null})", "failed", "type_error"},
        {"not JSON", "{listenPort:1}", "failed", "parse_error"},
        {"comment", "{/* c */}", "failed", "parse_error"},
        {"second value", "{} {}", "failed", "parse_error"},
        {"invalid UTF-8", "{\"listenHost\":\"\xff\"}", "failed", "parse_error"},
        {"number beyond a double", R"({"listenPort":1e400})", "failed", "out_of_range"},
    };
    for (const auto& c : cases) {
        // Names the row in any failure, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "OrvoRTD_settings.json";
        // Each row gets its own temporary folder, so no row sees another's file.
        writeFile(file, c.content);
        const SettingsLoad load = loadSettings(file);
        EXPECT_EQ(resultName(load.result), c.result);
        if (load.result == SettingsLoad::Result::failed) {
            // The library's exception text starts with an id such as
            // "[json.exception.type_error.302]". Matching the kind with its trailing dot checks
            // that the reason carries the library's own error kind.
            EXPECT_NE(load.reason.find("[json.exception." + c.expected + "."), std::string::npos)
                << load.reason;
            // A failed load reports only the defaults. Keys that were valid in the same file, or
            // parsed before the error, are not kept.
            EXPECT_EQ(values(load.values), kDefaultFile);
        } else {
            EXPECT_EQ(values(load.values), c.expected);
        }
        // Whatever the outcome, loading an existing file must leave its bytes as they were.
        EXPECT_EQ(readFile(file), c.content) << "an existing file is never rewritten";
    }
}

// Runs `body` in a child process as an unprivileged user, so that permissions apply to it.
std::string unprivileged(const std::function<std::string()>& body) {
    // Capturing body by reference is sound because the child runs and finishes before this
    // function returns.
    const auto result = orvo_test::runInChild([&body] {
        // Only the child gives up root. The parent keeps its own rights for building and removing
        // the test folders.
        orvo_test::dropRootPrivileges();
        // The body's result comes back through the child's stdout, so the body must print nothing
        // else.
        std::printf("%s", body().c_str());
        return 0;
    });
    return result.out;
}

// What the file system does to a load: a failure carries its error, a file that cannot be
// opened gives the defaults with the reason.
TEST(SettingsFile, FileSystemOutcomes) {
    struct Case {
        const char* name;
        // Builds the scene under the temporary root and returns the path to load.
        std::function<fs::path(const fs::path& root)> make;  // the file to load
        // True where the outcome depends on permission bits, which only a non-root process is held
        // to.
        bool asOtherUser;
        std::string result;  // result: reason
    };
    const std::vector<Case> cases = {
        {"a folder in place of the file",
         [](const fs::path& root) {
             // A folder where the file should be gives "failed", not "unreadable", with the file
             // system's error for asking a folder's size.
             fs::create_directories(root / "OrvoRTD_settings.json");
             return root / "OrvoRTD_settings.json";
         },
         false, "failed: Operation not permitted"},  // the file system's words for a size query
        {"a file that may not be read",
         [](const fs::path& root) {
             writeFile((root / "OrvoRTD_settings.json").string(), R"({"listenPort":4000})");
             ::chmod((root / "OrvoRTD_settings.json").c_str(), 0);
             return root / "OrvoRTD_settings.json";
         },
         true, "unreadable: Permission denied"},
        {"a folder on the way that may not be searched",
         [](const fs::path& root) {
             fs::create_directories(root / "closed" / "inner");
             ::chmod((root / "closed").c_str(), 0);
             return root / "closed" / "inner" / "OrvoRTD_settings.json";
         },
         true, "failed: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = c.make(dir.path());
        // A snapshot of everything under the root, taken after the scene is built, so the load can
        // be checked for side effects.
        const std::string before = tree(dir.path());
        const auto outcome = [&file] {
            const SettingsLoad load = loadSettings(file);
            // Joins result, reason and values into one string, so a single comparison checks all
            // three.
            return resultName(load.result) + ": " + load.reason + " " + values(load.values);
        };
        // Every row expects the defaults, whatever the reason.
        EXPECT_EQ(c.asOtherUser ? unprivileged(outcome) : outcome(), c.result + " " + kDefaultFile);
        EXPECT_EQ(tree(dir.path()), before);
    }
}

// A file is bounded before it is read: one over the limit (a sparse file costs nothing to
// make and its size to read) gives the defaults with its size, the limit and nothing read.
TEST(SettingsFile, OverTheLimitIsNotRead) {
    // The expected texts below pin this limit at 262144 bytes.
    constexpr std::size_t limit = Orvo::RTD::kSettingsFileLimit;
    const std::string port = R"({"listenPort":4000})";
    struct Case {
        const char* name;
        // The total size: the small JSON text, then blanks or a hole up to this size.
        std::uint64_t size;  // the file's size: `port`, padded with blanks or a hole
        bool sparse;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"a sparse file of 3 GiB", 3ULL << 30, true,
         "unreadable: it is 3221225472 bytes, over the limit of 262144 " +
             std::string(kDefaultFile)},
        {"one byte over", limit + 1, false,
         "unreadable: it is 262145 bytes, over the limit of 262144 " + std::string(kDefaultFile)},
        {"at the limit", limit, false, "loaded:  " + defaultsWith({{"listenPort", 4000}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = fs::path(dir.path()) / "OrvoRTD_settings.json";
        if (c.sparse) {
            writeFile(file.string(), port);
            // Extending with truncate leaves a hole, so the 3 GiB file uses almost no disk. Only
            // its size can make it be refused.
            ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(c.size)), 0);
        } else {
            // Pads with blanks to exactly c.size bytes. One byte over (262145) must be refused
            // without being read.
            writeFile(file.string(), port + std::string(c.size - port.size(), ' '));
        }
        const SettingsLoad load = loadSettings(file);
        EXPECT_EQ(resultName(load.result) + ": " + load.reason + " " + values(load.values),
                  c.outcome);
    }

    // The module runs with the defaults and logs why.
    TempDir home;
    const fs::path folder = fs::path(home.path()) / ".Orvo" / "editor";
    fs::create_directories(folder);
    writeFile((folder / "OrvoRTD_settings.json").string(), port);
    // The same 3 GiB sparse file, this time where the process's own settings look for it.
    ASSERT_EQ(::truncate((folder / "OrvoRTD_settings.json").c_str(), 3LL << 30), 0);
    orvo_test::ProcessOptions options;
    // The child's HOME points at the temporary home, so instance() looks under it.
    options.env["HOME"] = home.path();
    const auto result = orvo_test::runInChild(
        [] {
            // Error logging is set up before the first instance() call, so the refusal is logged
            // to the output checked below.
            Orvo::RTD::log::setUp(Severity::error);
            std::printf("VALUES %s\n", values(OrvoRTDSettings::instance()).c_str());
            return 0;
        },
        options);
    // An exit code of 0 shows the oversized file does not stop the process.
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("VALUES " + std::string(kDefaultFile) + "\n"), std::string::npos)
        << result.out;
    // The logged reason carries the same size and limit as the load's reason.
    EXPECT_NE(result.out.find(" fault: it is 3221225472 bytes, over the limit of 262144\n"),
              std::string::npos)
        << result.out;
}

// With no file a load says what writing the default file would do and writes nothing; the
// write then does just that.
TEST(SettingsFile, NoFileTellsWhatTheDefaultFileWriteDoes) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& root)> make;  // the file to load
        // True where the load's prediction must be carried out unprivileged, because root could
        // write anywhere.
        bool asOtherUser;
        // The expected outcome name and reason. "{root}" is replaced with the temporary folder
        // before comparing.
        std::string write;  // what the write comes to: "{root}" stands for the folder
        // Set on just the rows whose write comes to "folder not made".
        bool failsTheModule;
    };
    const std::vector<Case> cases = {
        {"folders to make",
         [](const fs::path& root) { return root / "a" / "b" / "OrvoRTD_settings.json"; }, false,
         "written: ", false},
        {"a file where a folder must go",
         [](const fs::path& root) {
             // A plain file named "blocker" sits where a folder is needed two levels above the
             // settings file, so the folder cannot be made. The module fails.
             writeFile((root / "blocker").string(), "x");
             return root / "blocker" / "editor" / "OrvoRTD_settings.json";
         },
         false, "folder not made: {root}/blocker is not a folder", true},
        {"a file in place of the folder",
         [](const fs::path& root) {
             // Here "blocker" is the file's own folder. The outcome is "file not written", which
             // does not fail the module.
             writeFile((root / "blocker").string(), "x");
             return root / "blocker" / "OrvoRTD_settings.json";
         },
         false, "file not written: {root}/blocker is not a folder", false},
        {"a link that leads nowhere",
         [](const fs::path& root) {
             // A dangling link at the file's path: the load finds no file, yet the write must not
             // go through the link.
             fs::create_symlink(root / "missing" / "target", root / "OrvoRTD_settings.json");
             return root / "OrvoRTD_settings.json";
         },
         false, "file not written: a link that leads nowhere stands in its place", false},
        {"a folder above that may not be written",
         [](const fs::path& root) { return root / "a" / "OrvoRTD_settings.json"; }, true,
         "folder not made: cannot write in {root} (Permission denied)", true},
        {"a folder that may not be written",
         [](const fs::path& root) { return root / "OrvoRTD_settings.json"; }, true,
         "file not written: cannot write in {root} (Permission denied)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = c.make(dir.path());
        const std::string expected =
            std::regex_replace(c.write, std::regex("\\{root\\}"), dir.path());
        const std::string before = tree(dir.path());
        // Asks the load alone what the default file write would do, and whether that outcome fails
        // the module.
        const auto predicted = [&file] {
            const SettingsLoad load = loadSettings(file);
            return resultName(load.result) + " " + values(load.values) + " " +
                   writeName(load.defaultFile.result) + ": " + load.defaultFile.reason +
                   (load.failsTheModule() ? " (fails)" : "");
        };
        EXPECT_EQ(c.asOtherUser ? unprivileged(predicted) : predicted(),
                  "no file " + std::string(kDefaultFile) + " " + expected +
                      (c.failsTheModule ? " (fails)" : ""));
        // Predicting the write must not create folders or files.
        EXPECT_EQ(tree(dir.path()), before) << "a load creates nothing";
        // Now performs the write itself. The file's content is appended only when it was written.
        const auto written = [&file] {
            const DefaultFileWrite write = writeDefaultSettings(file);
            return writeName(write.result) + (write.result == DefaultFileWrite::Result::written
                                                  ? ": " + readFile(file.string())
                                                  : "");
        };
        const std::string result = c.asOtherUser ? unprivileged(written) : written();
        // Compares only the outcome name before the first ':'. A failed write prints just its
        // name, with no colon, so find gives npos and substr keeps the whole string. For example,
        // "folder not made" is compared with the text before ":" in "folder not made: ...".
        EXPECT_EQ(result.substr(0, result.find(':')), expected.substr(0, expected.find(':')));
        // True only when the expected text starts with "written". "file not written" does not, so
        // it goes to the else branch.
        if (expected.rfind("written", 0) == 0) {
            EXPECT_EQ(result, "written: " + std::string(kDefaultFile));
        } else {
            // A write that fails must leave the tree as it found it.
            EXPECT_EQ(tree(dir.path()), before);
        }
    }
}

// The process's settings: a load that fails, or a default file that has no folder, throws and
// leaves nothing behind; the next call tries again. Each case in a fresh process.
TEST(SettingsInstance, WritesTheDefaultFileOrThrowsAndTriesAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> make;
        // The values from the first instance() call, or "throws" if it raised.
        std::string first;  // the values, or "throws"
        // The settings file's content right after that first call, or "-" when it does not exist.
        std::string file;   // the settings file afterwards ("-": none)
    };
    const std::vector<Case> cases = {
        {"no file", [](const fs::path&) {}, kDefaultFile, kDefaultFile},
        {"a file",
         [](const fs::path& home) {
             fs::create_directories(home / ".Orvo/editor");
             writeFile((home / ".Orvo/editor/OrvoRTD_settings.json").string(),
                       R"({"listenPort":4000})");
         },
         defaultsWith({{"listenPort", 4000}}), R"({"listenPort":4000})"},
        {"not JSON",
         [](const fs::path& home) {
             fs::create_directories(home / ".Orvo/editor");
             writeFile((home / ".Orvo/editor/OrvoRTD_settings.json").string(), "{");
         },
         "throws", "{"},
        {"no folder can be made",
         [](const fs::path& home) { writeFile((home / ".Orvo").string(), "x"); }, "throws", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // The scene is built in the parent, before the fresh child process reads it.
        c.make(home.path());
        orvo_test::ProcessOptions options;
        options.env["HOME"] = home.path();
        const fs::path file = fs::path(home.path()) / ".Orvo/editor/OrvoRTD_settings.json";
        const auto result = orvo_test::runInChild(
            [&file] {
                // Turns any std::exception from instance() into "throws", so the first and second
                // calls can be printed the same way.
                const auto attempt = [] {
                    try {
                        return values(OrvoRTDSettings::instance());
                    } catch (const std::exception&) {
                        return std::string("throws");
                    }
                };
                std::printf("%s\n", attempt().c_str());
                std::printf("%s\n", fs::exists(file) ? readFile(file.string()).c_str() : "-");
                // Whatever was in the way gone, a good file: the next call loads it.
                fs::remove_all(file.parent_path().parent_path());
                fs::create_directories(file.parent_path());
                writeFile(file.string(), R"({"listenPort":5000})");
                // The second call runs in the same process. After a throw it tries again and loads
                // port 5000. After a success it is expected to return the first values unchanged,
                // even though the file now says 5000.
                std::printf("%s\n", attempt().c_str());
                return 0;
            },
            options);
        // The expected result of the second call: port 5000 if the first call threw, otherwise the
        // first call's values again.
        const std::string again =
            c.first == "throws" ? defaultsWith({{"listenPort", 5000}}) : c.first;
        EXPECT_EQ(result.out, c.first + "\n" + c.file + "\n" + again + "\n");
    }
}

// The server's command line and the log show each value as settingText writes it; reading that
// text back gives the same value, and a text it never writes is refused.
TEST(SettingKeys, TheServersTextReadsBackAsTheValue) {
    // Boundary values for each field: the highest port, port 0, and the largest 32-bit time,
    // 4294967295.
    OrvoRTDSettings written;
    written.logLevel = Severity::debug;
    written.listenHost = "127.0.0.2";
    written.listenPort = 65535;
    written.useJSONtoRTD = true;
    written.RTDserverHost = "rtd.example";
    written.RTDserverPort = 0;
    written.ReadTime_ms = 4294967295u;
    OrvoRTDSettings read;
    // For each key, the text settingText writes is read back into a fresh object. That key's JSON
    // must then match the original's.
    for (const SettingKey& key : kSettingKeys) {
        SCOPED_TRACE(key.name);
        EXPECT_TRUE(readSettingText(key, settingText(key, written), read));
        EXPECT_EQ(settingJson(key, read), settingJson(key, written));
    }
    const struct {
        const char* key;
        const char* text;
    } refused[] = {{"listenPort", "65536"}, {"listenPort", ""},   {"listenPort", "-1"},
                   {"useJSONtoRTD", "yes"}, {"logLevel", "info"}, {"ReadTime_ms", "1.5"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.key) + " " + r.text);
        // A refused text must leave every field at its default, not only the one the key names.
        OrvoRTDSettings untouched;
        // Every key named in the table must be found, since the result is dereferenced without a
        // check.
        EXPECT_FALSE(readSettingText(*findSettingKey(r.key), r.text, untouched));
        EXPECT_EQ(nlohmann::json(untouched), nlohmann::json(OrvoRTDSettings()));
    }
}

TEST(SeverityNames, BothWays) {
    const std::vector<std::pair<Severity, std::string>> table = {
        {Severity::none, "none"},       {Severity::fatal, "fatal"}, {Severity::error, "error"},
        {Severity::warning, "warning"}, {Severity::info, "info"},   {Severity::debug, "debug"},
        {Severity::verbose, "verbose"}};
    // Each name must write and read back in both directions.
    for (const auto& [severity, name] : table) {
        EXPECT_EQ(json(severity), name);
        EXPECT_EQ(json(name).get<Severity>(), severity);
    }
    // A number cast to Severity that matches none of the listed names writes as "none".
    EXPECT_EQ(json(static_cast<Severity>(7)), "none");
    EXPECT_EQ(json(static_cast<Severity>(-1)), "none");
    // A JSON value that is not a string reads as none rather than throwing. This agrees with a
    // null or numeric logLevel loading as "none".
    EXPECT_EQ(json::array().get<Severity>(), Severity::none);
}

// Where the check finds another user's hand: the settings folder, the folder above it, the
// file, links as links and as what they lead to. Run as root; the last row checks as another
// user, for whom root's folders are as good as their own.
TEST(SettingsTrust, ReasonsNameTheOwnerOrTheWriters) {
    // lchown to another user needs root, so the test cannot build its scenes without it.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing files to another user needs root";
    }
    const std::string user = " belongs to user " + std::to_string(orvo_test::kUnprivilegedUser);
    struct Case {
        const char* name;
        std::function<void(const fs::path& orvo, const fs::path& editor, const fs::path& file)>
            make;
        // The expected reason. An empty one means the location is accepted.
        std::string reason;  // "{orvo}", "{editor}" and "{file}" stand for the paths
        // When true, the check runs as the unprivileged user instead of as root.
        bool asOtherUser = false;
    };
    const auto give = [](const fs::path& path) {
        ::lchown(path.c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser);
    };
    const std::vector<Case> cases = {
        {"all this user's", [](auto&, auto&, auto&) {}, ""},
        {"nothing there yet", [](auto& orvo, auto&, auto&) { fs::remove_all(orvo); }, ""},
        {"the settings folder another user's", [&](auto&, auto& editor, auto&) { give(editor); },
         "{editor}" + user},
        {"the folder above it another user's", [&](auto& orvo, auto&, auto&) { give(orvo); },
         "{orvo}" + user},
        {"the file another user's", [&](auto&, auto&, auto& file) { give(file); }, "{file}" + user},
        {"a settings folder others may write",
         [](auto&, auto& editor, auto&) { fs::permissions(editor, fs::all_all); },
         "{editor} is writable by other users"},
        {"a shared folder with the sticky bit",
         [](auto& orvo, auto&, auto&) { ::chmod(orvo.c_str(), 01777); }, ""},
        {"a file others may write",
         [](auto&, auto&, auto& file) { fs::permissions(file, fs::all_all); },
         "{file} is writable by other users"},
        {"the file a link of another user's",
         [&](auto&, auto& editor, auto& file) {
             fs::rename(file, editor / "real.json");
             fs::create_symlink(editor / "real.json", file);
             give(file);
         },
         "{file}" + user},
        {"the file a link to another user's file",
         [&](auto&, auto& editor, auto& file) {
             fs::rename(file, editor / "real.json");
             give(editor / "real.json");
             fs::create_symlink(editor / "real.json", file);
         },
         "{file}" + user},
        {"the folder above a link to another user's folder",
         [&](auto& orvo, auto&, auto&) {
             fs::rename(orvo, orvo.parent_path() / "elsewhere");
             give(orvo.parent_path() / "elsewhere");
             fs::create_symlink(orvo.parent_path() / "elsewhere", orvo);
         },
         "{orvo}" + user},
        {"a dangling link of this user's",
         [](auto&, auto&, auto& file) {
             fs::remove(file);
             fs::create_symlink("/nonexistent/target", file);
         },
         ""},
        {"folders of root, read by another user", [&](auto&, auto&, auto& file) { give(file); }, "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        ::chmod(home.path().c_str(), 0755);
        const fs::path orvo = fs::path(home.path()) / ".Orvo";
        const fs::path editor = orvo / "editor";
        const fs::path file = editor / "OrvoRTD_settings.json";
        fs::create_directories(editor);
        writeFile(file.string(), "{}");
        c.make(orvo, editor, file);
        std::string expected = c.reason;
        // A placeholder is replaced only at the start of the reason. For example, "{editor} is
        // writable by other users" becomes "<home>/.Orvo/editor is writable by other users".
        for (const auto& [name, path] : {std::pair<std::string, fs::path>{"{orvo}", orvo},
                                         {"{editor}", editor},
                                         {"{file}", file}}) {
            if (expected.rfind(name, 0) == 0) {
                expected = path.string() + expected.substr(name.size());
            }
        }
        const std::string reason =
            c.asOtherUser ? unprivileged([&] { return untrustedSettingsLocation(file); })
                          : untrustedSettingsLocation(file);
        EXPECT_EQ(reason, expected);
    }
}

// What is read, written and logged with a location the check refuses: with HOME unset the
// settings folder is /tmp/.Orvo/editor, which any local user may make first. /tmp is the
// machine's own, so each case runs in a private mount namespace with a fresh /tmp; the test
// is skipped where no namespace can be made (without root, or in a container that forbids it).
TEST(SettingsTrust, WithoutHomeAFolderUnderTmpMadeByAnotherUserIsNotUsed) {
    const std::string user = " belongs to user " + std::to_string(orvo_test::kUnprivilegedUser);
    // Hands the named entry itself, not a link's target, to the unprivileged user.
    const auto give = [](const char* path) {
        ::lchown(path, orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser);
    };
    struct Case {
        const char* name;
        // Runs inside the child, after the private /tmp has been mounted, so what it creates never
        // reaches the machine's real /tmp.
        std::function<void()> plant;
        // The error record's text as logged. When empty, no error record may appear at all.
        std::string record;  // the error record's text, "" for none
        std::string values;  // what was loaded
        // Paths to inspect after instance() returns, each with the content expected there, or "-"
        // for an entry that must not exist.
        std::vector<std::pair<std::string, std::string>> files;  // path, content ("-": missing)
    };
    // Values that differ from the defaults, so loading this file would show up in VALUES.
    const std::string planted = R"({"listenHost":"0.0.0.0","logLevel":"verbose"})";
    const std::string file = "/tmp/.Orvo/editor/OrvoRTD_settings.json";
    // The start of the logged record. It is followed by the check's reason, which names the first
    // entry found in another user's hands.
    const std::string refused = "Open file: " + file + " fault: ";
    const std::vector<Case> cases = {
        {"a planted settings file",
         [&] {
             // The folder and file are made by root first, then given away, to look as if another
             // user had made them first.
             fs::create_directories("/tmp/.Orvo/editor");
             writeFile(file, planted);
             give("/tmp/.Orvo/editor");
             give(file.c_str());
         },
         refused + "/tmp/.Orvo/editor" + user,
         kDefaultFile,
         {{file, planted}}},
        {"a planted link to where that user wants a file",
         [&] {
             // Here the settings file is a link, owned by the other user, pointing into a folder
             // that user owns.
             fs::create_directories("/tmp/.Orvo/editor");
             fs::create_directories("/tmp/chosen");
             give("/tmp/chosen");
             fs::create_symlink("/tmp/chosen/target", file);
             give("/tmp/.Orvo/editor");
             give(file.c_str());
         },
         refused + "/tmp/.Orvo/editor" + user,
         kDefaultFile,
         {{"/tmp/chosen/target", "-"}}},
        {"an empty folder above",
         [&] {
             fs::create_directories("/tmp/.Orvo");
             give("/tmp/.Orvo");
         },
         refused + "/tmp/.Orvo" + user,
         kDefaultFile,
         {{"/tmp/.Orvo/editor", "-"}}},
        {"nothing planted", [] {}, "", kDefaultFile, {{file, kDefaultFile}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvo_test::ProcessOptions options;
        // Removes HOME from the child, so the settings folder falls under /tmp.
        options.env["HOME"] = std::nullopt;
        const auto result = orvo_test::runInChild(
            [&c] {
                // The child first gets its own mount namespace. It then makes every mount private
                // so the new mount does not spread back out, mounts a fresh tmpfs over /tmp with
                // the usual sticky, world-writable mode, and works from there. If any step fails,
                // it reports SKIP with errno's text and stops.
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
                    ::chdir("/tmp") != 0) {
                    std::printf("SKIP %s\n", std::strerror(errno));
                    return 0;
                }
                c.plant();
                // Logging is set up before instance(), so the refusal's record reaches the
                // captured output.
                Orvo::RTD::log::setUp(Severity::error);
                std::printf("VALUES %s\n", values(OrvoRTDSettings::instance()).c_str());
                for (const auto& [path, content] : c.files) {
                    std::printf(
                        "FILE %s %s\n", path.c_str(),
                        fs::exists(fs::symlink_status(path)) ? readFile(path).c_str() : "-");
                }
                return 0;
            },
            options);
        // A SKIP line at the start of the output means the namespace could not be made, so this
        // case cannot be tested here.
        if (result.out.rfind("SKIP ", 0) == 0) {
            GTEST_SKIP() << "no private mount namespace for /tmp: " << result.out.substr(5);
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("VALUES " + c.values + "\n"), std::string::npos) << result.out;
        for (const auto& [path, content] : c.files) {
            EXPECT_NE(result.out.find("FILE " + path + " " + content + "\n"), std::string::npos)
                << result.out;
        }
        if (c.record.empty()) {
            // For locations that are accepted, no error record of any kind may appear in the
            // output.
            EXPECT_EQ(result.out.find(" ERROR ["), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.out.find(" ERROR ["), std::string::npos) << result.out;
            // The whole record text must appear and end the line, so a longer reason would not
            // match.
            EXPECT_NE(result.out.find(c.record + "\n"), std::string::npos) << result.out;
        }
    }
}

}  // namespace
