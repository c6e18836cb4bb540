#include "cryptoproxy/commands.h"

#include "cryptoproxy/orvo_crypto.h"

namespace Orvo {
namespace Crypto {
namespace {

constexpr CryptoProvider kSigningProvider = CryptoProvider(2);
constexpr CryptoProvider kAnyProvider = CryptoProvider(-1);

// Exactly the request text the library expects, blanks included.
constexpr const char* kCryptoProInstalledRequest =
    R"({"method":"is_cryptopro_installed", "args": null})";

template <typename Result>
void report(std::ostream& out, const char* command, const Result& result,
            const char* separator = " with result: ") {
    out << "Call: " << command << separator << result;
}

void reportJsonCall(std::ostream& out, const char* command, const std::string& request) {
    std::string answer;
    const bool ok = executeJsonRequest(request, answer);
    report(out, command, ok ? 1 : 0);
    out << "\nout data:\n" << answer;
}

// How each signing command differs from a default SignOptions.
struct Signing {
    std::int32_t signatureKind;
    bool cosign;               // cosignFile instead of signFile
    const char* targetSuffix;  // appended to the file for the signature's own file
};
constexpr Signing kPlain{0, false, ""};
constexpr Signing kPades{2, false, ""};
constexpr Signing kCosign{0, true, ""};
constexpr Signing kDetached{1, false, ".sgn"};

std::string sign(const Signing& how, const std::string& file, const std::string& query) {
    SignOptions options;
    options.sourcePath = file;
    options.targetPath = file + how.targetSuffix;
    options.certificateQuery = query;
    options.signatureKind = how.signatureKind;
    options.provider = kSigningProvider;
    options.cosign = how.cosign;
    InternalSignOptions internal;
    internal.context = nullptr;
    return how.cosign ? cosignFile(options, internal) : signFile(options, internal);
}

}  // namespace

std::string getTessroVersion() {
    return "1.0.4";
}

void runSelectedCommand(CommandLine& c, std::ostream& out) {
    if (c.version) {
        const std::string libraryVersion = getCryptoModuleVersion();
        out << "Tessro: " << getTessroVersion() << "\n"
            << "OrvoCrypto: " << libraryVersion << "\n";
    }
    if (c.cproInstalled) {
        std::string answer;
        const bool ok = executeJsonRequest(kCryptoProInstalledRequest, answer);
        report(out, "cpro_installed", ok ? 1 : 0, " with result : ");
    }
    if (c.execJson && c.execJsonRequest) {
        reportJsonCall(out, "exec_json", c.execJsonRequest.Get());
    }
    if (c.certificateList) {
        report(out, "getCertificateList", getCertificateList(kSigningProvider));
    }
    if (c.verifySign && c.verifySignFile) {
        report(out, "verify_sign", verifySign(c.verifySignFile.Get(), kAnyProvider));
    }
    if (c.extract && c.extractFile) {
        report(out, "extract", extractData(c.extractFile.Get(), kAnyProvider));
    }
    if (c.findCert && c.findCertQuery) {
        report(out, "find_cert", findCertificate(c.findCertQuery.Get(), kSigningProvider));
    }
    if (c.signFile && c.signFileFile && c.signFileQuery) {
        report(out, "signFile", sign(kPlain, c.signFileFile.Get(), c.signFileQuery.Get()));
    }
    if (c.padesFile && c.padesFileFile && c.padesFileQuery) {
        report(out, "padesFile", sign(kPades, c.padesFileFile.Get(), c.padesFileQuery.Get()));
    }
    if (c.signFileJson && c.signFileJsonRequest) {
        reportJsonCall(out, "sign_file_json", c.signFileJsonRequest.Get());
    }
    if (c.cosignFile && c.cosignFileFile && c.cosignFileQuery) {
        report(out, "cosignFile", sign(kCosign, c.cosignFileFile.Get(), c.cosignFileQuery.Get()));
    }
    if (c.signDetached && c.signDetachedFile && c.signDetachedQuery) {
        report(out, "sign_detached",
               sign(kDetached, c.signDetachedFile.Get(), c.signDetachedQuery.Get()));
    }
    if (c.execFile && c.execFileFile) {
        report(out, "exec_file", executeCommandsFromFile(c.execFileFile.Get()));
    }
    if (c.fileAsBase64 && c.fileAsBase64File) {
        report(out, "get_file_on_base64", getFileAsBase64(c.fileAsBase64File.Get()));
    }
}

}  // namespace Crypto
}  // namespace Orvo
