// request: one JSON request to the module, its reply as it came.
#include "rtdctl/commands/commands.h"

#include "rtdctl/cli/invocation.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/machine/users.h"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

namespace Orvo {
namespace RtdCtl {
namespace {

// The reply as it came; with --json, a reply that is no JSON reply at all is a failure of its
// own, so that the one document is still JSON.
int runRequest(Invocation& invocation) {
    // A request acts as the editor in the working folder: it writes the module's log there, and
    // may start or stop its server.
    struct stat folder {};
    if (::stat(".", &folder) == 0) {
        if (const std::string hint = rootMustActAs(folder.st_uid); !hint.empty()) {
            return invocation.fail(
                kNoPrivilege,
                "not sending the request in " + boost::filesystem::current_path().string() +
                    " as root: the folder belongs to user " + userName(folder.st_uid) + "; " + hint,
                {{"reply", nullptr}});
        }
    }
    ModuleClient module(invocation.library, invocation.verbose);
    const Reply reply = module.send(invocation.line.operands.front());
    if (invocation.json && !reply.reply) {
        return invocation.fail(kFailure, reply.errorText(), {{"reply", reply.text}});
    }
    invocation.out.print(reply.text + "\n");
    return reply.ok() ? kSuccess : kFailure;
}

}  // namespace

const Command& requestCommand() {
    static const Command command{
        "request",
        "JSON",
        1,
        1,
        "Send one JSON request, print the reply as it came",
        "Sends one request to the module and prints its reply as it came. Exit status 1 when "
        "the reply is an error.",
        {},
        runRequest,
        kFailure};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
