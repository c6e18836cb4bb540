/*
 * Builds the --json document of start, stop and restart from an ActionReport. actionShape picks
 * the keys for one action. saw and forgetServer rewrite only the fields about the server and leave
 * the fields about what was done. toJson takes every value and keeps just that action's keys, with
 * null for each unset one, so one action gives the same keys in every outcome.
 */
#include "rtdctl/report/action_report.h"

#include "rtd/protocol/status.h"

namespace Orvo {
namespace RtdCtl {
namespace {

template <typename T>
nlohmann::json orNull(const std::optional<T>& value) {
    // An empty optional becomes JSON null rather than a missing key.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

DocumentShape actionShape(Action action) {
    DocumentShape shape{
        false, {"action", "running", "published", "pid", "host", "port", "working_folder"}};
    const auto add = [&shape](std::initializer_list<const char*> keys) {
        shape.keys.insert(shape.keys.end(), keys.begin(), keys.end());
    };
    // A restart gets both groups; a start lacks the stop keys and a stop lacks the start keys.
    if (action != Action::stop) {
        add({"exit_status", "signal", "output", "settings_not_as_written"});
    }
    if (action != Action::start) {
        add({"stopped_pid", "stopped_pids", "killed_pids"});
    }
    add({"error"});
    return shape;
}

ActionReport ActionReport::inFolder(const std::string& folder) {
    ActionReport report;
    report.workingFolder = folder;
    return report;
}

void ActionReport::saw(const FolderFacts& facts) {
    // An unseen server still counts as running but not as published; only a seen one is both.
    const bool seen = facts.state() == FolderFacts::State::running;
    const RTD::protocol::ServerStatus& status = facts.status.status;
    running = facts.state() != FolderFacts::State::notRunning;
    published = seen;
    // A pid of 0 means none is known and ends up as null.
    pid = facts.pid() != 0 ? std::optional<std::int64_t>(facts.pid()) : std::nullopt;
    // Cleared first, so a server that is not seen, or is seen without an address, leaves host and
    // port null rather than earlier values.
    host.reset();
    port.reset();
    if (seen && status.address) {
        host = RTD::protocol::ipv4Text(*status.address);
        port = status.port;
    }
    workingFolder = facts.folder;
}

void ActionReport::forgetServer(const std::string& folder) {
    running.reset();
    published.reset();
    pid.reset();
    host.reset();
    port.reset();
    workingFolder = folder;
}

nlohmann::json ActionReport::toJson(Action command) const {
    // Every possible key with its value; "settings_not_as_written" and "error" are always null in
    // this document.
    const nlohmann::json every = {{"action", orNull(action)},
                                  {"running", orNull(running)},
                                  {"published", orNull(published)},
                                  {"pid", orNull(pid)},
                                  {"host", orNull(host)},
                                  {"port", orNull(port)},
                                  {"working_folder", orNull(workingFolder)},
                                  {"exit_status", orNull(exitStatus)},
                                  {"signal", orNull(signal)},
                                  {"output", orNull(output)},
                                  {"settings_not_as_written", nullptr},
                                  {"stopped_pid", orNull(stoppedPid)},
                                  {"stopped_pids", orNull(stoppedPids)},
                                  {"killed_pids", orNull(killedPids)},
                                  {"error", nullptr}};
    nlohmann::json document = nlohmann::json::object();
    for (const std::string& key : actionShape(command).keys) {
        // at() would throw for a key absent from `every`; each key actionShape can give is listed
        // there.
        document[key] = every.at(key);
    }
    return document;
}

}  // namespace RtdCtl
}  // namespace Orvo
