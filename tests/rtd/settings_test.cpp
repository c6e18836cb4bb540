// The settings store: location, file format, type rules and every failure outcome. Each case
// builds its own settings object from a file; the process-wide instance is not touched here.
#include "rtd/settings/settings.h"
#include "rtd/logging/log.h"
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

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using Orvo::RTD::OrvoRTDSettings;
using Orvo::RTD::Severity;
using Orvo::RTD::untrustedSettingsLocation;
using orvo_test::readFile;
using orvo_test::TempDir;
using orvo_test::writeFile;

constexpr const char* kDefaultFile =
    R"({"RTDserverHost":"localhost","RTDserverPort":50251,"ReadTime_ms":3000,)"
    R"("listenHost":"localhost","listenPort":1234,"logLevel":"info","useJSONtoRTD":false})";

// The seven values as the settings method reports them.
std::string values(const OrvoRTDSettings& s) {
    return json(s).dump();
}

std::string defaultsWith(const json& changes) {
    json expected = json::parse(kDefaultFile);
    expected.update(changes);
    return expected.dump();
}

TEST(SettingsLocation, FollowsHome) {
    struct Case {
        std::optional<std::string> home;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"/home/anna", "/home/anna/.Orvo/editor"},
        {"/home/anna/", "/home/anna/.Orvo/editor"},
        {std::nullopt, "/tmp/.Orvo/editor"},
        {"", ".Orvo/editor"},
    };
    for (const auto& c : cases) {
        orvo_test::ProcessOptions options;
        options.env["HOME"] = c.home;
        const auto result = orvo_test::runInChild(
            [] {
                std::printf("%s", Orvo::RTD::getEditorSettingsHomePath().string().c_str());
                return 0;
            },
            options);
        EXPECT_EQ(result.out, c.folder) << (c.home ? *c.home : "(unset)");
    }
}

TEST(SettingsFile, MissingFileIsCreatedWithDefaultsAndFolders) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "a" / "b" / "OrvoRTD_settings.json";
    OrvoRTDSettings settings(file);
    EXPECT_EQ(readFile(file.string()), kDefaultFile);
    EXPECT_EQ(values(settings), kDefaultFile);
    EXPECT_EQ(settings.settingsFilePath, file);
}

TEST(SettingsFile, NonAsciiIsWrittenAsUtf8) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "OrvoRTD_settings.json";
    OrvoRTDSettings settings(file);
    settings.listenHost = "сервер.пример";
    settings.save();
    EXPECT_EQ(readFile(file.string()), defaultsWith({{"listenHost", "сервер.пример"}}));
}

struct LoadCase {
    const char* name;
    std::string content;
    std::string expected;  // the values after loading, or the exception kind
};

