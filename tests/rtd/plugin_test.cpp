// libOrvoRTD as the editor host sees it: loaded at run time, used through its exported names.
// Each case loads the library in a fresh child process with its own HOME and working folder.
#include "rtd/plugin/orvo_rtd_plugin.h"
#include "standins/host/reply_log.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using nlohmann::json;
using orvo_test::TempDir;
using Execute = bool(const std::string&, std::string&);
using Factory = boost::shared_ptr<OrvoRTDPlugin>();

// A status semaphore of each case's own: a case that reads the status must neither depend on nor
// leave one keyed in the machine's temporary folder.
class PluginTest : public orvo_test::OwnSemaphoreTest {
protected:
    // Runs `body` in a child that has loaded the library; its output is the child's stdout.
    orvo_test::ProcessResult withLibrary(
        const std::function<int(boost::dll::shared_library&)>& body) {
        // The body's int return goes back through withModule as the child's result.
        // ManyThreadsWithTheirOwnObjects uses this to report its count of wrong replies, and
        // expects an exit code of 0.
        return withModule(ORVO_RTD_LIBRARY, [&body](orvo_test::LoadedModule& module) {
            return body(module.library());
        });
    }
};

// fwrite writes the exact bytes, so nothing in the text is treated as a format. The flush puts
// them out at once, so they keep their order against lines the module writes itself, such as the
// destructor line, and are not lost when the child exits.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// One object keeps one reply buffer, and each request replaces it whole. The expected output below
// traces each step: an empty start, a cut request, a long reply followed by a short one, a NUL,
// and a null pointer with and without a length.
TEST_F(PluginTest, RequestObjectKeepsOnlyTheLastReply) {
    writeSettings(R"({"logLevel":"none"})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        auto plugin = library.get_alias<Factory>("createOrvoRTD")();
        std::ostringstream out;
        // A fresh object has answered nothing yet, so its length is 0 and its string is empty.
        // This gives the first expected line, "0||".
        out << plugin->getResultLength() << "|" << plugin->getResultString() << "|\n";

        // The length limits the request: the text after it is not read.
        const std::string text = R"({"method":"orvo_rtd_version","args":null}garbage)";
        // Subtracting 7 drops exactly the bytes of "garbage", so the parser sees only the JSON
        // object and answers with the version. The reply is rebuilt from its pointer and length,
        // so the length is checked as well.
        out << plugin->executeRequest(text.data(), text.size() - 7) << "|"
            << std::string(plugin->getResultString(), plugin->getResultLength()) << "\n";

        // A long reply, then a short one: nothing of the first is left.
        const std::string unknown = R"({"method":")" + std::string(5000, 'x') + R"(","args":0})";
        // The unknown method is 5000 characters long, so its error reply is far longer than the
        // later end-of-input reply. Any byte of it left past the new length would change the next
        // line.
        plugin->executeRequest(unknown.data(), unknown.size());
        const std::string empty;
        // An empty request still returns true and fills the buffer with the parse error. Its
        // printed length must equal endOfInput.size(), so the buffer holds nothing of the longer
        // reply.
        out << plugin->executeRequest(empty.data(), 0) << "|" << plugin->getResultLength() << "|"
            << plugin->getResultString() << "\n";

        // A NUL is a byte of the request like any other (and one JSON does not allow here).
        const std::string withNul("{\"method\":\"orvo_rtd\0version\",\"args\":null}", 41);
        // The length is given explicitly: the string counts 41 bytes with the NUL as the 20th,
        // which is why the parse error below points at column 20.
        plugin->executeRequest(withNul.data(), withNul.size());
        // The reply escapes the NUL in its text, so printing up to the first NUL still shows all
        // of it.
        out << plugin->getResultString() << "\n";

        // A null pointer is read only with length 0.
        out << plugin->executeRequest(nullptr, 0) << "|" << plugin->getResultString() << "\n";
        // With a nonzero length, the null pointer is never read. The object answers "Request data
        // is null" and still returns true.
        out << plugin->executeRequest(nullptr, 10) << "|" << plugin->getResultString() << "\n";
        print(out.str());
        // The destructor line must appear before "released". This shows that the object ends at
        // reset, while the library is still loaded.
        plugin.reset();
        print("released\n");
        return 0;
    });
    const std::string endOfInput =
        R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"]})";
    EXPECT_EQ(
        result.out,
        "0||\n"
        "1|{\"data\":\"0.0.1\",\"error\":null}\n"
        "1|" +
            std::to_string(endOfInput.size()) + "|" + endOfInput + "\n" +
            R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101] parse error at line 1, column 20: syntax error while parsing value - invalid string: control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"orvo_rtd<U+0000>'"]})"
            "\n1|" +
            endOfInput + "\n" +
            R"(1|{"data":null,"error":["Request data is null"]})"
            "\nOrvoRTDPlugin::~OrvoRTDPlugin()\nreleased\n");
    EXPECT_EQ(result.exitCode, 0);
}

