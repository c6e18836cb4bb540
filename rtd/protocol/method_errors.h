// What a method answers when it fails, as values with their exact words both ways, so that a
// client reads what happened instead of scraping the message:
//   errorText(AlreadyStarted{"/opt/x/OrvoRTDServer", 731}) ==
//       "/opt/x/OrvoRTDServeris started (pid=731)"
//   parseMethodError("RTD client not started.") holds NotStarted{}
// The words are what callers have always received, missing blanks included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Orvo {
namespace RTD {
namespace protocol {

/// "Failed get settings.": the module could not load its settings.
struct FailedGetSettings {
    bool operator==(const FailedGetSettings&) const { return true; }
};
/// "File <program>not found.": no server program to start.
struct ProgramMissing {
    std::string program;
    bool operator==(const ProgramMissing& other) const { return program == other.program; }
};
/// "<program>is started (pid=<pid>)": a server of this working folder runs.
struct AlreadyStarted {
    std::string program;
    std::int64_t pid = 0;
    bool operator==(const AlreadyStarted& other) const {
        return program == other.program && pid == other.pid;
    }
};
/// "Failed to start <program>: <the system's words for error>": a pipe, fork or exec failed.
struct LaunchFailed {
    std::string program;
    int error = 0;
    bool operator==(const LaunchFailed& other) const {
        return program == other.program && error == other.error;
    }
};
/// "Failed to start <program>: another start in this working folder is under way": the
/// folder's start lock stayed taken.
struct StartBusy {
    std::string program;
    bool operator==(const StartBusy& other) const { return program == other.program; }
};
/// "Failed to start <program>: the key file <name> is a symbolic link" (or "has other names
/// too (hard links)", "belongs to user 1001", ...): the status key file in the working folder
/// is not this user's own, so a server started there could not be seen.
struct KeyFileRefused {
    std::string program;
    /// What is wrong, from "the key file " on.
    std::string reason;
    bool operator==(const KeyFileRefused& other) const {
        return program == other.program && reason == other.reason;
    }
};
/// "RTD client not started.": no server of this working folder to stop.
struct NotStarted {
    bool operator==(const NotStarted&) const { return true; }
};
/// "Invalid RTD server process id <pid>.": a status block naming 0, a negative id or one
/// beyond pid_t, which would signal a process group.
struct InvalidPid {
    std::int64_t pid = 0;
    bool operator==(const InvalidPid& other) const { return pid == other.pid; }
};
/// "Process <pid> is not the RTD server.": a living process running another program.
struct NotServer {
    std::int64_t pid = 0;
    bool operator==(const NotServer& other) const { return pid == other.pid; }
};
/// The system's words for an error number: "No such process", "Operation not permitted".
struct SystemError {
    int error = 0;
    bool operator==(const SystemError& other) const { return error == other.error; }
};

using MethodError =
    std::variant<FailedGetSettings, ProgramMissing, AlreadyStarted, LaunchFailed, StartBusy,
                 KeyFileRefused, NotStarted, InvalidPid, NotServer, SystemError>;

/// The message a method error reply carries.
std::string errorText(const MethodError& error);

/// The error a method error reply's message names, or nullopt for other words.
std::optional<MethodError> parseMethodError(std::string_view message);

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
