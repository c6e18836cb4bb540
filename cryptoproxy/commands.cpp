// Tessro's commands: the table the command line is built from, and what each one calls in the
// crypto library.
#include "cryptoproxy/commands.h"

#include "cryptoproxy/command_line.h"
#include "cryptoproxy/orvo_crypto.h"

namespace Orvo {
namespace Crypto {
namespace {

using Arguments = std::vector<std::string>;

// The provider for signing, certificate listing and certificate search, passed to the library as
// this value.
constexpr CryptoProvider kSigningProvider = CryptoProvider(2);
// -1 lets the library choose; only verify_sign and extract use it.
constexpr CryptoProvider kAnyProvider = CryptoProvider(-1);

// Exactly the request text the library expects, blanks included.
constexpr const char* kCryptoProInstalledRequest =
    R"({"method":"is_cryptopro_installed", "args": null})";

// Shared by every row but version and cpro_installed: "Call: verify_sign with result: <answer>".
constexpr const char* kWithResult = " with result: ";

// A bool as the report writes it: 1 or 0.
std::string digit(bool value) {
    return value ? "1" : "0";
}

// exec_json and sign_file_json: the library's verdict, then its answer.
std::string jsonCall(const std::string& request) {
    std::string answer;
    // The verdict comes first, so exec_json reports "Call: exec_json with result: 1", then "out
    // data:" and the answer on lines of their own.
    const bool ok = executeJsonRequest(request, answer);
    return digit(ok) + "\nout data:\n" + answer;
}

// How each signing command differs from a default SignOptions.
struct Signing {
    // Copied unchanged into SignOptions::signatureKind.
    std::int32_t signatureKind;
    bool cosign;               // cosignFile instead of signFile
    const char* targetSuffix;  // appended to the file for the signature's own file
};
// Only kDetached writes the signature to its own file (a.pdf gives a.pdf.sgn); the others, with an
// empty suffix, set targetPath equal to sourcePath.
constexpr Signing kPlain{0, false, ""};
constexpr Signing kPades{2, false, ""};
constexpr Signing kCosign{0, true, ""};
constexpr Signing kDetached{1, false, ".sgn"};

// The file and the certificate query of a signing command.
std::string sign(const Signing& how, const Arguments& arguments) {
    // Both indexes are in range: each signing row declares two positionals, and selected() hands
    // over a row only when both were given.
    const std::string& file = arguments[0];
    // Every field not set below keeps the library default declared in orvo_crypto.h, such as
    // visible false and page -1.
    SignOptions options;
    options.sourcePath = file;
    options.targetPath = file + how.targetSuffix;
    options.certificateQuery = arguments[1];
    options.signatureKind = how.signatureKind;
    options.provider = kSigningProvider;
    options.cosign = how.cosign;
    InternalSignOptions internal;
    internal.context = nullptr;
    // The cosign flag chooses both the option and the library call.
    return how.cosign ? cosignFile(options, internal) : signFile(options, internal);
}

}  // namespace

std::string getTessroVersion() {
    return "1.0.4";
}

// The help lists the commands in this order.
const std::vector<Command>& commands() {
    constexpr Listed kOnParser = Listed::onParser;
    constexpr Listed kCommands = Listed::underCommands;
    // A function-local static is built once, on the first call; Bound and Selected hold pointers
    // to its rows, so it must outlive the CommandLine.
    static const std::vector<Command> table = {
        {"version",
         "version of Tessro, OrvoCrypto lib",
         {},
         kOnParser,
         nullptr,
         [](const Arguments&) {
             // Its separator is nullptr, so the output is only "Tessro: 1.0.4", then "OrvoCrypto:
             // " with the library's version, with no "Call:" before it.
             const std::string libraryVersion = getCryptoModuleVersion();
             return "Tessro: " + getTessroVersion() + "\nOrvoCrypto: " + libraryVersion + "\n";
         }},
        {"exec_json",
         "bool exec_json(string:json_in)",
         {"input json string"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return jsonCall(a[0]); }},
        {"verify_sign",
         "std::string verify_sign(string:file)",
         {"file to sign"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return verifySign(a[0], kAnyProvider); }},
        {"extract",
         "std::string extract(string:file)",
         {"file to sign"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return extractData(a[0], kAnyProvider); }},
        {"getCertificateList",
         "std::string getCertificateList()",
         {},
         kCommands,
         kWithResult,
         [](const Arguments&) { return getCertificateList(kSigningProvider); }},
        {"find_cert",
         "std::string findCertificate(string:rdn)",
         {"substring or serial for search"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return findCertificate(a[0], kSigningProvider); }},
        {"signFile",
         "bool signFile(string:file, string:certRdn);",
         {"path to file", "substring or serial for search"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return sign(kPlain, a); }},
        {"padesFile",
         "bool padesFile(string:file, string:certRdn);",
         {"path to file", "substring or serial for search"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return sign(kPades, a); }},
        {"sign_file_json",
         "bool signFile(string:json);",
         {"json"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return jsonCall(a[0]); }},
        {"cosignFile",
         "bool cosignFile(string:file, string:certRdn);",
         {"path to file", "rdn"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return sign(kCosign, a); }},
        {"sign_detached",
         "bool sign_detached(string:file, string:certRdn)",
         {"path to file", "substring or serial for search"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return sign(kDetached, a); }},
        {"exec_file",
         "Executing commands from file",
         {"File to commands"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return executeCommandsFromFile(a[0]); }},
        {"get_file_on_base64",
         "Get on base64 encode",
         {"File to commands"},
         kCommands,
         kWithResult,
         [](const Arguments& a) { return getFileAsBase64(a[0]); }},
        // The one report with a blank before the colon.
        {"cpro_installed",
         "Get on base64 encode",
         {},
         kCommands,
         " with result : ",
         [](const Arguments&) {
             // Only the verdict is reported and the answer is dropped: "Call: cpro_installed with
             // result : 1".
             std::string answer;
             return digit(executeJsonRequest(kCryptoProInstalledRequest, answer));
         }},
    };
    return table;
}

}  // namespace Crypto
}  // namespace Orvo
