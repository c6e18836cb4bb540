// Arbitrary bytes as a request through the request object: every input must be answered with
// true and one well-formed reply in one of the three shapes.
#include "rtd/plugin/orvo_rtd_plugin.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>
#include <boost/filesystem.hpp>

namespace {

using nlohmann::json;

bool wellFormed(const std::string& text) {
    const json reply = json::parse(text, nullptr, false);
    if (!reply.is_object() || reply.size() != 2 || !reply.contains("data") ||
        !reply.contains("error")) {
        return false;
    }
    const json& data = reply["data"];
    const json& error = reply["error"];
    const bool success = data.is_string() && error.is_null();
    const bool methodError = data.is_null() && error.is_string();
    const bool requestError =
        data.is_null() && error.is_array() && error.size() == 1 && error[0].is_string();
    return success || methodError || requestError;
}

}  // namespace

// Removed when the fuzzer ends its run.
static boost::filesystem::path g_folder;

static void removeFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(g_folder, ignored);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A home and working folder of our own: the settings file, the log and the status
    // segment's key file go there. Records go to the log file, not to the fuzzer's output.
    const auto folder = boost::filesystem::temp_directory_path() /
                        boost::filesystem::unique_path("orvo-fuzz-%%%%-%%%%");
    g_folder = folder;
    std::atexit(removeFolder);
    boost::filesystem::create_directories(folder / ".Orvo" / "editor");
    std::ofstream(folder / ".Orvo" / "editor" / "OrvoRTD_settings.json")
        << R"({"logLevel":"verbose"})";
    ::setenv("HOME", folder.c_str(), 1);
    if (::chdir(folder.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto plugin = OrvoRTDPlugin::create();
    if (!plugin->executeRequest(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }
    const std::string reply(plugin->getResultString(), plugin->getResultLength());
    if (!wellFormed(reply)) {
        std::fprintf(stderr, "malformed reply: %s\n", reply.c_str());
        std::abort();
    }
    return 0;
}
