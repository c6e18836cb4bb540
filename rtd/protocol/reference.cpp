/*
 * Builds reference tables for the module's replies: for each method, what its success reply holds
 * and when it comes; for the error replies, which methods give them, an example, and what their
 * variable parts may be. Every example text comes from errorText itself, so the examples match
 * what the module sends. The variable parts are ECMA-262 patterns, and SystemError instead carries
 * the full list of system texts. Both tables are built on first call and then kept for the life of
 * the process. launchFailedPattern and systemErrorTexts derive their launch-failure and
 * system-error shapes from the same system messages that errorText uses.
 */
#include "rtd/protocol/reference.h"

#include "rtd/protocol/method_errors.h"
#include "rtd/protocol/request_errors.h"

#include <cerrno>
#include <string_view>

namespace Orvo {
namespace RTD {
namespace protocol {
namespace {

// The sample program path is shared by every example that names a program.
constexpr const char* kProgram = "/opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServer";

// The system's words for each error number it has (EHWPOISON is Linux's last).
std::vector<std::string> systemErrorTexts() {
    // Number 0 is left out, and the range ends at EHWPOISON, the last error number on Linux.
    std::vector<std::string> texts;
    for (int error = 1; error <= EHWPOISON; ++error) {
        texts.push_back(errorText(SystemError{error}));
    }
    return texts;
}

// `text` as an ECMA-262 pattern that matches it literally.
std::string literal(const std::string& text) {
    // Each character that is special in an ECMA-262 pattern, the backslash included, gets a
    // backslash in front; for example, "a.b (x)" becomes "a\.b \(x\)".
    std::string pattern;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// A launch failure ends in the system's words for the error, and only in them: the texts
// of a busy start and of a refused key file also begin "Failed to start <program>: ".
std::string launchFailedPattern() {
    // The escaped texts are joined with '|'; for example, texts A and B give "A|B".
    std::string words;
    for (const std::string& text : systemErrorTexts()) {
        words += (words.empty() ? "" : "|") + literal(text);
    }
    // The anchors make the whole tail match one system text exactly. A busy start or a refused key
    // file, which share the prefix, therefore fails to match unless its tail equals a system
    // message.
    return "^Failed to start [^\\n]+: (?:" + words + ")$";
}

}  // namespace

// Gives one entry per method, in kMethods order, each naming the shape of its success reply and
// the condition under which it comes.
const std::vector<SuccessReference>& successReference() {
    // Built once and never destroyed, as everything the module holds for the process.
    static const auto& reference = *new std::vector<SuccessReference>{
        {Method::version, "version", "Always: the module's version."},
        {Method::serverStart, "status",
         "The server was started: its status, read right after the start. It may show "
         "\"running\": false while the server has not published its status yet; ask "
         "orvo_rtd_server_info again."},
        {Method::serverKill, "empty",
         "Every server of this user in this working folder was sent SIGKILL: the one whose "
         "status was read, and any that has not published its status yet."},
        {Method::serverInfo, "status",
         "Always: the status of this working folder's server, \"running\": false when none "
         "runs."},
        {Method::readParams, "settings",
         "The settings were loaded: every setting with its value, as compact JSON text."},
    };
    return reference;
}

const std::vector<ErrorReference>& errorReference() {
    // Each entry gives a name, the reply shape, the methods that return it (none for request
    // errors), an errorText example, a pattern, a description and, for SystemError alone, every
    // system text. The pattern is empty where the text is fixed or the list covers it. The
    // static's initialisation runs once, even when first calls are concurrent, and the pattern and
    // list builders run inside it.
    static const auto& reference = *new std::vector<ErrorReference>{
        {"FailedGetSettings",
         Reply::Shape::methodError,
         {Method::readParams},
         errorText(FailedGetSettings{}),
         "",
         "The settings could not be loaded: the settings file is not JSON, holds a value of "
         "a kind its key does not take or is a folder; or there is none and no folder can be "
         "made for the default one. Every later request tries again."},
        {"ProgramMissing",
         Reply::Shape::methodError,
         {Method::serverStart},
         errorText(ProgramMissing{kProgram}),
         "^File [^\\n]+not found\\.$",
         "There is no server program where the module was built to find it. No blank "
         "before \"not\"."},
        {"AlreadyStarted",
         Reply::Shape::methodError,
         {Method::serverStart},
         errorText(AlreadyStarted{kProgram, 731}),
         "^[^\\n]+is started \\(pid=[0-9]+\\)$",
         "A server of this working folder runs, or one started here has not published its "
         "status yet; the pid is its. No blank before \"is\"."},
        {"LaunchFailed",
         Reply::Shape::methodError,
         {Method::serverStart},
         errorText(LaunchFailed{kProgram, EACCES}),
         launchFailedPattern(),
         "The server could not be run (a pipe, fork or exec failed): the system's words for "
         "the error."},
        {"StartBusy",
         Reply::Shape::methodError,
         {Method::serverStart},
         errorText(StartBusy{kProgram}),
         "^Failed to start [^\\n]+: another start in this working folder is under way$",
         "Another start in this working folder, from any thread or process, held the folder's "
         "start lock longer than the status semaphore wait (3 s)."},
        {"KeyFileRefused",
         Reply::Shape::methodError,
         {Method::serverStart},
         errorText(KeyFileRefused{kProgram,
                                  "the key file d2e0bf41-25e6-4dc4-8600-96d648d2c40f is a "
                                  "symbolic link"}),
         "^Failed to start [^\\n]+: the key file [^\\n]+$",
         "The status key file in the working folder is not this user's own regular file (a "
         "symbolic link, hard-linked, another user's, not a regular file, or unreadable): a "
         "server started there could not be seen."},
        {"NotStarted",
         Reply::Shape::methodError,
         {Method::serverKill},
         errorText(NotStarted{}),
         "",
         "No server of this working folder runs."},
        {"InvalidPid",
         Reply::Shape::methodError,
         {Method::serverKill},
         errorText(InvalidPid{0}),
         "^Invalid RTD server process id -?[0-9]+\\.$",
         "The status names 0, a negative process id or one too large, which would signal a "
         "process group: no signal is sent."},
        {"NotServer",
         Reply::Shape::methodError,
         {Method::serverKill},
         errorText(NotServer{42}),
         "^Process [0-9]+ is not the RTD server\\.$",
         "The status names a living process that runs another program: no signal is sent."},
        {"SystemError",
         Reply::Shape::methodError,
         {Method::serverKill},
         errorText(SystemError{EPERM}),
         "",
         "The server could not be signalled: the system's words for the error (\"No such "
         "process\" when it ended meanwhile).",
         systemErrorTexts()},
        {"RequestDataNull",
         Reply::Shape::requestError,
         {},
         errorText(RequestDataNull{}),
         "",
         "The request object's executeRequest was given a null pointer with a length."},
        {"MethodOrArgsMissing",
         Reply::Shape::requestError,
         {},
         errorText(MethodOrArgsMissing{}),
         "",
         "The request is JSON but not an object with both \"method\" and \"args\". "
         "(\"ont\" as written.)"},
        {"UnknownMethod",
         Reply::Shape::requestError,
         {},
         errorText(UnknownMethod{"orvo_rtd_stop"}),
         "^Unknown input JSON method: ",
         "\"method\" is a string naming no method (compared byte for byte); the name follows "
         "as it was sent."},
        {"JsonException",
         Reply::Shape::requestError,
         {},
         errorText(JsonException{"[json.exception.parse_error.101] parse error at line 1, "
                                 "column 1: syntax error while parsing value - unexpected "
                                 "end of input; expected '[', '{', or a literal"}),
         "^JSON Exception: [^\\n]+$",
         "The request is no JSON text (a parse error), or \"method\" is not a string (a type "
         "error): the JSON parser's words."},
        {"Exception",
         Reply::Shape::requestError,
         {},
         errorText(Exception{"std::bad_alloc"}),
         "^Exception: ",
         "The request failed otherwise: it did not fit in memory."},
        {"UnknownException",
         Reply::Shape::requestError,
         {},
         errorText(UnknownException{}),
         "",
         "The request failed without words, or not even an error reply could be built."},
    };
    return reference;
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
