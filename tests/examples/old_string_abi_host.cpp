// A host whose std::string is not the module's: built with _GLIBCXX_USE_CXX11_ABI=0, it uses
// only the request object, the interface docs/host.md calls safe with any standard library.
//   orvo-old-string-abi-host LIBRARY REPLIES
// REPLIES receives "<method>\t<reply>" a line, for the schemas. Exit status 0 when both version
// replies, from one object used again and again, are the build's.
#include "orvo/build_facts.h"

#include <orvo/rtd_module.h>

#include <dlfcn.h>

#include <fstream>
#include <iostream>
#include <string>

static_assert(sizeof(std::string) == sizeof(char*), "built with the old, reference-counted string");

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orvo-old-string-abi-host LIBRARY REPLIES\n";
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::cerr << dlerror() << "\n";
        return 1;
    }
    using namespace orvo::rtd;
    CreateRequestObject* create = aliasTarget<CreateRequestObject>(dlsym(module, kCreateOrvoRTD));
    if (create == nullptr) {
        std::cerr << "no " << kCreateOrvoRTD << "\n";
        return 1;
    }
    std::ofstream replies(argv[2]);
    const std::string expected =
        std::string(R"({"data":")") + Orvo::Build::kVersion + R"(","error":null})";
    bool ok = true;
    boost::shared_ptr<OrvoRTDPlugin> request = create();
    for (const char* method : {"orvo_rtd_version", "orvo_rtd_server_info", "orvo_rtd_read_params",
                               "orvo_rtd_stop", "orvo_rtd_version"}) {
        const std::string text = std::string(R"({"method":")") + method + R"(","args":null})";
        request->executeRequest(text.data(), text.size());
        const std::string reply(request->getResultString(), request->getResultLength());
        replies << method << "\t" << reply << "\n";
        if (std::string(method) == "orvo_rtd_version" && reply != expected) {
            std::cerr << "version reply: " << reply << "\n";
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