// Two factory names and three request functions must give byte-for-byte the same reply. The
// objects end inside the first loop, so their two destructor lines come first in the output.
TEST_F(PluginTest, AllExportedNamesBehaveAlike) {
    writeSettings(R"({"logLevel":"none"})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        const std::string request = R"({"method":"orvo_rtd_read_params","args":[]})";
        std::vector<std::string> replies;
        for (const char* name : {"createOrvoRTD", "createRequestBuffer"}) {
            // Each object lives only for one pass of the loop, and is released when auto plugin
            // goes out of scope.
            auto plugin = library.get_alias<Factory>(name)();
            plugin->executeRequest(request.data(), request.size());
            replies.emplace_back(plugin->getResultString(), plugin->getResultLength());
        }
        // get_alias reads the names that Boost.DLL exports as aliases, which are variables holding
        // a function's address. get reads the exported function itself.
        std::vector<std::function<Execute>> executes = {
            library.get_alias<Execute>("OrvoExecuteJsonRequest"),
            library.get_alias<Execute>("RTDModuleCppExecFunc"),
            library.get<Execute>("executeJsonRequest")};
        for (auto& execute : executes) {
            // The reply starts as "old text". The expected params line shows that the function
            // replaces the string rather than appending to it.
            std::string reply = "old text";
            // A false return ends the body before anything is printed, so the output comparison
            // fails.
            if (!execute(request, reply)) {
                return 1;
            }
            replies.push_back(reply);
        }
        // This C++ function returning std::string is looked up by the same mangled name the
        // version script lists, and called with that signature.
        const auto version =
            library.get<std::string()>("_ZN4Orvo3RTD19getRTDModuleVersionB5cxx11Ev");
        for (const auto& reply : replies) {
            print(reply + "\n");
        }
        print(version() + "\n");
        return 0;
    });
    // data carries the settings as escaped JSON text inside a string, not as an object; logLevel
    // is "none", the value written by writeSettings. It is expected five times: two from the
    // objects and three from the functions.
    const std::string params =
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":50251,\"ReadTime_ms\":3000,\"listenHost\":\"localhost\",\"listenPort\":1234,\"logLevel\":\"none\",\"useJSONtoRTD\":false}","error":null})"
        "\n";
    // Objects are released inside the loop, before the replies are printed.
    EXPECT_EQ(result.out, "OrvoRTDPlugin::~OrvoRTDPlugin()\nOrvoRTDPlugin::~OrvoRTDPlugin()\n" +
                              params + params + params + params + params + "0.0.1\n");
}

