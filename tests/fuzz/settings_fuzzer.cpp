// Arbitrary bytes as the settings file: each load (never the process-wide one) ends in an
// outcome, never in an exception, and what loaded can always be written back.
#include "rtd/settings/settings.h"
#include "tests/support/scratch_home.h"

#include <boost/filesystem.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo_test::useScratchHome("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Orvo::RTD::SettingsLoad;
    const boost::filesystem::path file = "OrvoRTD_settings.json";
    {
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const SettingsLoad load = Orvo::RTD::loadSettings(file);
    const bool expected = load.result == SettingsLoad::Result::loaded ||
                          load.result == SettingsLoad::Result::emptyFile ||
                          load.result == SettingsLoad::Result::failed;
    if (!expected || (load.result == SettingsLoad::Result::failed) == load.reason.empty() ||
        (size == 0) != (load.result == SettingsLoad::Result::emptyFile)) {
        std::fprintf(stderr, "outcome %d (%s) for %zu bytes\n", static_cast<int>(load.result),
                     load.reason.c_str(), size);
        std::abort();
    }
    (void)Orvo::RTD::settingsFileText(load.values);
    return 0;
}
