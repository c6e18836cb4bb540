// Test double of libOrvoCrypto. It answers from environment variables and
// appends one JSON line per call to the file named by ORVO_CRYPTO_STANDIN_LOG:
//   ORVO_CRYPTO_STANDIN_RESULT   text every text-returning call returns
//   ORVO_CRYPTO_STANDIN_VERSION  version text (default "1.0.6-standin")
//   ORVO_CRYPTO_STANDIN_BOOL     "0" makes executeJsonRequest return false
//   ORVO_CRYPTO_STANDIN_ANSWER   answer text of executeJsonRequest
//   ORVO_CRYPTO_STANDIN_THROW    every call throws std::runtime_error(this text)
#include "cryptoproxy/orvo_crypto.h"

#include <boost/dll/alias.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace Orvo {
namespace Crypto {
namespace {

using nlohmann::json;

// A variable that is set but empty yields "", not the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

// Records the call, then throws when the test asked for a failure.
void record(const json& call) {
    // Logging happens only when ORVO_CRYPTO_STANDIN_LOG is set; each call opens the file for
    // append and writes one line, so calls from successive processes add up.
    if (const char* log = std::getenv("ORVO_CRYPTO_STANDIN_LOG")) {
        std::ofstream out(log, std::ios::app | std::ios::binary);
        // Compact dump without ASCII escaping; the replace handler substitutes invalid UTF-8 in an
        // argument instead of throwing, so any input still leaves its line.
        out << call.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    // The call is logged before this throw, so a test can check both the call and the failure.
    if (const char* message = std::getenv("ORVO_CRYPTO_STANDIN_THROW")) {
        throw std::runtime_error(message);
    }
}

std::string textResult() {
    return envOr("ORVO_CRYPTO_STANDIN_RESULT", "standin result");
}

// Flattens every SignOptions field into one JSON object, stamps as an array of objects and the
// provider as its integer value; the tests compare it key by key against their expected options.
json describe(const SignOptions& o) {
    json stamps = json::array();
    for (const auto& s : o.stamps) {
        stamps.push_back({{"text", s.text},
                          {"fontName", s.fontName},
                          {"imagePath", s.imagePath},
                          {"page", s.page}});
    }
    return {{"stamps", stamps},
            {"page", o.page},
            {"left", o.left},
            {"top", o.top},
            {"width", o.width},
            {"height", o.height},
            {"fontSize", o.fontSize},
            {"margin", o.margin},
            {"visible", o.visible},
            {"embedCertificate", o.embedCertificate},
            {"sourcePath", o.sourcePath},
            {"targetPath", o.targetPath},
            {"certificateQuery", o.certificateQuery},
            {"pin", o.pin},
            {"timestampUrl", o.timestampUrl},
            {"reason", o.reason},
            {"location", o.location},
            {"contact", o.contact},
            {"signatureKind", o.signatureKind},
            {"flags", o.flags},
            {"provider", static_cast<std::int32_t>(o.provider)},
            {"cosign", o.cosign},
            {"attachContent", o.attachContent},
            {"addTimestamp", o.addTimestamp},
            {"verifyAfterSign", o.verifyAfterSign},
            {"language", o.language}};
}

// The context pointer is logged as an integer, so a null context appears as 0.
std::string signCall(const char* name, SignOptions& options, InternalSignOptions& internal) {
    record({{"call", name},
            {"options", describe(options)},
            {"context", reinterpret_cast<std::uintptr_t>(internal.context)}});
    return textResult();
}

}  // namespace

// Recorded like every other call, so the version query also throws when ORVO_CRYPTO_STANDIN_THROW
// is set.
std::string getCryptoModuleVersion() {
    record({{"call", "getCryptoModuleVersion"}});
    return envOr("ORVO_CRYPTO_STANDIN_VERSION", "1.0.6-standin");
}

std::string getCertificateList(CryptoProvider provider) {
    record({{"call", "getCertificateList"}, {"provider", static_cast<std::int32_t>(provider)}});
    return textResult();
}

std::string findCertificate(const std::string& query, CryptoProvider provider) {
    record({{"call", "findCertificate"},
            {"query", query},
            {"provider", static_cast<std::int32_t>(provider)}});
    return textResult();
}

std::string verifySign(const boost::filesystem::path& file, CryptoProvider provider) {
    record({{"call", "verifySign"},
            {"file", file.string()},
            {"provider", static_cast<std::int32_t>(provider)}});
    return textResult();
}

std::string extractData(const boost::filesystem::path& file, CryptoProvider provider) {
    record({{"call", "extractData"},
            {"file", file.string()},
            {"provider", static_cast<std::int32_t>(provider)}});
    return textResult();
}

std::string signFile(SignOptions& options, InternalSignOptions& internal) {
    return signCall("signFile", options, internal);
}

std::string cosignFile(SignOptions& options, InternalSignOptions& internal) {
    return signCall("cosignFile", options, internal);
}

std::string executeCommandsFromFile(const std::string& file) {
    record({{"call", "executeCommandsFromFile"}, {"file", file}});
    return textResult();
}

std::string getFileAsBase64(const boost::filesystem::path& file) {
    record({{"call", "getFileAsBase64"}, {"file", file.string()}});
    return textResult();
}

// Declared extern "C" so it is exported under its plain name as well as through the aliases. The
// incoming answer is logged as answerIn, then replaced by ORVO_CRYPTO_STANDIN_ANSWER or "". Only
// the exact text "0" in ORVO_CRYPTO_STANDIN_BOOL makes it return false.
extern "C" bool executeJsonRequest(const std::string& request, std::string& answer) {
    record({{"call", "executeJsonRequest"}, {"request", request}, {"answerIn", answer}});
    answer = envOr("ORVO_CRYPTO_STANDIN_ANSWER", "");
    return envOr("ORVO_CRYPTO_STANDIN_BOOL", "1") != "0";
}

}  // namespace Crypto
}  // namespace Orvo

namespace Orvo {
namespace Crypto {

/// Request object of the crypto module, created by the host through the aliases below.
class OrvoCryptoPlugin {
public:
    // Each call makes a new, empty object; it has no state for the host to see.
    static boost::shared_ptr<OrvoCryptoPlugin> create() {
        return boost::make_shared<OrvoCryptoPlugin>();
    }
};

}  // namespace Crypto
}  // namespace Orvo

// Two export names lead to the JSON entry and two to the factory, so a host that looks up either
// name finds the same function.
BOOST_DLL_ALIAS(Orvo::Crypto::executeJsonRequest, OrvoExecuteJsonRequest)
BOOST_DLL_ALIAS(Orvo::Crypto::executeJsonRequest, CryptoModuleCppExecFunc)
BOOST_DLL_ALIAS(Orvo::Crypto::OrvoCryptoPlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(Orvo::Crypto::OrvoCryptoPlugin::create, createOrvoCrypto)