TEST_F(PluginTest, RepliesToEachRequestExactly) {
    // Both "method" and "args" are needed, while args may be any value and extra keys are ignored.
    // Key order and surrounding whitespace do not matter. The method is matched exactly, with case
    // and spaces kept. A non-string method, trailing data and comments each give a JSON exception
    // reply.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"method":"orvo_rtd_version","args":null})", R"({"data":"0.0.1","error":null})"},
        {R"({"method":"orvo_rtd_version","args":{"a":[1]},"extra":true})",
         R"({"data":"0.0.1","error":null})"},
        {" \n{\"args\":1,\"method\":\"orvo_rtd_version\"}\t", R"({"data":"0.0.1","error":null})"},
        {R"({"method":"orvo_rtd_version"})",
         R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        {R"({"args":{}})",
         R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        {"[1,2]", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        {R"("text")", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        {"null", R"({"data":null,"error":["Request ont contains param 'method' or 'args'"]})"},
        {R"({"method":"ORVO_RTD_VERSION","args":null})",
         R"({"data":null,"error":["Unknown input JSON method: ORVO_RTD_VERSION"]})"},
        {R"({"method":" orvo_rtd_version","args":null})",
         R"({"data":null,"error":["Unknown input JSON method:  orvo_rtd_version"]})"},
        {R"({"method":"","args":null})",
         R"({"data":null,"error":["Unknown input JSON method: "]})"},
        {R"({"method":"орво","args":null})",
         R"({"data":null,"error":["Unknown input JSON method: орво"]})"},
        {R"({"method":"a\u0000b","args":null})",
         R"({"data":null,"error":["Unknown input JSON method: a\u0000b"]})"},
        {R"({"method":5,"args":null})",
         R"({"data":null,"error":["JSON Exception: [json.exception.type_error.302] type must be string, but is number"]})"},
        {"",
         R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"]})"},
        {R"({"method":"orvo_rtd_version","args":null} {})",
         R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101] parse error at line 1, column 43: syntax error while parsing value - unexpected '{'; expected end of input"]})"},
        {R"({"method":"orvo_rtd_version",/*c*/"args":null})",
         R"({"data":null,"error":["JSON Exception: [json.exception.parse_error.101] parse error at line 1, column 30: syntax error while parsing object key - invalid literal; last read: '\"orvo_rtd_version\",/'; expected string literal"]})"},
        // Bytes that are not UTF-8 reach the reply as U+FFFD, never as a failed reply.
        {"\xff",
         "{\"data\":null,\"error\":[\"JSON Exception: [json.exception.parse_error.101] parse error "
         "at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
         "'\xef\xbf\xbd'\"]}"},
        {"{\"method\":\"\xc3\x28\",\"args\":null}",
         "{\"data\":null,\"error\":[\"JSON Exception: [json.exception.parse_error.101] parse error "
         "at line 1, column 13: syntax error while parsing value - invalid string: ill-formed "
         "UTF-8 byte; last read: '\\\"\xef\xbf\xbd('\"]}"},
    };
    // At verbose level, console records share stdout with the replies. The loop below skips them
    // by their start.
    writeSettings(R"({"logLevel":"verbose"})");
    const auto result = withLibrary([&cases](boost::dll::shared_library& library) {
        auto execute = library.get<Execute>("executeJsonRequest");
        for (const auto& c : cases) {
            // The reply starts as 300 'z'. A tail left after a shorter answer would break the
            // exact comparison below.
            std::string reply(300, 'z');
            const bool ok = execute(c.first, reply);
            // A false return puts "[false]" before the reply, so that line no longer starts with
            // {"data". It is skipped, and the final count comes out short.
            print((ok ? "" : "[false]") + reply + "\n");
        }
        return 0;
    });
    std::istringstream replies(result.out);
    size_t parsedReplies = 0;
    for (std::string line; std::getline(replies, line);) {
        // rfind with position 0 only matches at the start, so this is a starts-with test.
        if (line.rfind("{\"data\"", 0) != 0) {
            continue;  // a console log line
        }
        // This ASSERT stops the test before cases is indexed past its end, in case more replies
        // arrive than requests.
        ASSERT_LT(parsedReplies, cases.size());
        EXPECT_EQ(line, cases[parsedReplies].second) << "request: " << cases[parsedReplies].first;
        // json::parse throws on malformed text. Each reply must also have exactly two keys, data
        // and error.
        const json reply = json::parse(line);  // always well-formed
        EXPECT_EQ(reply.size(), 2u);
        ++parsedReplies;
    }
    // Equal counts catch a reply that is missing or marked false, as well as extra ones.
    EXPECT_EQ(parsedReplies, cases.size());
}

// The non-ASCII listenHost comes back unchanged as UTF-8, and the unknown level "loud" reads back
// as "none". Port 7 comes from the file; the other keys take their defaults. No newline is
// printed, so out is the reply alone.
TEST_F(PluginTest, SettingsTextIsUtf8AndUnknownLevelsReadAsNone) {
    writeSettings(R"({"listenHost":"хост","logLevel":"loud","RTDserverPort":7})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        std::string reply;
        library.get<Execute>("executeJsonRequest")(
            R"({"method":"orvo_rtd_read_params","args":null})", reply);
        print(reply);
        return 0;
    });
    EXPECT_EQ(
        result.out,
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":7,\"ReadTime_ms\":3000,\"listenHost\":\"хост\",\"listenPort\":1234,\"logLevel\":\"none\",\"useJSONtoRTD\":false}","error":null})");
}

