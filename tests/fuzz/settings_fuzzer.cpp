// Arbitrary bytes as the settings file: each load (a fresh object, never the process-wide one)
// either succeeds or raises the documented JSON or file-system error.
#include "rtd/settings/settings.h"
#include "tests/support/scratch_home.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo_test::useScratchHome("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const boost::filesystem::path file = "OrvoRTD_settings.json";
    {
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const Orvo::RTD::OrvoRTDSettings settings(file);
        // What loaded can always be written back.
        (void)nlohmann::json(settings).dump();
    } catch (const nlohmann::json::exception&) {
    } catch (const boost::filesystem::filesystem_error&) {
    }
    return 0;
}
