#include "rtdctl/machine/server_output.h"

#include "rtd/system/descriptors.h"
#include "rtd/system/own_file.h"
#include "rtd/system/proc.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/machine/users.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace Orvo {
namespace RtdCtl {
namespace {

// As the module opens its log: a name someone else put in a shared folder is neither followed
// (a link) nor waited on (a FIFO), and only this user's own single-named file is used.
constexpr int kOpen = O_RDWR | O_APPEND | O_CREAT;
constexpr mode_t kMode = 0644;
// The last start's record is one short line; anything longer is not the tool's.
constexpr std::size_t kLastStartBound = 4096;

// The record kept in kLastStartFile, opened as `file` is; discarded when it holds none (a file
// larger than a record is not the tool's, and is not read).
nlohmann::json readRecord(int fd) {
    const RTD::WholeFile read = RTD::readWholeFile(fd, kLastStartBound);
    if (read.result != RTD::WholeFile::Result::read) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return nlohmann::json::parse(read.text, nullptr, false);
}

// Replaces what `file` holds with `record`; "" when done, else why not.
std::string writeRecord(int fd, const nlohmann::json& record) {
    if (::ftruncate(fd, 0) != 0) {
        return std::strerror(errno);
    }
    const std::string text = record.dump() + "\n";
    const int error = RTD::writeAll(fd, text.data(), text.size());
    return error != 0 ? std::strerror(error) : std::string();
}

}  // namespace

ServerOutput openServerOutput() {
    const std::vector<std::string> names = serverOutputFiles();  // rolled, current
    const std::string& current = names.back();
    ServerOutput output;
    // For messages only: a folder that cannot be named (deleted, too long) is said as such.
    output.path = RTD::workingFolderNameOf(::getpid()) + "/" + current;
    RTD::OwnFile file = RTD::openOwnFile(current.c_str(), kOpen, kMode, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        const bool foreign = file.verdict == RTD::FileVerdict::foreign;
        output.refusal = RTD::whyNotOurs(file, foreign ? userName(file.info.st_uid) : "");
        return output;
    }
    output.fd = std::move(file.fd);
    struct stat info = file.info;
    if (info.st_size > kServerOutputRollSize) {
        // OrvoRTDServer.out -> OrvoRTDServer.1.out; when that fails, the file grows on.
        RTD::Roll roll = RTD::rollFiles(names, kOpen, kMode);
        if (roll.fd) {
            output.fd = std::move(roll.fd);
        } else {
            output.rollFailure = roll.failure + " (" + std::strerror(roll.error) + ")" +
                                 (roll.moved ? "; " + names.front() + " grows on" : "");
        }
        if (::fstat(output.fd.get(), &info) != 0) {
            info.st_size = 0;
        }
    }
    output.start = info.st_size;
    return output;
}

std::vector<std::string> lastLinesSinceStart(const ServerOutput& output, std::size_t n) {
    if (!output.fd || n == 0) {
        return {};
    }
    struct stat info {};
    if (::fstat(output.fd.get(), &info) != 0 || info.st_size <= output.start) {
        return {};
    }
    // As log --server -n reads them: a long line cut and marked, one too long to find the start
    // of said so, and a file cut shorter meanwhile read no further.
    LinesBackward backward(output.fd.get(), info.st_size, output.start);
    std::vector<std::string> lines;
    while (lines.size() < n) {
        std::optional<LinesBackward::Line> line = backward.next();
        if (!line) {
            break;
        }
        lines.push_back(std::move(line->text));
    }
    return {std::make_move_iterator(lines.rbegin()), std::make_move_iterator(lines.rend())};
}

std::string recordStart(const StartOutcome& outcome) {
    // Judged before it is cut: O_TRUNC would empty a file that is not ours to write first.
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_WRONLY | O_CREAT, kMode, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        const bool foreign = file.verdict == RTD::FileVerdict::foreign;
        return RTD::whyNotOurs(file, foreign ? userName(file.info.st_uid) : "");
    }
    const nlohmann::json record = {
        {"time", outcome.time},
        {"pid", outcome.pid},
        {"outcome", outcome.outcome},
        {"exit_status", outcome.exitStatus ? nlohmann::json(*outcome.exitStatus) : nullptr},
        {"signal",
         outcome.signal.empty() ? nlohmann::json(nullptr) : nlohmann::json(outcome.signal)},
        {"output_start", outcome.outputStart}};
    return writeRecord(file.fd.get(), record);
}

std::string recordStop(const ToolStop& stop) {
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_RDWR | O_CREAT, kMode, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        const bool foreign = file.verdict == RTD::FileVerdict::foreign;
        return RTD::whyNotOurs(file, foreign ? userName(file.info.st_uid) : "");
    }
    nlohmann::json record = readRecord(file.fd.get());
    if (!record.is_object()) {
        record = nlohmann::json::object();
    }
    nlohmann::json ended = nlohmann::json::array();
    for (const auto& [pid, signal] : stop.ended) {
        ended.push_back({{"pid", pid}, {"signal", signal}});
    }
    record["stop"] = {{"time", stop.time}, {"ended", ended}};
    return writeRecord(file.fd.get(), record);
}