// Twelve threads each send 50 requests on their own object. The method alternates on the parity of
// i + t, so each thread sends 25 of each: thread 0 sends "nope" for even i, thread 1 for odd i.
TEST_F(PluginTest, ManyThreadsWithTheirOwnObjects) {
    writeSettings(R"({"logLevel":"info"})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        auto create = library.get_alias<Factory>("createRequestBuffer");
        constexpr int kThreads = 12;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread creates its own object and reads back only that object's reply, so
                // no reply buffer is shared between threads.
                auto plugin = create();
                for (int i = 0; i < 50; ++i) {
                    const std::string method = (i + t) % 2 ? "orvo_rtd_version" : "nope";
                    const std::string request = R"({"method":")" + method + R"(","args":null})";
                    plugin->executeRequest(request.data(), request.size());
                    const std::string expected =
                        method == "nope"
                            ? R"({"data":null,"error":["Unknown input JSON method: nope"]})"
                            : R"({"data":"0.0.1","error":null})";
                    if (std::string(plugin->getResultString()) != expected) {
                        ++wrong;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // The count of wrong replies becomes the child's result, and any mismatch shows as a
        // nonzero exit code.
        return wrong.load();
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // Every log line is whole: it starts with the date and holds one record.
    std::istringstream log(orvo_test::readFile(work / "OrvoRTD.log"));
    int entries = 0;
    int warnings = 0;
    for (std::string line; std::getline(log, line);) {
        // A record split or mixed with another thread's record would leave a line that does not
        // start with the date.
        ASSERT_EQ(line.substr(0, 2), "20") << line;
        // Each comparison adds 1 or 0. 600 entries means one per request (12 × 50), and 300
        // warnings means one per "nope" (12 × 25).
        entries += line.find("] [F] executeJsonRequest: {") != std::string::npos;
        warnings += line.find(" WARN  ") != std::string::npos;
    }
    EXPECT_EQ(entries, 12 * 50);
    EXPECT_EQ(warnings, 12 * 25);
}

// The names listed in the linker's version script, as they stand there (mangled).
std::vector<std::string> exportList() {
    // Only the text between "global:" and "local:" is split on ';'. Leading spaces and newlines
    // are cut, and empty pieces dropped. For "global:\n a;\n b;\n local:" this gives "a" and "b".
    const std::string script = orvo_test::readFile(ORVO_RTD_EXPORTS);
    // 7 is the length of "global:", so the slice starts right after the colon and ends where
    // "local:" begins.
    const std::string globals = script.substr(script.find("global:") + 7,
                                              script.find("local:") - script.find("global:") - 7);
    std::vector<std::string> names;
    std::istringstream in(globals);
    for (std::string name; std::getline(in, name, ';');) {
        name.erase(0, name.find_first_not_of(" \n"));
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PluginExports, OnlyTheHostsNamesAreExported) {
    // The script lists six names. A change to the list must change this count too.
    ASSERT_EQ(exportList().size(), 6u);
    // Both builds of the library are checked: the production one and the one the tests load.
    for (const char* library : {ORVO_RTD_PRODUCTION_LIBRARY, ORVO_RTD_LIBRARY}) {
        SCOPED_TRACE(library);
        orvo_test::ProcessOptions options;
        // nm -D --defined-only lists the dynamic symbols the library defines, and awk keeps the
        // third column, which is the name.
        options.argv = {"/bin/sh", "-c",
                        std::string("nm -D --defined-only '") + library + "' | awk '{print $3}'"};
        const auto result = orvo_test::runProcess(options);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> defined;
        std::istringstream names(result.out);
        for (std::string name; std::getline(names, name);) {
            if (!name.empty()) {
                defined.push_back(name);
            }
        }
        std::sort(defined.begin(), defined.end());
        // Both lists are sorted, so equality means no extra name is exported and none is missing.
        EXPECT_EQ(defined, exportList());
    }
}

// What real hosts do: call while they exit, have another module with the same names loaded
// first, redirect std::cout.
Execute* g_exitTimeExecute = nullptr;

// The function pointer was saved while the library was loaded. Each line is flushed at once, so it
// is out before the process ends.
void requestsAtExit(const char* who) {
    for (const char* method :
         {"orvo_rtd_version", "orvo_rtd_read_params", "orvo_rtd_server_info"}) {
        std::string reply;
        g_exitTimeExecute(std::string(R"({"method":")") + method + R"(","args":null})", reply);
        std::printf("%s %s\n", who, reply.c_str());
    }
    std::fflush(stdout);
}

struct ExitTimeCaller {
    // Runs when the static ExitTimeCaller is destroyed during exit.
    ~ExitTimeCaller() { requestsAtExit("destructor"); }
};

// The atexit handler is registered after the static caller is constructed. Exit runs them in
// reverse order, so all atexit lines come before the destructor lines.
TEST_F(PluginTest, RequestsWhileTheHostExitsAreAnswered) {
    writeSettings(R"({"logLevel":"info"})");
    const auto result = orvo_test::runInChild(
        [] {
            // Both come before the module's own statics, so both run after those would end.
            static ExitTimeCaller caller;
            std::atexit([] { requestsAtExit("atexit"); });
            // std::exit does not unwind main's locals, so library is never unloaded and
            // g_exitTimeExecute stays valid during exit.
            boost::dll::shared_library library(ORVO_RTD_LIBRARY);
            g_exitTimeExecute = &library.get<Execute>("executeJsonRequest");
            std::string reply;
            // This first request is made in main, so the module builds its state before any
            // exit-time request.
            g_exitTimeExecute(R"({"method":"orvo_rtd_version","args":null})", reply);
            // std::exit runs the atexit handlers and static destructors and does not return, so
            // return 1 is never reached.
            std::exit(0);
            return 1;
        },
        childOptions());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string params =
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":50251,\"ReadTime_ms\":3000,\"listenHost\":\"localhost\",\"listenPort\":1234,\"logLevel\":\"info\",\"useJSONtoRTD\":false}","error":null})";
    // kNoServer is the status reply expected when no server is running, as in this child.
    const std::string& status = orvo_test::kNoServer;
    std::vector<std::string> replies;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) {
        // Only lines with the two prefixes count. Records the module writes to stdout are ignored.
        if (line.rfind("atexit ", 0) == 0 || line.rfind("destructor ", 0) == 0) {
            replies.push_back(line);
        }
    }
    EXPECT_EQ(replies, (std::vector<std::string>{R"(atexit {"data":"0.0.1","error":null})",
                                                 "atexit " + params, "atexit " + status,
                                                 R"(destructor {"data":"0.0.1","error":null})",
                                                 "destructor " + params, "destructor " + status}))
        << result.out;
}

// A host's one late request: each method, from each place a host makes one while it exits,
// after a first request in main, with the settings file there, missing (the first request writes
// it) or invalid. What the first request built must still be there for the late one.
enum class SettingsFile { present, absent, invalid };
// The three places a late request comes from: an atexit handler registered before the library is
// loaded, one registered after the first request, and a static destructor.
enum class LateCaller { atexitBeforeFirstRequest, atexitAfterFirstRequest, staticDestructor };

const char* g_lateMethod = nullptr;

// g_lateMethod and g_exitTimeExecute are both set in the child before std::exit, so both are ready
// by the time this runs.
void lateRequest() {
    const std::string request = std::string(R"({"method":")") + g_lateMethod + R"(","args":null})";
    std::string reply;
    g_exitTimeExecute(request, reply);
    orvo_test::logReply(request, reply);
    std::printf("late %s\n", reply.c_str());
    std::fflush(stdout);
}

struct LateCallerObject {
    ~LateCallerObject() { lateRequest(); }
};

// This makes 3 × 3 × 5 = 45 children, each with its own home and working folder.
TEST_F(PluginTest, EachMethodIsAnsweredWhileTheHostExits) {
    const std::string defaults =
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":50251,\"ReadTime_ms\":3000,\"listenHost\":\"localhost\",\"listenPort\":1234,\"logLevel\":\"info\",\"useJSONtoRTD\":false}","error":null})";
    const std::string own =
        R"({"data":"{\"RTDserverHost\":\"localhost\",\"RTDserverPort\":50251,\"ReadTime_ms\":3000,\"listenHost\":\"localhost\",\"listenPort\":7,\"logLevel\":\"warning\",\"useJSONtoRTD\":false}","error":null})";
    const std::string failedSettings = R"({"data":null,"error":"Failed get settings."})";
    for (const SettingsFile file :
         {SettingsFile::present, SettingsFile::absent, SettingsFile::invalid}) {
        for (const LateCaller caller :
             {LateCaller::atexitBeforeFirstRequest, LateCaller::atexitAfterFirstRequest,
              LateCaller::staticDestructor}) {
            for (const char* method :
                 {"orvo_rtd_version", "orvo_rtd_read_params", "orvo_rtd_server_info",
                  "orvo_rtd_server_start", "orvo_rtd_server_kill"}) {
                SCOPED_TRACE(::testing::Message()
                             << method << ", settings file " << static_cast<int>(file)
                             << ", late caller " << static_cast<int>(caller));
                // Fresh folders per case, so one case's settings file, log and status cannot reach
                // the next.
                const TempDir caseHome;
                const TempDir caseWork(orvo_test::workBase());
                const std::string settings = caseHome / ".Orvo/editor/OrvoRTD_settings.json";
                // An absent file gets no folder at all. An invalid one holds the cut-off text
                // {"logLevel":.
                if (file != SettingsFile::absent) {
                    boost::filesystem::create_directories(caseHome / ".Orvo/editor");
                    orvo_test::writeFile(settings, file == SettingsFile::present
                                                       ? R"({"logLevel":"warning","listenPort":7})"
                                                       : R"({"logLevel":)");
                }
                orvo_test::ProcessOptions options;
                options.env["HOME"] = caseHome.path();
                options.cwd = caseWork.path();
                const auto result = orvo_test::runInChild(
                    [method, caller] {
                        g_lateMethod = method;
                        if (caller == LateCaller::staticDestructor) {
                            static LateCallerObject object;  // ends after the module's statics
                        } else if (caller == LateCaller::atexitBeforeFirstRequest) {
                            // Registered before the library loads its statics, so it runs after
                            // those statics have ended.
                            std::atexit(lateRequest);
                        }
                        boost::dll::shared_library library(ORVO_RTD_LIBRARY);
                        g_exitTimeExecute = &library.get<Execute>("executeJsonRequest");
                        std::string reply;
                        g_exitTimeExecute(R"({"method":"orvo_rtd_version","args":null})", reply);
                        // Registered after the first request, so it runs before anything that the
                        // library or the request registered earlier.
                        if (caller == LateCaller::atexitAfterFirstRequest) {
                            std::atexit(lateRequest);
                        }
                        std::exit(0);
                        return 1;
                    },
                    options);
                // These calls come before the checks, so a failing ASSERT below, which ends the
                // case, cannot skip them.
                orvo_test::endProcesses({}, caseWork.path());
                orvo_test::removeLeftSegment(caseWork.path());
                EXPECT_EQ(result.exitCode, 0) << result.out;
                std::vector<std::string> late;
                for (const std::string& line : orvo_test::lines(result.out)) {
                    // After "Error on plog initialization" when the settings are invalid: it has
                    // no line end.
                    if (const std::size_t at = line.find("late {"); at != std::string::npos) {
                        // Adding 5 skips "late " and keeps the reply from its opening brace, even
                        // when other text comes before it on the same line.
                        late.push_back(line.substr(at + 5));
                    }
                }
                // Each child must make exactly one late request, whichever caller makes it.
                ASSERT_EQ(late.size(), 1u) << result.out;
                const std::string m = method;
                if (m == "orvo_rtd_version") {
                    EXPECT_EQ(late[0], R"({"data":"0.0.1","error":null})");
                } else if (m == "orvo_rtd_read_params") {
                    // A present file gives its own port 7 and warning level, an absent one gives
                    // the defaults, and an invalid one gives "Failed get settings.", with error as
                    // a string rather than a list.
                    EXPECT_EQ(late[0], file == SettingsFile::present  ? own
                                       : file == SettingsFile::absent ? defaults
                                                                      : failedSettings);
                } else if (m == "orvo_rtd_server_info") {
                    EXPECT_EQ(late[0], orvo_test::kNoServer);
                } else if (m == "orvo_rtd_server_kill") {
                    EXPECT_EQ(late[0], orvo_test::kNotStarted);
                } else {
                    // The start's own status read, made as the server begins: running or not.
                    const auto reply = Orvo::RTD::protocol::parseReply(late[0]);
                    ASSERT_TRUE(reply) << late[0];
                    EXPECT_TRUE(reply->ok() && Orvo::RTD::protocol::parseStatus(reply->text))
                        << late[0];
                }
                // A missing settings file was written by the first request.
                EXPECT_EQ(boost::filesystem::exists(settings), true);
            }
        }
    }
}

