// The RTD module as the editor host drives it: loaded at run time, a request object made
// through createOrvoRTD, JSON requests. What the tool shows is what the editor gets.
#pragma once

#include "rtd/protocol/methods.h"
#include "rtd/protocol/reply.h"

#include <boost/dll/shared_library.hpp>

#include <optional>
#include <string>

namespace Orvo {
namespace RtdCtl {

/// One reply of the module, as it came and as read.
struct Reply {
    std::string text;
    /// Nullopt when the text is none of the reply shapes.
    std::optional<RTD::protocol::Reply> reply;

    bool ok() const { return reply && reply->ok(); }
    /// The result text of a success ("0.0.1", a status's JSON text).
    const std::string& data() const { return reply->text; }
    /// The error as one line: the message of a method or request error.
    std::string errorText() const;
};

/// The RTD server program the module at `library` starts and stops: the file OrvoRTDServer
/// beside it, as the suite installs both in OrvoModules.
std::string serverProgramBeside(const std::string& library);

/// What is missing and where it comes from, for a program that is not there:
///   "no server program /x/OrvoRTDServer: the editor suite installs it beside the module, in
///   /opt/orvo-office/lumenpad/OrvoModules"
std::string missingServerProgram(const std::string& program);

/// Loads the module at `library` (its names bound at once); throws std::runtime_error with the
/// loader's own words when it cannot. Every use of the module loads it here.
boost::dll::shared_library loadModule(const std::string& library);

/// The module's own version function, called without a request (a request writes log records,
/// and the settings file when there is none); throws as loadModule does, or when the library
/// has no such function.
std::string readModuleVersion(const std::string& library);

class ModuleClient {
public:
    /// Loads the module; throws std::runtime_error with the loader's own words when it
    /// cannot. The module's console records go to standard error when `verbose`, else
    /// nowhere: standard output stays the tool's own.
    ModuleClient(const std::string& library, bool verbose);

    /// Sends the text as it stands.
    Reply send(const std::string& request);
    /// Sends the start request. The module's launch hands the server this process's
    /// descriptors 0 to 2: meanwhile they are /dev/null and `output` (its output and errors;
    /// -1: /dev/null too), so that the server holds none of the tool's streams.
    Reply startServer(int output);

private:
    Reply send(const std::string& request, int serverOutput, bool launches);

    boost::dll::shared_library library_;
    bool verbose_;
};

}  // namespace RtdCtl
}  // namespace Orvo
