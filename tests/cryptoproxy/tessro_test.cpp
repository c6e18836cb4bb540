// End-to-end tests of the built Tessro against the crypto library stand-in.
#include "tests/support/completion.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

class TessroTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string callLog = dir / "calls.jsonl";

    // The caller's environment entries are passed through, but ORVO_CRYPTO_STANDIN_LOG is always
    // set last to this test's log. Relative paths in arguments therefore resolve inside the
    // temporary folder.
    ProcessResult run(std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
        orvo_test::ProcessOptions options;
        options.argv = {TESSRO_PATH};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.env = std::move(env);
        options.env["ORVO_CRYPTO_STANDIN_LOG"] = callLog;
        options.cwd = dir.path();
        return orvo_test::runProcess(options);
    }

    // Rereads and parses the whole log on each call, one JSON value per line; a line that does not
    // parse as JSON throws and fails the test.
    std::vector<json> calls() {
        std::vector<json> result;
        std::istringstream lines(orvo_test::readFile(callLog));
        for (std::string line; std::getline(lines, line);) {
            result.push_back(json::parse(line));
        }
        return result;
    }

    // Also checks that help exits with 0; the text is the reference the rejection cases compare
    // against.
    std::string help() {
        const auto result = run({"-h"});
        EXPECT_EQ(result.exitCode, 0);
        return result.out;
    }
};

// Collapses every run of white space to one blank, so wrapped help columns compare as text.
std::string squeeze(const std::string& text) {
    // Leading and trailing white space vanish and inner runs become one blank: "  a \n\t b  "
    // gives "a b".
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) {
            out += ' ';
        }
        blank = false;
        out += c;
    }
    return out;
}

// Each part is searched only after the end of the previous match, so order counts. ASSERT_NE
// leaves only this helper, not the calling test.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    const std::string flat = squeeze(text);
    size_t from = 0;
    for (const auto& part : parts) {
        const size_t at = flat.find(part, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << part << "\nin: " << flat;
        from = at + part.size();
    }
}

const json kDefaultOptions = {{"stamps", json::array()},
                              {"page", -1},
                              {"left", -1.0},
                              {"top", -1.0},
                              {"width", -1.0},
                              {"height", -1.0},
                              {"fontSize", 5.0},
                              {"margin", 2.0},
                              {"visible", false},
                              {"embedCertificate", true},
                              {"sourcePath", ""},
                              {"targetPath", ""},
                              {"certificateQuery", ""},
                              {"pin", ""},
                              {"timestampUrl", ""},
                              {"reason", "Причина не указана"},
                              {"location", ""},
                              {"contact", ""},
                              {"signatureKind", -1},
                              {"flags", 0},
                              {"provider", -1},
                              {"cosign", false},
                              {"attachContent", false},
                              {"addTimestamp", false},
                              {"verifyAfterSign", true},
                              {"language", "ru"}};

// Only the fields a signing command sets are overridden: paths, the fixed certificate query,
// signature kind, provider 2 and cosign. The context is expected as 0, a null pointer.
json signCall(const char* call, const std::string& source, const std::string& target, int kind,
              bool cosign) {
    json options = kDefaultOptions;
    options["sourcePath"] = source;
    options["targetPath"] = target;
    options["certificateQuery"] = "CN=Иван Петров";
    options["signatureKind"] = kind;
    options["provider"] = 2;
    options["cosign"] = cosign;
    return {{"call", call}, {"options", options}, {"context", 0}};
}

// The expected help entries are given as squeezed text; "cpro_installed" really carries the base64
// text.
TEST_F(TessroTest, HelpListsEveryEntryInDeclarationOrder) {
    const std::string text = help();
    EXPECT_EQ(text.find("Program for proxy function call in OrvoCrypto module from cmd") !=
                  std::string::npos,
              true);
    expectInOrder(
        text, {"-h, --help Display this help menu", "version version of Tessro, OrvoCrypto lib",
               "Commands", "exec_json bool exec_json(string:json_in)",
               "verify_sign std::string verify_sign(string:file)",
               "extract std::string extract(string:file)",
               "getCertificateList std::string getCertificateList()",
               "find_cert std::string findCertificate(string:rdn)",
               "signFile bool signFile(string:file, string:certRdn);",
               "padesFile bool padesFile(string:file, string:certRdn);",
               "sign_file_json bool signFile(string:json);",
               "cosignFile bool cosignFile(string:file, string:certRdn);",
               "sign_detached bool sign_detached(string:file, string:certRdn)",
               "exec_file Executing commands from file", "get_file_on_base64 Get on base64 encode",
               "cpro_installed Get on base64 encode"});
    // Printing help must not call the library at all.
    EXPECT_TRUE(calls().empty());
}