// The rival module exports the same names. Each request must still get this module's reply, and
// only this module's destructor line may appear.
TEST_F(PluginTest, RequestsReachThisModuleWhateverElseExportsItsNames) {
    writeSettings(R"({"logLevel":"none"})");
    const std::string version = R"({"data":"0.0.1","error":null})";
    // Loaded before the module, into the global scope.
    const auto result = withLibrary([](boost::dll::shared_library&) {
        // rtld_global makes the rival's symbols available to libraries loaded later. If the module
        // resolved its own calls through that scope, they would reach the rival.
        boost::dll::shared_library rival(ORVO_RIVAL_MODULE, boost::dll::load_mode::rtld_global);
        boost::dll::shared_library library(ORVO_RTD_LIBRARY);
        const std::string request = R"({"method":"orvo_rtd_version","args":null})";
        auto plugin = library.get_alias<Factory>("createOrvoRTD")();
        plugin->executeRequest(request.data(), request.size());
        std::string out = std::string(plugin->getResultString()) + "\n";
        for (const char* alias : {"OrvoExecuteJsonRequest", "RTDModuleCppExecFunc"}) {
            std::string reply;
            library.get_alias<Execute>(alias)(request, reply);
            out += reply + "\n";
        }
        // The reset comes before print, so the destructor line comes first in the expected output.
        plugin.reset();
        print(out);
        return 0;
    });
    EXPECT_EQ(result.out, "OrvoRTDPlugin::~OrvoRTDPlugin()\n" + version + "\n" + version + "\n" +
                              version + "\n");

    // Preloaded into the host.
    orvo_test::ProcessOptions preloaded;
    preloaded.argv = {ORVO_HOST_STANDIN, "--library", ORVO_RTD_LIBRARY, "version"};
    // The ASan option is added to any options already set. Without it, ASan rejects a preloaded
    // library placed ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    preloaded.env = {{"HOME", home.path()},
                     {"LD_PRELOAD", ORVO_RIVAL_MODULE},
                     {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    preloaded.cwd = work.path();
    EXPECT_EQ(orvo_test::runProcess(preloaded).out,
              version + "\nOrvoRTDPlugin::~OrvoRTDPlugin()\n");
}

TEST_F(PluginTest, ConsoleRecordsGoWhereTheHostSendsStdCout) {
    writeSettings(R"({"logLevel":"info"})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        std::ostringstream console;
        // The old buffer is kept and restored before console is destroyed. Otherwise std::cout
        // would go on pointing at a buffer that no longer exists.
        std::streambuf* own = std::cout.rdbuf(console.rdbuf());
        auto plugin = library.get_alias<Factory>("createOrvoRTD")();
        const std::string request = R"({"method":"orvo_rtd_version","args":null})";
        plugin->executeRequest(request.data(), request.size());
        plugin.reset();
        std::cout.rdbuf(own);
        print("[captured]\n" + console.str());
        return 0;
    });
    // Nothing reached the real standard output before the captured text; in it, the records
    // and the destructor line in the order they were written.
    ASSERT_EQ(result.out.rfind("[captured]\n", 0), 0u) << result.out;
    // 11 is the length of "[captured]\n". The rest is the captured console text.
    std::istringstream captured(result.out.substr(11));
    std::vector<std::string> lines;
    for (std::string line; std::getline(captured, line);) {
        // Lines starting with "20" are log records, cut to their text. Other lines, such as the
        // destructor line, are kept whole.
        lines.push_back(line.rfind("20", 0) == 0 ? line.substr(24) : line);  // without the time
    }
    // Three lines are expected: the request record, the exit record and the destructor line, in
    // the order they were written.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_NE(lines[0].find("[F] executeJsonRequest: {"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"(Exit with result: {"data":"0.0.1","error":null})"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], "OrvoRTDPlugin::~OrvoRTDPlugin()");
}

