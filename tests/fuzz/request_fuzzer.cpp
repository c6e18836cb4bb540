// Arbitrary bytes as a request through the request object: every input must be answered with
// true and one well-formed reply in one of the three shapes. The first byte picks the log
// level, so the records are fuzzed too without every input paying for a verbose one.
#include "rtd/logging/log.h"
#include "rtd/plugin/orvo_rtd_plugin.h"
#include "rtd/protocol/reply.h"
#include "tests/support/scratch_home.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings file, the log and the status segment's key file go to a folder of our own;
    // console records to /dev/null.
    orvo_test::useScratchHome(R"({"logLevel":"verbose"})");
    orvo_test::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto plugin = OrvoRTDPlugin::create();
    using Orvo::RTD::Severity;
    // Mostly quiet, one input in eight at verbose: 0-3 none, 4 error, 5 warning, 6 info,
    // 7 verbose.
    static constexpr Severity kLevels[] = {Severity::none, Severity::none,   Severity::none,
                                           Severity::none, Severity::error,  Severity::warning,
                                           Severity::info, Severity::verbose};
    const Severity level = size > 0 ? kLevels[data[0] % 8] : Severity::none;
    if (size > 0) {
        ++data;
        --size;
    }
    Orvo::RTD::log::setLevel(level);  // once the first request has set the logger up
    if (!plugin->executeRequest(reinterpret_cast<const char*>(data), size)) {
        std::abort();
    }
    const std::string reply(plugin->getResultString(), plugin->getResultLength());
    if (!Orvo::RTD::protocol::parseReply(reply)) {
        std::fprintf(stderr, "malformed reply: %s\n", reply.c_str());
        std::abort();
    }
    return 0;
}