namespace {

// Seconds since the epoch, up to the year 9999: a time every clock and calendar here holds.
constexpr double kLatestTime = 253402300799.0;

// The JSON number `field` of `record` when it is a whole number from `least` to `most`.
std::optional<std::int64_t> wholeField(const nlohmann::json& record, const char* field,
                                       std::int64_t least, std::int64_t most) {
    const auto value = record.find(field);
    if (value == record.end() || !value->is_number_integer()) {
        return std::nullopt;
    }
    // An unsigned number past the signed range is out of range, never converted.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(most)) {
        return std::nullopt;
    }
    const std::int64_t number = value->get<std::int64_t>();
    return number >= least && number <= most ? std::optional(number) : std::nullopt;
}

// A start's record as recordStart writes it, every field of its type and in its range; none
// for anything else, which is no start the tool kept.
std::optional<StartOutcome> startOfRecord(const nlohmann::json& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    StartOutcome outcome;
    const auto time = record.find("time");
    if (time == record.end() || !time->is_number()) {
        return std::nullopt;
    }
    outcome.time = time->get<double>();
    if (!(outcome.time >= 0 && outcome.time <= kLatestTime)) {
        return std::nullopt;
    }
    const auto pid = wholeField(record, "pid", 1, std::numeric_limits<pid_t>::max());
    const auto start = wholeField(record, "output_start", 0, std::numeric_limits<off_t>::max());
    const auto kind = record.find("outcome");
    if (!pid || !start || kind == record.end() || !kind->is_string()) {
        return std::nullopt;
    }
    outcome.pid = *pid;
    outcome.outputStart = static_cast<off_t>(*start);
    outcome.outcome = kind->get<std::string>();
    if (outcome.outcome != "published" && outcome.outcome != "launched" &&
        outcome.outcome != "not_published" && outcome.outcome != "ended") {
        return std::nullopt;
    }
    const auto status = record.find("exit_status");
    if (status != record.end() && !status->is_null()) {
        const auto exitStatus = wholeField(record, "exit_status", 0, 255);
        if (!exitStatus) {
            return std::nullopt;
        }
        outcome.exitStatus = static_cast<int>(*exitStatus);
    }
    const auto signal = record.find("signal");
    if (signal != record.end() && !signal->is_null()) {
        if (!signal->is_string()) {
            return std::nullopt;
        }
        outcome.signal = signal->get<std::string>();
    }
    return outcome;
}

}  // namespace

std::optional<ToolStop> lastStop() {
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_RDONLY, 0, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        return std::nullopt;
    }
    const nlohmann::json record = readRecord(file.fd.get());
    if (!record.is_object()) {
        return std::nullopt;
    }
    // Read as leniently as the start: a field of another type or out of range is no stop kept.
    const auto kept = record.find("stop");
    if (kept == record.end() || !kept->is_object()) {
        return std::nullopt;
    }
    const auto time = kept->find("time");
    const auto ended = kept->find("ended");
    if (time == kept->end() || !time->is_number() || ended == kept->end() || !ended->is_array()) {
        return std::nullopt;
    }
    ToolStop stop;
    stop.time = time->get<double>();
    if (!(stop.time >= 0 && stop.time <= kLatestTime)) {
        return std::nullopt;
    }
    for (const nlohmann::json& each : *ended) {
        if (!each.is_object()) {
            continue;
        }
        const auto pid = wholeField(each, "pid", 1, std::numeric_limits<pid_t>::max());
        const auto signal = each.find("signal");
        if (pid && signal != each.end() && signal->is_string()) {
            stop.ended.emplace_back(*pid, signal->get<std::string>());
        }
    }
    return stop;
}

std::optional<StartOutcome> lastStart() {
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_RDONLY, 0, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        return std::nullopt;
    }
    return startOfRecord(readRecord(file.fd.get()));
}

std::string describe(const StartOutcome& outcome) {
    const std::string pid = "pid " + std::to_string(outcome.pid);
    if (outcome.outcome == "ended") {
        return pid + " " +
               (outcome.exitStatus ? "ended with exit status " + std::to_string(*outcome.exitStatus)
                                   : "was ended by " + outcome.signal) +
               " before it published its status";
    }
    if (outcome.outcome == "not_published") {
        return pid + " had not published its status when the tool stopped waiting";
    }
    if (outcome.outcome == "launched") {
        return pid + " launched, not waited for";
    }
    return pid + " started and published its status";
}

std::vector<std::string> lastOutputLines(off_t from, std::size_t n) {
    ServerOutput output;
    RTD::OwnFile file =
        RTD::openOwnFile(serverOutputFiles().back().c_str(), O_RDONLY, 0, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        return {};
    }
    output.fd = std::move(file.fd);
    // A file rolled or emptied since: its start is all that is left of that output.
    output.start = from <= file.info.st_size ? from : 0;
    return lastLinesSinceStart(output, n);
}

}  // namespace RtdCtl
}  // namespace Orvo