// This process's open descriptors and what they name: {3, "/dev/shm/…/OrvoRTD.log"}.
std::map<int, std::string> openDescriptors() {
    // The map is keyed by descriptor number and maps it to its target path.
    std::map<int, std::string> found;
    for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/fd")) {
        boost::system::error_code error;
        // With the error code, an entry that is gone by now gives an empty target instead of
        // throwing.
        const auto target = boost::filesystem::read_symlink(entry.path(), error);
        found[std::stoi(entry.path().filename().string())] = target.string();
    }
    // Less the listing's own, closed by now.
    for (auto it = found.begin(); it != found.end();) {
        // The directory listing held a descriptor of its own, which is closed now, so F_GETFD
        // fails on it and it is dropped. erase returns the next iterator.
        it = ::fcntl(it->first, F_GETFD) == -1 ? found.erase(it) : std::next(it);
    }
    return found;
}

// What the module keeps open for itself, the log file after a request, is close-on-exec: a
// program the host starts gets none of it.
TEST_F(PluginTest, TheModulesOwnDescriptorsCloseOnExec) {
    writeSettings(R"({"logLevel":"info"})");
    const auto result = withLibrary([](boost::dll::shared_library& library) {
        const auto before = openDescriptors();
        std::string reply;
        library.get<Execute>("executeJsonRequest")(R"({"method":"orvo_rtd_version","args":null})",
                                                   reply);
        // Only descriptors opened by the request are reported, compared with the snapshot taken
        // before it.
        for (const auto& [fd, target] : openDescriptors()) {
            if (before.count(fd) == 0) {
                const bool closeOnExec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
                // The report goes to stderr, which the test compares whole.
                std::fprintf(stderr, "%s %s\n", target.c_str(), closeOnExec ? "cloexec" : "kept");
            }
        }
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0);
    // Exactly one new descriptor is expected, the log file in the work folder, and it must be
    // close-on-exec.
    EXPECT_EQ(result.err, (work / "OrvoRTD.log") + " cloexec\n");
}

}  // namespace
