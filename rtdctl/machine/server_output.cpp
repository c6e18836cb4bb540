#include "rtdctl/machine/server_output.h"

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

namespace Orvo {
namespace RtdCtl {
namespace {

// As the module opens its log: a name someone else put in a shared folder is neither followed
// (a link) nor waited on (a FIFO), and only this user's own single-named file is used.
constexpr int kOpen = O_RDWR | O_APPEND | O_CREAT;
constexpr mode_t kMode = 0644;
// The last start's record is one short line; anything longer is not the tool's.
constexpr std::size_t kLastStartBound = 4096;

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// The record kept in kLastStartFile, opened as `file` is; discarded when it holds none.
nlohmann::json readRecord(int fd) {
    std::string text(kLastStartBound, '\0');
    const ssize_t count = ::pread(fd, text.data(), text.size(), 0);
    if (count <= 0) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    text.resize(static_cast<std::size_t>(count));
    return nlohmann::json::parse(text, nullptr, false);
}

// Replaces what `file` holds with `record`; "" when done, else why not.
std::string writeRecord(int fd, const nlohmann::json& record) {
    if (::ftruncate(fd, 0) != 0 || !writeAll(fd, record.dump() + "\n")) {
        return std::strerror(errno);
    }
    return {};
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
    // The end of what this start wrote is enough for n lines of any sensible length.
    constexpr off_t kTail = 64 * 1024;
    struct stat info {};
    if (::fstat(output.fd.get(), &info) != 0 || info.st_size <= output.start) {
        return {};
    }
    const off_t from = std::max(output.start, info.st_size - kTail);
    std::string text(static_cast<std::size_t>(info.st_size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(output.fd.get(), text.data() + got, text.size() - got,
                                      from + static_cast<off_t>(got));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        got += static_cast<std::size_t>(count);
    }
    text.resize(got);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (from > output.start && !lines.empty()) {
        lines.erase(lines.begin());  // cut short at the front
    }
    if (lines.size() > n) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
    }
    return lines;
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

std::optional<ToolStop> lastStop() {
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_RDONLY, 0, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        return std::nullopt;
    }
    const nlohmann::json record = readRecord(file.fd.get());
    if (!record.is_object() || !record.contains("stop") || !record["stop"].is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& kept = record["stop"];
    ToolStop stop;
    stop.time = kept.value("time", 0.0);
    const auto ended = kept.find("ended");
    if (ended == kept.end() || !ended->is_array()) {
        return std::nullopt;
    }
    for (const nlohmann::json& each : *ended) {
        if (each.is_object() && each.value("pid", std::int64_t{0}) > 0) {
            stop.ended.emplace_back(each.value("pid", std::int64_t{0}),
                                    each.value("signal", std::string()));
        }
    }
    return stop;
}

std::optional<StartOutcome> lastStart() {
    RTD::OwnFile file = RTD::openOwnFile(kLastStartFile, O_RDONLY, 0, ::geteuid());
    if (file.verdict != RTD::FileVerdict::ours) {
        return std::nullopt;
    }
    const nlohmann::json record = readRecord(file.fd.get());
    if (!record.is_object()) {
        return std::nullopt;
    }
    StartOutcome outcome;
    outcome.time = record.value("time", 0.0);
    outcome.pid = record.value("pid", std::int64_t{0});
    outcome.outcome = record.value("outcome", std::string());
    const auto status = record.find("exit_status");
    if (status != record.end() && status->is_number_integer()) {
        outcome.exitStatus = status->get<int>();
    }
    const auto signal = record.find("signal");
    if (signal != record.end() && signal->is_string()) {
        outcome.signal = signal->get<std::string>();
    }
    outcome.outputStart = record.value("output_start", off_t{0});
    if (outcome.outcome.empty() || outcome.pid <= 0 || outcome.outputStart < 0) {
        return std::nullopt;
    }
    return outcome;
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
