// Arbitrary bytes as a settings file through orvo-rtdctl's check: every input ends in a result
// whose verdict agrees with its diagnostics, whatever the bytes (a syntax error anywhere,
// values nested thousands of levels deep), never in a crash.
#include "rtdctl/check/settings_check.h"
#include "tests/support/scratch_home.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvo_test::useScratchHome("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* file = "checked.json";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    using Orvo::RtdCtl::Diagnostic;
    const Orvo::RtdCtl::SettingsCheck check = Orvo::RtdCtl::checkSettingsFile(file, false);
    const bool errors = check.count(Diagnostic::Kind::error) > 0;
    if (check.valid == errors || check.valid != check.values.is_object()) {
        std::fprintf(stderr, "valid=%d with %zu errors and values %s\n", check.valid,
                     check.count(Diagnostic::Kind::error), check.values.type_name());
        std::abort();
    }
    for (const Diagnostic& diagnostic : check.diagnostics) {
        (void)Orvo::RtdCtl::formatDiagnostic(file, diagnostic, true);
        if ((diagnostic.line == 0) != (diagnostic.column == 0) || diagnostic.message.empty()) {
            std::fprintf(stderr, "diagnostic at %zu:%zu: '%s'\n", diagnostic.line,
                         diagnostic.column, diagnostic.message.c_str());
            std::abort();
        }
    }
    return 0;
}
