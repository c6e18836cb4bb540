#include "bench/bench_setup.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace orvo_bench {
namespace {

int g_report = -1;
std::string g_folder;

void removeFolder() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

std::string prepare(const std::string& level) {
    const auto folder = boost::filesystem::temp_directory_path() /
                        boost::filesystem::unique_path("orvo-bench-%%%%-%%%%");
    boost::filesystem::create_directories(folder / ".Orvo" / "editor");
    std::ofstream(folder / ".Orvo" / "editor" / "OrvoRTD_settings.json")
        << R"({"logLevel":")" << level << R"("})";
    g_folder = folder.string();
    std::atexit(removeFolder);
    ::setenv("HOME", folder.c_str(), 1);
    if (::chdir(folder.c_str()) != 0) {
        std::perror("chdir");
        std::exit(1);
    }
    std::fflush(stdout);
    g_report = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    return folder.string();
}

int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::FILE* report = g_report >= 0 ? ::fdopen(g_report, "w") : stdout;
    // Google Benchmark reports through std::cout; point it at the saved descriptor.
    static std::ofstream out;
    out.open("/dev/fd/" + std::to_string(::fileno(report)));
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvo_bench
