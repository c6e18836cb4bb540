// Interface of the suite's crypto module, libOrvoCrypto.so.1.0.6: the calls Tessro makes.
// These declarations must match the library's ABI (field order, widths and defaults of
// SignOptions included). The library's request object and its exported aliases are its own.
#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace Crypto {

/// Which cryptographic provider a call uses; -1 lets the library choose.
enum CryptoProvider : std::int32_t {};

/// One visible-stamp entry of a signature.
struct SignStamp {
    std::string text;
    std::string fontName;
    std::string imagePath;
    std::int32_t page = 0;
    float x = 0.0f;
    float y = 0.0f;
};

/// Options of signFile/cosignFile. The defaults are the library's.
struct SignOptions {
    std::vector<SignStamp> stamps;
    std::int32_t page = -1;
    float left = -1.0f;
    float top = -1.0f;
    float width = -1.0f;
    float height = -1.0f;
    float fontSize = 5.0f;
    float margin = 2.0f;
    bool visible = false;
    bool embedCertificate = true;
    std::string sourcePath;
    std::string targetPath;
    std::string certificateQuery;
    std::string pin;
    std::string timestampUrl;
    std::string reason = "Причина не указана";
    std::string location;
    std::string contact;
    std::int32_t signatureKind = -1;
    std::int32_t flags = 0;
    CryptoProvider provider = CryptoProvider(-1);
    bool cosign = false;
    bool attachContent = false;
    bool addTimestamp = false;
    bool verifyAfterSign = true;
    std::string language = "ru";
};

/// Library-private state of one signing call; callers only clear `context`.
struct InternalSignOptions {
    void* context;
    std::int32_t reserved[8];
};

std::string getCryptoModuleVersion();
std::string getCertificateList(CryptoProvider provider);
std::string findCertificate(const std::string& query, CryptoProvider provider);
std::string verifySign(const boost::filesystem::path& file, CryptoProvider provider);
std::string extractData(const boost::filesystem::path& file, CryptoProvider provider);
std::string signFile(SignOptions& options, InternalSignOptions& internal);
std::string cosignFile(SignOptions& options, InternalSignOptions& internal);
std::string executeCommandsFromFile(const std::string& file);
std::string getFileAsBase64(const boost::filesystem::path& file);

extern "C" bool executeJsonRequest(const std::string& request, std::string& answer);

}  // namespace Crypto
}  // namespace Orvo