// exit 255 plus the command's positionals show the flag was refused by that command's own parser.
TEST_F(TessroTest, EachCommandDeclaresItsPositionalsWithTheirTexts) {
    // A flag the command does not declare is rejected with that command's own help,
    // which lists its positionals.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"exec_json", {"string input json string"}},
        {"verify_sign", {"string file to sign"}},
        {"extract", {"string file to sign"}},
        {"find_cert", {"string substring or serial for search"}},
        {"signFile", {"string path to file", "string substring or serial for search"}},
        {"padesFile", {"string path to file", "string substring or serial for search"}},
        {"sign_file_json", {"string json"}},
        {"cosignFile", {"string path to file", "string rdn"}},
        {"sign_detached", {"string path to file", "string substring or serial for search"}},
        {"exec_file", {"string File to commands"}},
        {"get_file_on_base64", {"string File to commands"}},
    };
    for (const auto& [command, positionals] : cases) {
        SCOPED_TRACE(command);
        const auto result = run({command, "--nope"});
        EXPECT_EQ(result.exitCode, 255);
        expectInOrder(result.out, positionals);
    }
}

// Every rejection writes its message and then the full help to standard output, with nothing on
// standard error. "--version" fails because version is a command, not a flag.
TEST_F(TessroTest, RejectedCommandLinesPrintTheMessageAndHelpAndExit255) {
    const std::string helpText = help();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Command is required\n" + helpText},
        {{"sign"}, "Unknown command: sign\n" + helpText},
        {{"signfile", "a", "b"}, "Unknown command: signfile\n" + helpText},
        {{"--version"}, "Flag could not be matched: version\n" + helpText},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
    // A word past the declared positionals is a parse error too.
    const auto surplus = run({"verify_sign", "a.pdf", "b.pdf"});
    EXPECT_EQ(surplus.exitCode, 255);
    EXPECT_EQ(surplus.out.rfind("Passed in argument, but no positional arguments were ready to "
                                "receive it: b.pdf\n",
                                0),
              0u)
        << surplus.out;
    EXPECT_TRUE(calls().empty());
}

TEST_F(TessroTest, VersionPrintsBothVersions) {
    const auto result = run({"version"}, {{"ORVO_CRYPTO_STANDIN_VERSION", "9.8.7"}});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "Tessro: 1.0.4\nOrvoCrypto: 9.8.7\n");
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0], (json{{"call", "getCryptoModuleVersion"}}));
}

struct CommandCase {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string out;
    json call;
};

