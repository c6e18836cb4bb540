// Arbitrary bytes as a /proc/PID/stat line, and as the program name inside one: the name is
// the process's own choice (prctl, or its file's name) and may hold blanks, brackets and line
// ends. Reading never fails on a line, and reads the fields after any name as they were written.
#include "rtd/system/proc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Orvo::RTD::parseStat(bytes);  // whatever it gives, it gives without a fault

    // The kernel's layout around that name: pid (name) state ppid, 17 more fields, start time.
    const char states[] = "RSDZTtXI";
    const char state = states[size % (sizeof states - 1)];
    const auto parent = static_cast<pid_t>(size * 31 + 1);
    const unsigned long long start = size * 7919ULL + 3;
    std::string line = "4711 (" + bytes + ") " + state + " " + std::to_string(parent);
    for (int field = 5; field < 22; ++field) {
        line += " " + std::to_string(field == 19 ? -1 : field);  // a negative field among them
    }
    line += " " + std::to_string(start) + " 8192 44 18446744073709551615\n";
    const auto stat = Orvo::RTD::parseStat(line);
    if (!stat || stat->state != state || stat->parent != parent || stat->startTicks != start) {
        fail("the fields after the name " + bytes + " were misread");
    }
    return 0;
}
