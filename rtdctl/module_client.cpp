#include "rtdctl/module_client.h"

#include "rtd/plugin/orvo_rtd_plugin.h"
#include "rtd/system/descriptors.h"

#include <boost/dll/import.hpp>
#include <boost/filesystem/operations.hpp>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace Orvo {
namespace RtdCtl {
namespace {

// While it lives, descriptor 1 (where the module writes its console records, its "program: "
// line and its destructor line) is /dev/null, or a copy of standard error for -v. The tool's
// standard output waits on a descriptor of 3 or above, so nothing the module opens meanwhile
// (its log) can take descriptor 1 from it.
class ModuleConsole {
public:
    explicit ModuleConsole(bool verbose) {
        std::cout.flush();
        std::fflush(stdout);
        saved_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
        stdoutClosed_ = !saved_ && errno == EBADF;
        if (!saved_ && !stdoutClosed_) {
            return;  // no copy to restore from: better the module's lines than a lost stdout
        }
        RTD::UniqueFd target(verbose ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1);
        if (!target) {
            target = RTD::openOwn("/dev/null", O_WRONLY);
        }
        if (target) {
            ::dup2(target.get(), STDOUT_FILENO);
        }
    }
    ~ModuleConsole() {
        std::cout.flush();
        std::fflush(stdout);
        if (saved_) {
            ::dup2(saved_.get(), STDOUT_FILENO);
        } else if (stdoutClosed_) {
            ::close(STDOUT_FILENO);
        }
    }
    ModuleConsole(const ModuleConsole&) = delete;
    ModuleConsole& operator=(const ModuleConsole&) = delete;

private:
    RTD::UniqueFd saved_;
    bool stdoutClosed_ = false;
};

}  // namespace

std::string Reply::errorText() const {
    return reply ? reply->text : "the module answered with no reply: " + text;
}

std::string serverProgramBeside(const std::string& library) {
    boost::system::error_code ignored;
    return (boost::filesystem::weakly_canonical(boost::filesystem::absolute(library), ignored)
                .parent_path() /
            "OrvoRTDServer")
        .string();
}

ModuleClient::ModuleClient(const std::string& library, bool verbose) : verbose_(verbose) {
    // dlopen's own message names the file and the cause; Boost's adds an unrelated errno.
    void* probe = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (probe == nullptr) {
        const char* why = ::dlerror();
        throw std::runtime_error("cannot load the RTD module: " +
                                 std::string(why != nullptr ? why : library));
    }
    try {
        library_.load(library);
    } catch (const std::exception& e) {
        ::dlclose(probe);
        throw std::runtime_error("cannot load the RTD module " + library + ": " + e.what());
    }
    ::dlclose(probe);
    if (!library_.has("createOrvoRTD")) {
        throw std::runtime_error(library + " is not the RTD module (no createOrvoRTD)");
    }
}

Reply ModuleClient::call(RTD::protocol::Method method) {
    return send(RTD::protocol::requestText(method));
}

Reply ModuleClient::send(const std::string& request) {
    Reply reply;
    {
        const ModuleConsole console(verbose_);
        auto plugin = library_.get_alias<boost::shared_ptr<OrvoRTDPlugin>()>("createOrvoRTD")();
        plugin->executeRequest(request.data(), request.size());
        reply.text.assign(plugin->getResultString(), plugin->getResultLength());
    }
    reply.reply = RTD::protocol::parseReply(reply.text);
    return reply;
}

}  // namespace RtdCtl
}  // namespace Orvo
