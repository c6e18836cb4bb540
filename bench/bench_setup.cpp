#include "bench/bench_setup.h"

#include "tests/support/scratch_home.h"

#include <fstream>
#include <iostream>

namespace orvo_bench {
namespace {

int g_report = -1;

}  // namespace

std::string prepare(const std::string& level) {
    const std::string folder = orvo_test::useScratchHome(R"({"logLevel":")" + level + R"("})");
    g_report = orvo_test::silenceStandardOutput();
    return folder;
}

int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Google Benchmark reports through std::cout, which the module shares: report on the
    // former standard output instead.
    static std::ofstream out("/dev/fd/" + std::to_string(g_report >= 0 ? g_report : 1));
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orvo_bench
