// A plain host of libOrvoRTD: loads it with dlopen, resolves every name it exports as
// docs/host.md says, and sends the five methods from four threads, one request object each.
//   orvo-example-dlopen-host LIBRARY [REPLIES]
// REPLIES receives "<method>\t<reply>" a line. Exit status 0 when every name resolved, each
// pair of aliases named one function and no server was left running.
#include <orvo/rtd_module.h>

#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

const char* const kMethods[] = {"orvo_rtd_version", "orvo_rtd_read_params", "orvo_rtd_server_info",
                                "orvo_rtd_server_start", "orvo_rtd_server_kill"};

std::string requestFor(const std::string& method) {
    return R"({"method":")" + method + R"(","args":null})";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvo-example-dlopen-host LIBRARY [REPLIES]\n";
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::cerr << dlerror() << "\n";
        return 1;
    }

    using namespace orvo::rtd;
    // The request object: only a pointer and a length cross it, so any host can use it. Both
    // creators are aliases, data symbols holding the function's address.
    CreateRequestObject* createOrvoRTD =
        aliasTarget<CreateRequestObject>(dlsym(module, kCreateOrvoRTD));
    CreateRequestObject* createRequestBuffer =
        aliasTarget<CreateRequestObject>(dlsym(module, kCreateRequestBuffer));
    if (createOrvoRTD == nullptr || createOrvoRTD != createRequestBuffer) {
        std::cerr << "the module's creators do not resolve as documented\n";
        return 1;
    }
    {
        boost::shared_ptr<OrvoRTDPlugin> request = createOrvoRTD();
        const std::string text = requestFor("orvo_rtd_version");
        request->executeRequest(text.data(), text.size());
        std::cout << "orvo_rtd_version: "
                  << std::string_view(request->getResultString(), request->getResultLength())
                  << "\n";
    }

    // The entry points that take or return a std::string, for a host built with libstdc++'s
    // C++11 strings only (from any other, calling them is undefined behaviour). The aliases
    // hold executeJsonRequest's address; it and the version function are functions.
    ExecuteJsonRequest* orvoExecute =
        aliasTarget<ExecuteJsonRequest>(dlsym(module, kOrvoExecuteJsonRequest));
    ExecuteJsonRequest* cppExec =
        aliasTarget<ExecuteJsonRequest>(dlsym(module, kRTDModuleCppExecFunc));
    ExecuteJsonRequest* execute =
        functionAt<ExecuteJsonRequest>(dlsym(module, kExecuteJsonRequest));
    GetVersion* version = functionAt<GetVersion>(dlsym(module, kVersionFunction));
    if (execute == nullptr || orvoExecute != execute || cppExec != execute || version == nullptr) {
        std::cerr << "the module's std::string entry points do not resolve as documented\n";
        return 1;
    }
    std::cout << "libOrvoRTD " << version() << " (the version function)\n";

    std::mutex mutex;
    std::vector<std::string> replies;
    auto keep = [&](const std::string& method, const std::string& reply) {
        const std::lock_guard<std::mutex> lock(mutex);
        replies.push_back(method + "\t" + reply);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A request object serves one request at a time: one per thread.
            boost::shared_ptr<OrvoRTDPlugin> request =
                t % 2 == 0 ? createOrvoRTD() : createRequestBuffer();
            for (const char* method : kMethods) {
                const std::string text = requestFor(method);
                request->executeRequest(text.data(), text.size());
                // Valid until the object's next request or release: copied at once.
                keep(method, std::string(request->getResultString(), request->getResultLength()));
            }
            // The std::string entry point, from any thread: libstdc++'s C++11 strings only.
            std::string reply;
            execute(requestFor("orvo_rtd_version"), reply);
            keep("orvo_rtd_version", reply);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Request errors; then no server left behind. The threads' kills may all have come before
    // a start, and a server shows in the status only once it has published it: start (or
    // find) this folder's one server, wait until it shows, stop it, wait until it is gone.
    boost::shared_ptr<OrvoRTDPlugin> request = createOrvoRTD();
    auto send = [&](const std::string& method, const std::string& text) {
        request->executeRequest(text.data(), text.size());
        std::string reply(request->getResultString(), request->getResultLength());
        keep(method, reply);
        return reply;
    };
    send("-", "{}");
    send("-", "not json");
    send("orvo_rtd_stop", requestFor("orvo_rtd_stop"));
    auto waitFor = [&](bool running) {
        for (int tries = 0; tries < 200; ++tries) {
            const bool shows = send("orvo_rtd_server_info", requestFor("orvo_rtd_server_info"))
                                   .find(R"(\"running\":true)") != std::string::npos;
            if (shows == running) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    // Started, or found running (AlreadyStarted); any other answer leaves none to wait for.
    const std::string start = send("orvo_rtd_server_start", requestFor("orvo_rtd_server_start"));
    const bool server = start.find(R"("error":null)") != std::string::npos ||
                        start.find("is started (pid=") != std::string::npos;
    const bool shown = !server || waitFor(true);
    send("orvo_rtd_server_kill", requestFor("orvo_rtd_server_kill"));
    const bool stopped = waitFor(false);
    request.reset();

    if (argc > 2) {
        std::ofstream out(argv[2]);
        for (const std::string& line : replies) {
            out << line << "\n";
        }
    }
    std::cout << replies.size() << " replies\n";
    // Linked -z nodelete: the module stays loaded, as it must for objects still alive.
    dlclose(module);
    return shown && stopped ? 0 : 1;
}
