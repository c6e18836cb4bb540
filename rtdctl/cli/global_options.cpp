/*
 * Defines, as constants, the options every command takes, each built from a long name, a value
 * name, a reader for the word given and help text. Only --user checks its word, against this
 * machine's user database; the other valued options keep any word exactly as given. The flags
 * carry no reader and no value.
 */
#include "rtdctl/cli/global_options.h"

#include "orvo/build_facts.h"

#include <pwd.h>

namespace Orvo {
namespace RtdCtl {
namespace {

// A name that getpwnam does not find is refused, and the parser puts the reason after the option's
// name. An accepted name is kept as the word typed, not turned into a uid.
Reading<std::string> readUser(const std::string& word) {
    if (::getpwnam(word.c_str()) == nullptr) {
        return Reading<std::string>::refused("takes the name of a user of this machine");
    }
    return {word, "", ""};
}

}  // namespace

// -C may be given more than once: ParsedLine::every returns each one in order, and commandFor
// repeats them all.
const Valued<std::string> kWorkingFolder =
    Valued<std::string>("working-folder", "DIR", anyWord)
        .letter('C')
        .help(
            "Work in DIR as if started there: the server shown, started or stopped is DIR's, "
            "and relative paths start from DIR");
const Valued<std::string> kUser =
    Valued<std::string>("user", "NAME", readUser)
        .help(
            "Run the command as user NAME, as runuser -u NAME would (root only): after -C, "
            "with that user's groups, HOME, USER and LOGNAME");
// The default shown in the help is put together when this constant is initialized, from the
// build's installed module path.
const Valued<std::string> kLibrary =
    Valued<std::string>("library", "PATH", anyWord)
        .help(std::string("The RTD module to drive (default: ") + Build::kInstalledModule +
              "); the server program is the OrvoRTDServer beside it");
const Flag kJson = Flag("json").help("Print one JSON document instead of text");
const Flag kVerbose =
    Flag("verbose").letter('v').help("Show the module's own log records, on standard error");
const Flag kQuiet = Flag("quiet").letter('q').help("Print nothing: the exit status is the answer");
const Flag kHelp = Flag("help").letter('h').help("Show this help and exit");
const Flag kVersionOption = Flag("version").letter('V').help("Show the tool's version and exit");

}  // namespace RtdCtl
}  // namespace Orvo
