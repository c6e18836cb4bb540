// The RTD module as the editor host drives it: loaded at run time, a request object made
// through createOrvoRTD, JSON requests. What the tool shows is what the editor gets.
#pragma once

#include <boost/dll/shared_library.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace Orvo {
namespace RtdCtl {

/// One reply of the module: {"data": ..., "error": ...}, and the text it came as.
struct Reply {
    std::string text;
    nlohmann::json data;
    nlohmann::json error;

    bool ok() const { return error.is_null(); }
    /// The error as one line: the message of a method error, or of a request error.
    std::string errorText() const;
    /// "data" holding JSON text, parsed: {"host":"","pid":0,"port":0,"running":false}.
    nlohmann::json decodedData() const;
};

/// The RTD server program the module at `library` starts and stops: the file OrvoRTDServer
/// beside it, as the suite installs both in OrvoModules.
std::string serverProgramBeside(const std::string& library);

class ModuleClient {
public:
    /// Loads the module; throws std::runtime_error with the loader's own words when it
    /// cannot. The module's console records go to standard error when `verbose`, else
    /// nowhere: standard output stays the tool's own.
    ModuleClient(const std::string& library, bool verbose);

    /// Sends {"method": method, "args": null}.
    Reply call(const std::string& method);
    /// Sends the text as it stands.
    Reply send(const std::string& request);

private:
    boost::dll::shared_library library_;
    bool verbose_;
};

}  // namespace RtdCtl
}  // namespace Orvo
