// A small editor host: loads libOrvoRTD as the suite's editor does (Boost.DLL aliases and a
// request object, through the installed header), sends each request given on the command line
// and prints each reply.
//
//   orvo-host-standin [--library PATH] [--factory createOrvoRTD|createRequestBuffer]
//                     [--direct OrvoExecuteJsonRequest|RTDModuleCppExecFunc|executeJsonRequest]
//                     REQUEST...
// REQUEST is version, params, info, start, kill, or raw JSON text.
#include "include/orvo/rtd_module.h"
#include "rtd/protocol/methods.h"
#include "standins/host/reply_log.h"

#include <boost/dll/import.hpp>
#include <boost/dll/shared_library.hpp>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string requestText(const std::string& word) {
    const auto method = Orvo::RTD::protocol::findMethodByShortName(word);
    return method ? Orvo::RTD::protocol::requestText(*method) : word;
}

int usage() {
    std::cout << "usage: orvo-host-standin [--library PATH] [--factory NAME] [--direct NAME] "
                 "REQUEST...\n  REQUEST: version, params, info, start, kill, or JSON text\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string library = ORVO_DEFAULT_RTD_LIBRARY;
    std::string factory = "createOrvoRTD";
    std::string direct;
    std::vector<std::string> requests;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--library" || arg == "--factory" || arg == "--direct") && i + 1 < argc) {
            (arg == "--library" ? library : arg == "--factory" ? factory : direct) = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            return usage();
        } else {
            requests.push_back(arg);
        }
    }
    if (requests.empty()) {
        return usage();
    }

    try {
        // Declared first so that it outlives every object the library made.
        boost::dll::shared_library module(library, boost::dll::load_mode::rtld_now);
        if (!direct.empty()) {
            using Execute = bool(const std::string&, std::string&);
            std::function<Execute> execute = direct == "executeJsonRequest"
                                                 ? module.get<Execute>(direct)
                                                 : module.get_alias<Execute>(direct);
            for (const auto& word : requests) {
                std::string reply;
                const std::string request = requestText(word);
                const bool ok = execute(request, reply);
                orvo_test::logReply(request, reply);
                std::cout << reply << (ok ? "" : " [false]") << std::endl;
            }
            return 0;
        }
        auto create = module.get_alias<orvo::rtd::CreateRequestObject>(factory);
        boost::shared_ptr<OrvoRTDPlugin> plugin = create();
        for (const auto& word : requests) {
            const std::string request = requestText(word);
            const bool ok = plugin->executeRequest(request.data(), request.size());
            const std::string reply(plugin->getResultString(), plugin->getResultLength());
            orvo_test::logReply(request, reply);
            std::cout << reply << (ok ? "" : " [false]") << std::endl;
        }
    } catch (const std::exception& e) {
        std::cout << "host: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
