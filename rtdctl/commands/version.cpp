// version: the module's and the tool's.
#include "rtdctl/commands/commands.h"

#include "orvo/build_facts.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/machine/module_client.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;

// The tool's version is the one built in; only the module's is read at run time.
constexpr const char* kVersion = Build::kVersion;

// Asks the module's own function, not a request: a request writes log records, and the
// settings file when there is none.
int runVersion(Invocation& invocation) {
    // Built up front with module as null so that a failure still returns the library path and the
    // tool's version in the same shape.
    json document = {{"library", invocation.library}, {"module", nullptr}, {"tool", kVersion}};
    std::string moduleVersion;
    try {
        // A runtime_error from loading or asking the module becomes a kFailure with its message;
        // other exceptions pass through.
        moduleVersion = readModuleVersion(invocation.library);
    } catch (const std::runtime_error& error) {
        return invocation.fail(kFailure, error.what(), document);
    }
    // JSON carries the raw version string, while the text form escapes control characters in the
    // module's version and the library path, both of which come from outside the tool.
    if (invocation.json) {
        document["module"] = moduleVersion;
        invocation.print(document);
    } else {
        invocation.out.print("libOrvoRTD " + escapeControls(moduleVersion) + " (" +
                             escapeControls(invocation.library) + ")\norvo-rtdctl " + kVersion +
                             "\n");
    }
    return kSuccess;
}

}  // namespace

const Command& versionCommand() {
    static const Command command{
        "version",
        "",
        0,
        0,
        "The module's version and the tool's",
        "Shows the module's version, the module's file, and the tool's version. The module is "
        "loaded and asked through its exported version function: nothing is written.",
        {},
        runVersion,
        kFailure,
        [](const ParsedLine&) {
            // The listed keys include "error", which a failed run adds to the document.
            return std::optional<DocumentShape>(
                DocumentShape{false, {"library", "module", "tool", "error"}});
        }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
