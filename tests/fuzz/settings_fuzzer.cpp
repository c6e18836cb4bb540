// Arbitrary bytes as the settings file: each load (a fresh object, never the process-wide one)
// either succeeds or raises the documented JSON or file-system error.
#include "rtd/settings/settings.h"

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace {

boost::filesystem::path settingsFile() {
    static const auto file = [] {
        const auto folder = boost::filesystem::temp_directory_path() /
                            boost::filesystem::unique_path("orvo-fuzz-settings-%%%%-%%%%");
        boost::filesystem::create_directories(folder);
        static const auto removed = folder;
        std::atexit([] {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(removed, ignored);
        });
        return folder / "OrvoRTD_settings.json";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = settingsFile();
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
