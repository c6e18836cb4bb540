// The parser tree of Tessro. Members are declared in the order the help text lists them.
#pragma once

#include <args.hxx>

#include <string>

namespace Orvo {
namespace Crypto {

/// A command word with string positionals, all optional to the parser.
using Argument = args::Positional<std::string>;

struct CommandLine {
    args::ArgumentParser parser{"Program for proxy function call in OrvoCrypto module from cmd",
                                ""};
    args::HelpFlag help{parser, "help", "Display this help menu", {'h', "help"}};
    args::Command version{parser, "version", "version of Tessro, OrvoCrypto lib"};
    args::Group commands{parser, "Commands"};

    args::Command execJson{commands, "exec_json", "bool exec_json(string:json_in)"};
    Argument execJsonRequest{execJson, "string", "input json string", ""};

    args::Command verifySign{commands, "verify_sign", "std::string verify_sign(string:file)"};
    Argument verifySignFile{verifySign, "string", "file to sign", ""};

    args::Command extract{commands, "extract", "std::string extract(string:file)"};
    Argument extractFile{extract, "string", "file to sign", ""};

    args::Command certificateList{commands, "getCertificateList",
                                  "std::string getCertificateList()"};

    args::Command findCert{commands, "find_cert", "std::string findCertificate(string:rdn)"};
    Argument findCertQuery{findCert, "string", "substring or serial for search", ""};

    args::Command signFile{commands, "signFile", "bool signFile(string:file, string:certRdn);"};
    Argument signFileFile{signFile, "string", "path to file", ""};
    Argument signFileQuery{signFile, "string", "substring or serial for search", ""};

    args::Command padesFile{commands, "padesFile", "bool padesFile(string:file, string:certRdn);"};
    Argument padesFileFile{padesFile, "string", "path to file", ""};
    Argument padesFileQuery{padesFile, "string", "substring or serial for search", ""};

    args::Command signFileJson{commands, "sign_file_json", "bool signFile(string:json);"};
    Argument signFileJsonRequest{signFileJson, "string", "json", ""};

    args::Command cosignFile{commands, "cosignFile",
                             "bool cosignFile(string:file, string:certRdn);"};
    Argument cosignFileFile{cosignFile, "string", "path to file", ""};
    Argument cosignFileQuery{cosignFile, "string", "rdn", ""};

    args::Command signDetached{commands, "sign_detached",
                               "bool sign_detached(string:file, string:certRdn)"};
    Argument signDetachedFile{signDetached, "string", "path to file", ""};
    Argument signDetachedQuery{signDetached, "string", "substring or serial for search", ""};

    args::Command execFile{commands, "exec_file", "Executing commands from file"};
    Argument execFileFile{execFile, "string", "File to commands", ""};

    args::Command fileAsBase64{commands, "get_file_on_base64", "Get on base64 encode"};
    Argument fileAsBase64File{fileAsBase64, "string", "File to commands", ""};

    args::Command cproInstalled{commands, "cpro_installed", "Get on base64 encode"};
};

}  // namespace Crypto
}  // namespace Orvo
