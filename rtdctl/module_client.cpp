#include "rtdctl/module_client.h"

#include "rtd/plugin/orvo_rtd_plugin.h"

#include <boost/dll/import.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace Orvo {
namespace RtdCtl {
namespace {

// While it lives, standard output (where the module writes its console records, its
// "program: " line and its destructor line) goes to standard error or to /dev/null.
class ModuleConsole {
public:
    explicit ModuleConsole(bool verbose) {
        std::cout.flush();
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int target = verbose ? ::dup(STDERR_FILENO) : ::open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && target >= 0) {
            ::dup2(target, STDOUT_FILENO);
        }
        if (target >= 0) {
            ::close(target);
        }
    }
    ~ModuleConsole() {
        std::cout.flush();
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    ModuleConsole(const ModuleConsole&) = delete;
    ModuleConsole& operator=(const ModuleConsole&) = delete;

private:
    int saved_ = -1;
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

ModuleClient::ModuleClient(const std::string& library, bool verbose) : verbose_(verbose) {
    try {
        library_.load(library);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot load the RTD module " + library + ": " + e.what());
    }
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
