// Arbitrary bytes as a log file others could have filled, read as orvo-rtdctl reads it: forward
// in pieces (log, log -f) and backward from the end (log -n, status). Whatever the bytes, both
// give the same text back record by record, and no line or record grows past its bound.
#include "rtd/logging/record_parser.h"
#include "rtdctl/machine/log_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Orvo::RTD::log;
using Orvo::RTD::Severity;

void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool hasLongLine(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); start < text.size(); end = text.find('\n', start)) {
        if ((end == std::string_view::npos ? text.size() : end) - start > kLongestLine) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool whole = !hasLongLine(text);

    // Forward, in pieces whose sizes the first byte chooses.
    RecordSplitter splitter;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
    for (std::size_t at = 0; at < size; at += piece) {
        splitter.add(text.substr(at, piece));
    }
    splitter.finish();
    // The same, keeping only records up to a severity the last byte chooses: the records kept
    // are those of the whole read that pass, each as that read made it.
    const auto level = static_cast<Severity>(size == 0 ? 0 : data[size - 1] % 7);
    const RecordWanted wanted = [level](std::string_view time, Severity severity) {
        return !time.empty() && severity <= level;
    };
    RecordSplitter filtered(wanted);
    for (std::size_t at = 0; at < size; at += piece) {
        filtered.add(text.substr(at, piece));
    }
    filtered.finish();
    const std::vector<ParsedRecord> all = splitter.take();
    std::vector<ParsedRecord> kept = filtered.take();
    std::size_t next = 0;
    for (const ParsedRecord& record : all) {
        if (wanted(record.time, record.severity)) {
            if (next == kept.size() || kept[next].text != record.text ||
                kept[next].message != record.message || kept[next].function != record.function) {
                fail("forward, filtered: not the records that pass");
            }
            ++next;
        }
    }
    if (next != kept.size()) {
        fail("forward, filtered: more records than pass");
    }
    std::string forward;
    for (const ParsedRecord& record : all) {
        if (record.text.size() > kLongestRecord + kLongestLine + 1) {
            fail("a record past its bound");
        }
        if (!record.time.empty() && !timeOfText(record.time)) {
            // A record's time column reads as a time, or its date does not exist (Feb 30th).
            if (record.time.size() != timeText({}).size()) {
                fail("a time column of the wrong length");
            }
        }
        forward += record.text;
    }
    if (whole && forward != text) {
        fail("forward: the records' texts are not the text");
    }

    // Backward, from a file holding the bytes.
    const int fd = ::memfd_create("log", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        fail("memfd");
    }
    Orvo::RtdCtl::RecordsBackward records(fd, static_cast<off_t>(size));
    std::string backward;
    std::vector<std::string> passing;  // newest first
    while (std::optional<ParsedRecord> record = records.next()) {
        if (record->text.size() > kLongestRecord + 2 * kLongestLine + 2) {
            fail("a record read backward past its bound");
        }
        backward.insert(0, record->text);
        if (wanted(record->time, record->severity)) {
            passing.push_back(std::move(record->text));
        }
    }
    Orvo::RtdCtl::RecordsBackward filteredBackward(fd, static_cast<off_t>(size), wanted);
    for (const std::string& expected : passing) {
        const std::optional<ParsedRecord> record = filteredBackward.next();
        if (!record || record->text != expected) {
            fail("backward, filtered: not the records that pass");
        }
    }
    if (filteredBackward.next()) {
        fail("backward, filtered: more records than pass");
    }
    ::close(fd);
    if (whole && backward != text) {
        fail("backward: the records' texts are not the text");
    }
    return 0;
}
