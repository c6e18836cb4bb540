#include "commands.h"

#include "orvo_crypto.h"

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

enum class SignMode { plain, pades, cosign, detached };

std::string sign(SignMode mode, const std::string& file, const std::string& query) {
    SignOptions options;
    options.sourcePath = file;
    options.targetPath = mode == SignMode::detached ? file + ".sgn" : file;
    options.certificateQuery = query;
    options.provider = kSigningProvider;
    switch (mode) {
        case SignMode::plain:
            options.signatureKind = 0;
            options.cosign = false;
            break;
        case SignMode::pades:
            options.signatureKind = 2;
            options.cosign = false;
            break;
        case SignMode::cosign:
            options.signatureKind = 0;
            options.cosign = true;
            break;
        case SignMode::detached:
            options.signatureKind = 1;
            break;
    }
    InternalSignOptions internal;
    internal.context = nullptr;
    return mode == SignMode::cosign ? cosignFile(options, internal) : signFile(options, internal);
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
        report(out, "signFile", sign(SignMode::plain, c.signFileFile.Get(), c.signFileQuery.Get()));
    }
    if (c.padesFile && c.padesFileFile && c.padesFileQuery) {
        report(out, "padesFile",
               sign(SignMode::pades, c.padesFileFile.Get(), c.padesFileQuery.Get()));
    }
    if (c.signFileJson && c.signFileJsonRequest) {
        reportJsonCall(out, "sign_file_json", c.signFileJsonRequest.Get());
    }
    if (c.cosignFile && c.cosignFileFile && c.cosignFileQuery) {
        report(out, "cosignFile",
               sign(SignMode::cosign, c.cosignFileFile.Get(), c.cosignFileQuery.Get()));
    }
    if (c.signDetached && c.signDetachedFile && c.signDetachedQuery) {
        report(out, "sign_detached",
               sign(SignMode::detached, c.signDetachedFile.Get(), c.signDetachedQuery.Get()));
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