// padesFile and sign_detached both reach signFile, told apart by kind 2, and kind 1 with a ".sgn"
// target. Only cosign sets cosign. Provider 2 is sent for listing, finding and signing, -1 for
// verify and extract. cpro_installed prints "result : 1" with a blank before the colon.
TEST_F(TessroTest, EachCommandMakesOneCallAndWritesOneReport) {
    const std::string query = "CN=Иван Петров";
    const std::string result = "line 1\nстрока 2\n";
    const std::map<std::string, std::optional<std::string>> textEnv = {
        {"ORVO_CRYPTO_STANDIN_RESULT", result}};
    const std::vector<CommandCase> cases = {
        {{"cpro_installed"},
         {},
         "Call: cpro_installed with result : 1",
         {{"call", "executeJsonRequest"},
          {"request", R"({"method":"is_cryptopro_installed", "args": null})"},
          {"answerIn", ""}}},
        {{"exec_json", R"({"method":"x"})"},
         {{"ORVO_CRYPTO_STANDIN_ANSWER", "{\"ok\":1}"}},
         "Call: exec_json with result: 1\nout data:\n{\"ok\":1}",
         {{"call", "executeJsonRequest"}, {"request", R"({"method":"x"})"}, {"answerIn", ""}}},
        {{"exec_json", "{}"},
         {{"ORVO_CRYPTO_STANDIN_BOOL", "0"}},
         "Call: exec_json with result: 0\nout data:\n",
         {{"call", "executeJsonRequest"}, {"request", "{}"}, {"answerIn", ""}}},
        {{"sign_file_json", "{\"f\":2}"},
         {{"ORVO_CRYPTO_STANDIN_ANSWER", "готово"}},
         "Call: sign_file_json with result: 1\nout data:\nготово",
         {{"call", "executeJsonRequest"}, {"request", "{\"f\":2}"}, {"answerIn", ""}}},
        {{"getCertificateList"},
         textEnv,
         "Call: getCertificateList with result: " + result,
         {{"call", "getCertificateList"}, {"provider", 2}}},
        {{"verify_sign", "dir with blank/договор.pdf"},
         textEnv,
         "Call: verify_sign with result: " + result,
         {{"call", "verifySign"}, {"file", "dir with blank/договор.pdf"}, {"provider", -1}}},
        {{"extract", "../a.sig"},
         textEnv,
         "Call: extract with result: " + result,
         {{"call", "extractData"}, {"file", "../a.sig"}, {"provider", -1}}},
        {{"find_cert", query},
         textEnv,
         "Call: find_cert with result: " + result,
         {{"call", "findCertificate"}, {"query", query}, {"provider", 2}}},
        {{"signFile", "a.pdf", query},
         textEnv,
         "Call: signFile with result: " + result,
         signCall("signFile", "a.pdf", "a.pdf", 0, false)},
        {{"padesFile", "a.pdf", query},
         textEnv,
         "Call: padesFile with result: " + result,
         signCall("signFile", "a.pdf", "a.pdf", 2, false)},
        {{"cosignFile", "a.pdf", query},
         textEnv,
         "Call: cosignFile with result: " + result,
         signCall("cosignFile", "a.pdf", "a.pdf", 0, true)},
        {{"sign_detached", "a.pdf", query},
         textEnv,
         "Call: sign_detached with result: " + result,
         signCall("signFile", "a.pdf", "a.pdf.sgn", 1, false)},
        {{"exec_file", "cmds.txt"},
         textEnv,
         "Call: exec_file with result: " + result,
         {{"call", "executeCommandsFromFile"}, {"file", "cmds.txt"}}},
        {{"get_file_on_base64", "/tmp/x y"},
         textEnv,
         "Call: get_file_on_base64 with result: " + result,
         {{"call", "getFileAsBase64"}, {"file", "/tmp/x y"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Empties the log before each run, so the single expected call is this run's only.
        orvo_test::writeFile(callLog, "");
        const auto r = run(c.args, c.env);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        const auto made = calls();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0], c.call) << made[0].dump();
    }
}

// A command that lacks a required positional exits with 0, prints nothing and makes no call,
// unlike the 255 of a rejected line.
TEST_F(TessroTest, MissingArgumentsRunNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"exec_json"},
        {"verify_sign"},
        {"extract"},
        {"find_cert"},
        {"signFile"},
        {"signFile", "a.pdf"},
        {"padesFile", "a.pdf"},
        {"sign_file_json"},
        {"cosignFile", "a.pdf"},
        {"sign_detached", "a.pdf"},
        {"exec_file"},
        {"get_file_on_base64"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(calls().empty());
}

// The exception text alone reaches standard output, with exit 255, whatever the command.
TEST_F(TessroTest, ALibraryExceptionPrintsOnlyItsMessage) {
    const std::vector<std::vector<std::string>> cases = {
        {"version"}, {"cpro_installed"}, {"signFile", "a.pdf", "CN=x"}, {"exec_json", "{}"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = run(args, {{"ORVO_CRYPTO_STANDIN_THROW", "Сертификат не найден"}});
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, "Сертификат не найден\n");
        EXPECT_EQ(r.err, "");
    }
}

// Tessro's bash completion reads the commands from the help, and which arguments are files from
// each command's help; the same in a bash with bash-completion loaded and in a plain one.
class TessroCompletionTest : public TessroTest, public ::testing::WithParamInterface<bool> {};

// The parameter chooses a bash with bash-completion loaded (true) or a plain one; both must offer
// the same words.
TEST_P(TessroCompletionTest, CompletesCommandsOptionsAndTheArgumentsThatAreFiles) {
    orvo_test::writeFile(dir / "my file.pdf", "%PDF");
    ::mkdir((dir / "sub").c_str(), 0700);
    const std::string tessro = TESSRO_PATH;
    struct Case {
        std::string line;
        std::vector<std::string> words;
        bool filenames;  // asked for file name treatment
    };
    // A trailing blank asks for the next word; a word without one is completed as a prefix, such
    // as "sign" giving the three commands that begin with it.
    const std::vector<Case> cases = {
        {tessro + " ",
         {"cosignFile", "cpro_installed", "exec_file", "exec_json", "extract", "find_cert",
          "getCertificateList", "get_file_on_base64", "padesFile", "signFile", "sign_detached",
          "sign_file_json", "verify_sign", "version"},
         false},
        {tessro + " sign", {"signFile", "sign_detached", "sign_file_json"}, false},
        {tessro + " -", {"--help", "-h"}, false},
        {tessro + " signFile my", {"my file.pdf"}, true},
        {tessro + " verify_sign s", {"sub"}, true},
        {tessro + " exec_file ", {"my file.pdf", "sub"}, true},
        // The certificate to sign with, and JSON text, are no files.
        {tessro + " signFile a.pdf ", {}, false},
        {tessro + " cosignFile a.pdf ", {}, false},
        {tessro + " exec_json ", {}, false},
    };
    orvo_test::ProcessOptions options;
    options.cwd = dir.path();
    options.env["ORVO_CRYPTO_STANDIN_LOG"] = callLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto offered =
            orvo_test::completeLine(ORVO_TESSRO_COMPLETION, "_tessro", c.line, GetParam(), options);
        EXPECT_EQ(offered.words, c.words);
        EXPECT_EQ(offered.filenames, c.filenames);
    }
    // Reading the help never calls the library.
    EXPECT_TRUE(calls().empty());
}

// Names the two instances after the parameter, so test output shows which bash failed.
INSTANTIATE_TEST_SUITE_P(Bash, TessroCompletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithBashCompletion" : "PlainBash";
                         });

}  // namespace
