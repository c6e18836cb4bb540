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
        saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        stdoutClosed_ = saved_ < 0 && errno == EBADF;
        if (saved_ < 0 && !stdoutClosed_) {
            return;  // no copy to restore from: better the module's lines than a lost stdout
        }
        int target = verbose ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
        if (target < 0) {
            target = RTD::openOwn("/dev/null", O_WRONLY);
        }
        if (target >= 0) {
            ::dup2(target, STDOUT_FILENO);
            ::close(target);
        }
    }
    ~ModuleConsole() {
        std::cout.flush();
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        } else if (stdoutClosed_) {
            ::close(STDOUT_FILENO);
        }
    }
    ModuleConsole(const ModuleConsole&) = delete;
    ModuleConsole& operator=(const ModuleConsole&) = delete;

private:
    int saved_ = -1;
    bool stdoutClosed_ = false;
};

}  // namespace

std::string Reply::errorText() const {
    if (error.is_string()) {
        return error.get<std::string>();
    }
    if (error.is_array() && !error.empty() && error[0].is_string()) {
        return error[0].get<std::string>();
    }
    return error.dump();
}

nlohmann::json Reply::decodedData() const {
    return nlohmann::json::parse(data.get<std::string>());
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

Reply ModuleClient::call(const std::string& method) {
    return send(nlohmann::json{{"method", method}, {"args", nullptr}}.dump());
}

Reply ModuleClient::send(const std::string& request) {
    Reply reply;
    {
        const ModuleConsole console(verbose_);
        auto plugin = library_.get_alias<boost::shared_ptr<OrvoRTDPlugin>()>("createOrvoRTD")();
        plugin->executeRequest(request.data(), request.size());
        reply.text.assign(plugin->getResultString(), plugin->getResultLength());
    }
    const nlohmann::json parsed = nlohmann::json::parse(reply.text, nullptr, false);
    if (parsed.is_object()) {
        reply.data = parsed.value("data", nlohmann::json());
        reply.error = parsed.value("error", nlohmann::json());
    } else {
        reply.error = "the module answered with no JSON object: " + reply.text;
    }
    return reply;
}

}  // namespace RtdCtl
}  // namespace Orvo
