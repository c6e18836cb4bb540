// status: the RTD server of the working folder, and every RTD server on the machine.
#include "rtd/protocol/status.h"
#include "rtd/server/server_processes.h"
#include "rtd/server/status_read.h"
#include "rtdctl/commands.h"
#include "rtdctl/module_client.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <pwd.h>

#include <algorithm>

namespace Orvo {
namespace RtdCtl {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

// One server's status as this command shows it: `host` stays "" when the status read carried no
// address, and `pid` and `port` are copied unchanged from the read.
struct Status {
    bool running = false;
    std::string host;
    std::uint64_t port = 0;
    std::int64_t pid = 0;
};

Status decode(const RTD::protocol::ServerStatus& read) {
    Status status;
    status.running = read.running;
    // An absent address becomes "", which statusLine and the table then print as an empty host
    // before the colon.
    status.host = read.address ? RTD::protocol::ipv4Text(*read.address) : "";
    status.port = read.port;
    status.pid = read.pid;
    return status;
}

// The module's status of the working folder's server; an error reply throws.
Status readStatus(ModuleClient& module) {
    // Both an error reply and an ok reply whose data does not parse as a status end in the throw
    // below, so the caller never gets a partly filled Status.
    const Reply reply = module.call(RTD::protocol::Method::serverInfo);
    const auto status = reply.ok() ? RTD::protocol::parseStatus(reply.data()) : std::nullopt;
    if (!status) {
        throw std::runtime_error("the RTD module answers the status request with an error: " +
                                 reply.errorText());
    }
    return decode(*status);
}

// Read again on each call from this process's current directory, so the JSON and the text line
// each show the folder as it is when printed.
std::string workingFolder() {
    return fs::current_path().string();
}

json statusJson(const Status& status) {
    return {{"running", status.running},
            {"host", status.host},
            {"port", status.port},
            {"pid", status.pid},
            {"working_folder", workingFolder()}};
}

std::string statusLine(const Status& status) {
    if (!status.running) {
        return "RTD server: not running\n";
    }
    return "RTD server: running (pid " + std::to_string(status.pid) + "), listening on " +
           status.host + ":" + std::to_string(status.port) + "\n";
}

std::string folderLine() {
    return "working folder: " + workingFolder() + "\n";
}

// Falls back to the decimal uid when getpwuid_r fails or finds no entry, e.g. 1001 gives "1001";
// names that do not fit the 4096-byte buffer also fall back.
std::string userName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// Lists every process of the server program beside the library, reading each one's status block as
// its own user; the result is kNotRunning only when no process is found at all.
int statusAll(Invocation& invocation) {
    const std::string program = serverProgramBeside(invocation.library);
    json rows = json::array();
    for (const RTD::ServerProcess& process : RTD::findServerProcesses(program)) {
        // A process whose working folder is unknown gets a default, empty status, so it is never
        // visible.
        const Status block =
            decode(process.workingFolder.empty()
                       ? RTD::protocol::ServerStatus{}
                       : RTD::lookAtFolder(process.workingFolder, program, process.uid).status);
        // The block must name this very process: a block published by another server in the same
        // folder leaves this row "no status".
        const bool visible = block.running && block.pid == process.pid;
        rows.push_back(
            {{"pid", process.pid},
             {"user", userName(process.uid)},
             {"running", true},
             {"visible", visible},
             {"host", visible ? block.host : ""},
             {"port", visible ? block.port : 0},
             {"working_folder",
              process.workingFolder.empty() ? json(nullptr) : json(process.workingFolder)}});
    }
    const int result = rows.empty() ? kNotRunning : kSuccess;
    if (invocation.json) {
        invocation.out.printJson(rows);
        return result;
    }
    if (rows.empty()) {
        invocation.out.print("RTD server: none running on this machine (program " + program +
                             ")\n");
        return result;
    }
    // Only the first four columns are padded; the working folder is last and printed as it is.
    std::vector<std::vector<std::string>> lines = {
        {"PID", "USER", "LISTEN", "STATUS", "WORKING FOLDER"}};
    for (const json& row : rows) {
        const bool visible = row["visible"];
        lines.push_back(
            {std::to_string(row["pid"].get<int>()), row["user"],
             visible ? row["host"].get<std::string>() + ":" + std::to_string(row["port"].get<int>())
                     : "-",
             visible ? "visible" : "no status",
             row["working_folder"].is_null() ? "?" : row["working_folder"]});
    }
    std::vector<std::size_t> widths(4, 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // Each cell is padded to its column's widest cell plus two blanks: with "PID" and
            // "4242" in a column, "PID" gets three blanks and "4242" two.
            text += line[i] + std::string(widths[i] - line[i].size() + 2, ' ');
        }
        text += line[4] + "\n";
    }
    invocation.out.print(text);
    return result;
}

}  // namespace

// Without the "all" switch, only the working folder's server is asked for, through the module; an
// error reply throws out of here via readStatus.
int runStatus(Invocation& invocation) {
    if (invocation.line.has("all")) {
        return statusAll(invocation);
    }
    ModuleClient module(invocation.library, invocation.verbose);
    const Status status = readStatus(module);
    if (invocation.json) {
        invocation.out.printJson(statusJson(status));
    } else {
        invocation.out.print(statusLine(status) + folderLine());
    }
    // A server that is not running is not an error of the command itself, but it still gives a
    // distinct exit status.
    return status.running ? kSuccess : kNotRunning;
}

}  // namespace RtdCtl
}  // namespace Orvo