TEST(SettingsFile, LoadsByTheTypeRules) {
    const std::vector<LoadCase> cases = {
        {"only one key", R"({"listenPort":4000})", defaultsWith({{"listenPort", 4000}})},
        {"every key",
         R"({"logLevel":"verbose","listenHost":"h1","listenPort":1,"useJSONtoRTD":true,)"
         R"("RTDserverHost":"h2","RTDserverPort":2,"ReadTime_ms":3,"other":[1]})",
         R"({"RTDserverHost":"h2","RTDserverPort":2,"ReadTime_ms":3,"listenHost":"h1",)"
         R"("listenPort":1,"logLevel":"verbose","useJSONtoRTD":true})"},
        {"boolean port", R"({"listenPort":true})", defaultsWith({{"listenPort", 1}})},
        {"false port", R"({"RTDserverPort":false})", defaultsWith({{"RTDserverPort", 0}})},
        {"port keeps low 16 bits", R"({"listenPort":65536})", defaultsWith({{"listenPort", 0}})},
        {"negative port", R"({"listenPort":-1})", defaultsWith({{"listenPort", 65535}})},
        {"real is cut toward zero", R"({"ReadTime_ms":2.9})", defaultsWith({{"ReadTime_ms", 2}})},
        {"negative real", R"({"listenPort":-1.5})", defaultsWith({{"listenPort", 65535}})},
        {"huge real keeps low bits", R"({"ReadTime_ms":4294967298.7})",
         defaultsWith({{"ReadTime_ms", 2}})},
        {"time keeps low 32 bits", R"({"ReadTime_ms":4294967297})",
         defaultsWith({{"ReadTime_ms", 1}})},
        {"level with capital", R"({"logLevel":"Debug"})", defaultsWith({{"logLevel", "none"}})},
        {"level as number", R"({"logLevel":5})", defaultsWith({{"logLevel", "none"}})},
        {"level null", R"({"logLevel":null})", defaultsWith({{"logLevel", "none"}})},
        {"level warning", R"({"logLevel":"warning"})", defaultsWith({{"logLevel", "warning"}})},
        {"empty array", "[]", kDefaultFile},
        {"lone string", R"("text")", kDefaultFile},
        {"white space around", " \n{\"listenHost\":\"x\"}\n ", defaultsWith({{"listenHost", "x"}})},
        {"empty file", "", kDefaultFile},
        {"port as string", R"({"listenPort":"4000"})", "type_error"},
        {"flag as number", R"({"useJSONtoRTD":1})", "type_error"},
        {"host as number", R"({"listenHost":1})", "type_error"},
        {"time as null", R"({"ReadTime_ms":null})", "type_error"},
        {"not JSON", "{listenPort:1}", "parse_error"},
        {"comment", "{/* c */}", "parse_error"},
        {"second value", "{} {}", "parse_error"},
        {"invalid UTF-8", "{\"listenHost\":\"\xff\"}", "parse_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "OrvoRTD_settings.json";
        writeFile(file, c.content);
        std::string outcome;
        try {
            outcome = values(OrvoRTDSettings(file));
        } catch (const json::type_error&) {
            outcome = "type_error";
        } catch (const json::parse_error&) {
            outcome = "parse_error";
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_EQ(readFile(file), c.content) << "an existing file is never rewritten";
    }
}

// Runs `load` in a child process as an unprivileged user, so that permissions apply to it.
std::string outcomeUnprivileged(const std::function<std::string()>& load) {
    const auto result = orvo_test::runInChild([&load] {
        orvo_test::dropRootPrivileges();
        std::printf("%s", load().c_str());
        return 0;
    });
    return result.out;
}

std::string loadOutcome(const fs::path& file) {
    try {
        return values(OrvoRTDSettings(file));
    } catch (const fs::filesystem_error&) {
        return "filesystem_error";
    }
}

TEST(SettingsFile, FileSystemFailures) {
    TempDir dir;
    const fs::path root(dir.path());

    // The settings folder cannot be created: a file stands where a folder must go.
    writeFile(dir / "blocker", "x");
    EXPECT_EQ(loadOutcome(root / "blocker" / "editor" / "OrvoRTD_settings.json"),
              "filesystem_error");

    // A folder in place of the file.
    fs::create_directories(root / "folder" / "OrvoRTD_settings.json");
    EXPECT_EQ(loadOutcome(root / "folder" / "OrvoRTD_settings.json"), "filesystem_error");

    // The file cannot be opened for writing (a link into a missing folder): defaults.
    fs::create_directories(root / "dangling");
    fs::create_symlink(root / "missing" / "target", root / "dangling" / "OrvoRTD_settings.json");
    EXPECT_EQ(loadOutcome(root / "dangling" / "OrvoRTD_settings.json"), kDefaultFile);
    EXPECT_FALSE(fs::exists(root / "missing"));

    // The file cannot be opened for reading: defaults, file untouched.
    fs::create_directories(root / "unreadable");
    const fs::path unreadable = root / "unreadable" / "OrvoRTD_settings.json";
    writeFile(unreadable.string(), R"({"listenPort":4000})");
    ::chmod(unreadable.c_str(), 0);
    EXPECT_EQ(outcomeUnprivileged([&] { return loadOutcome(unreadable); }), kDefaultFile);
    EXPECT_EQ(readFile(unreadable.string()), R"({"listenPort":4000})");

    // A folder on the way that may not be searched: the status query itself fails.
    fs::create_directories(root / "closed" / "inner");
    ::chmod((root / "closed").c_str(), 0);
    EXPECT_EQ(outcomeUnprivileged(
                  [&] { return loadOutcome(root / "closed" / "inner" / "OrvoRTD_settings.json"); }),
              "filesystem_error");
}

TEST(SeverityNames, BothWays) {
    const std::vector<std::pair<Severity, std::string>> table = {
        {Severity::none, "none"},       {Severity::fatal, "fatal"}, {Severity::error, "error"},
        {Severity::warning, "warning"}, {Severity::info, "info"},   {Severity::debug, "debug"},
        {Severity::verbose, "verbose"}};
    for (const auto& [severity, name] : table) {
        EXPECT_EQ(json(severity), name);
        EXPECT_EQ(json(name).get<Severity>(), severity);
    }
    EXPECT_EQ(json(static_cast<Severity>(7)), "none");
    EXPECT_EQ(json(static_cast<Severity>(-1)), "none");
    EXPECT_EQ(json::array().get<Severity>(), Severity::none);
}

// Where the check finds another user's hand: the settings folder, the folder above it, the
// file, links as links and as what they lead to. Run as root; the last row checks as another
// user, for whom root's folders are as good as their own.
TEST(SettingsTrust, ReasonsNameTheOwnerOrTheWriters) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing files to another user needs root";
    }
    const std::string user = " belongs to user " + std::to_string(orvo_test::kUnprivilegedUser);
    struct Case {
        const char* name;
        std::function<void(const fs::path& orvo, const fs::path& editor, const fs::path& file)>
            make;
        std::string reason;  // "{orvo}", "{editor}" and "{file}" stand for the paths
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
        for (const auto& [name, path] : {std::pair<std::string, fs::path>{"{orvo}", orvo},
                                         {"{editor}", editor},
                                         {"{file}", file}}) {
            if (expected.rfind(name, 0) == 0) {
                expected = path.string() + expected.substr(name.size());
            }
        }
        const std::string reason =
            c.asOtherUser ? outcomeUnprivileged([&] { return untrustedSettingsLocation(file); })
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
    const auto give = [](const char* path) {
        ::lchown(path, orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser);
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string record;  // the error record's text, "" for none
        std::string values;  // what was loaded
        std::vector<std::pair<std::string, std::string>> files;  // path, content ("-": missing)
    };
    const std::string planted = R"({"listenHost":"0.0.0.0","logLevel":"verbose"})";
    const std::string file = "/tmp/.Orvo/editor/OrvoRTD_settings.json";
    const std::string refused = "Open file: " + file + " fault: ";
    const std::vector<Case> cases = {
        {"a planted settings file",
         [&] {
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
        options.env["HOME"] = std::nullopt;
        const auto result = orvo_test::runInChild(
            [&c] {
                if (::unshare(CLONE_NEWNS) != 0 ||
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
                    ::chdir("/tmp") != 0) {
                    std::printf("SKIP %s\n", std::strerror(errno));
                    return 0;
                }
                c.plant();
                Orvo::RTD::log::setUp(Severity::error);
                std::printf("VALUES %s\n",
                            values(OrvoRTDSettings(Orvo::RTD::getEditorSettingsFile())).c_str());
                for (const auto& [path, content] : c.files) {
                    std::printf(
                        "FILE %s %s\n", path.c_str(),
                        fs::exists(fs::symlink_status(path)) ? readFile(path).c_str() : "-");
                }
                return 0;
            },
            options);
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
            EXPECT_EQ(result.out.find(" ERROR ["), std::string::npos) << result.out;
        } else {
            EXPECT_NE(result.out.find(" ERROR ["), std::string::npos) << result.out;
            EXPECT_NE(result.out.find(c.record + "\n"), std::string::npos) << result.out;
        }
    }
}

}  // namespace
