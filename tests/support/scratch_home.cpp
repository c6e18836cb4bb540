#include "tests/support/scratch_home.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvo_test {
namespace {

std::string g_folder;

void removeFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

std::string useScratchHome(const std::string& settings) {
    // On tmpfs where there is one, as the tests' working folders: a key file made here must
    // not take the inode, and so the key, of a segment left behind elsewhere.
    const boost::filesystem::path base = boost::filesystem::is_directory("/dev/shm")
                                             ? boost::filesystem::path("/dev/shm")
                                             : boost::filesystem::temp_directory_path();
    const auto folder = base / boost::filesystem::unique_path("orvo-scratch-%%%%-%%%%-%%%%");
    const auto settingsFolder = folder / ".Orvo" / "editor";
    boost::filesystem::create_directories(settingsFolder);
    if (!settings.empty()) {
        std::ofstream(settingsFolder / "OrvoRTD_settings.json") << settings;
    }
    if (g_folder.empty()) {
        std::atexit(removeFolder);
    } else {
        removeFolder();
    }
    g_folder = folder.string();
    if (::setenv("HOME", g_folder.c_str(), 1) != 0 || ::chdir(g_folder.c_str()) != 0) {
        std::perror(g_folder.c_str());
        std::exit(1);
    }
    return g_folder;
}

int silenceStandardOutput() {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (saved < 0 || devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) {
        std::perror("/dev/null");
        std::exit(1);
    }
    ::close(devNull);
    return saved;
}

}  // namespace orvo_test
