// What status says: of the working folder's server (StatusReport), and of every server on the
// machine (ServerListReport). Each is decided from facts gathered before (commands/status.cpp
// gathers them) and rendered as one JSON document or as text, here and nowhere else: the keys
// of the documents and the lines of the text have this one home, and the same facts give the
// same bytes.
#pragma once

#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/command_line.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/machine/server_output.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// One server process as status shows it.
struct ShownServer {
    ProcessFacts facts;
    /// Whether the editor sees it: its folder's status names it.
    bool visible = false;
    /// Where it listens: from its status block when the editor sees it, else from its command
    /// line; "" and none when neither tells.
    std::string host;
    std::optional<std::uint16_t> port;
};

/// `process` as status shows it, `block` being its folder's status (nullptr: none).
ShownServer showServer(const ProcessFacts& process, const RTD::protocol::ServerStatus* block);

/// What the settings file holds now against what a server was started with.
struct SettingsNow {
    /// Whether they could be compared: the server is this user's, its command line readable,
    /// the file loadable.
    bool compared = false;
    std::vector<SettingChange> changes;
    /// Why the file cannot be loaded, when it cannot.
    std::string error;
};

/// What status reads for the working folder.
struct StatusFacts {
    FolderFacts folder;
    /// What /proc shows of every server process of folder.everyServer, in its order; none when
    /// no server runs here (nothing of them is shown then).
    std::vector<ProcessFacts> processes;
    /// The settings this user's module loads now, and from where; none when not read (no
    /// server of this user's to hold them against).
    std::optional<RTD::SettingsLoad> settings;
    std::string settingsFile;
    /// The command that explains a settings file the module cannot load:
    /// "orvo-rtdctl -C /srv/a check".
    std::string checkCommand;
    /// The command that starts the folder's server: "orvo-rtdctl -C /srv/a start".
    std::string startCommand;
    /// Each value of the settings file the module will not use as written, as check says it.
    std::vector<Diagnostic> notAsWritten;
    /// The folder's last log records.
    std::vector<Record> records;
    /// With no server here: the last start the tool saw, and its last output lines since.
    std::optional<StartOutcome> lastStart;
    std::vector<std::string> lastOutput;
    /// With no server here: the servers the tool itself stopped last.
    std::optional<ToolStop> lastStop;
    /// Whether /proc hides other users' processes from this user (hidepid).
    bool othersHidden = false;
    /// Seconds since the epoch when the facts were read.
    double now = 0;
};

/// The working folder's server as status tells it.
struct StatusReport {
    StatusFacts facts;
    /// The folder's server processes, and the one status is about (its status names it, else
    /// the first; one its status names that has just ended is shown as its status has it).
    std::vector<ShownServer> servers;
    std::optional<ShownServer> server;
    SettingsNow settings;
    /// Other servers that listen on the server's address and port.
    std::vector<ProcessFacts> sharing;
    /// With no server here: how many run in other folders.
    std::size_t elsewhere = 0;

    /// 0 when the editor sees the server, 3 when none runs, 4 when one runs that it cannot see
    /// or that is stopped by a signal (it answers nothing).
    int exitStatus() const;
    nlohmann::json toJson() const;
    std::string toText() const;
    /// The keys of toJson(), in every outcome ("error" among them).
    static DocumentShape shape();
};

/// Decides what status says of `facts`.
StatusReport decideStatus(StatusFacts facts);

/// `changes` of a server against the settings file `load` holds, or why they cannot be
/// compared; `owner` its user, `me` this process's.
SettingsNow compareSettings(const ProcessFacts& server, uid_t me,
                            const std::optional<RTD::SettingsLoad>& load, const std::string& file,
                            const std::string& checkCommand);

/// Every RTD server process on the machine, as status --all tells it.
struct ServerListReport {
    std::vector<ShownServer> rows;
    /// For --json: each row's settings against its owner's file (same order); none when they
    /// cannot be compared.
    std::vector<SettingsNow> settings;
    std::string program;
    double now = 0;
    /// Whether /proc hides other users' processes from this user (hidepid): their servers are
    /// missing from the rows.
    bool othersHidden = false;

    /// The worst of the rows: 0 when each is seen by its editor and answers, 4 when one is not
    /// (unseen, stopped by a signal, another user's that cannot be read), 3 when none runs.
    int exitStatus() const;
    nlohmann::json toJson() const;
    std::string toText() const;
    /// The keys of each row of toJson() ("error" among them).
    static DocumentShape shape();
};

}  // namespace RtdCtl
}  // namespace Orvo
