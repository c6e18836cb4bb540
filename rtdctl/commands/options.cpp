#include "rtdctl/commands/options.h"

#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/machine/graceful_stop.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace Orvo {
namespace RtdCtl {
namespace {

// Only decimal digits (and a fraction): strtod would also take "0x10", "1e3" and "inf".
bool decimalNumber(const std::string& text, bool fraction) {
    const std::size_t point = fraction ? text.find('.') : std::string::npos;
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "1" : text.substr(point + 1);
    const auto digits = [](const std::string& word) {
        return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && digits(part);
}

const std::string kWaitRange = waitRange();
const std::string kDefaultWait = defaultWait();

const std::string kWaitStartDescription =
    "Wait at most SECONDS (" + kWaitRange + "; " + kDefaultWait +
    " by default and without a value) for the server to publish its status, the tool's status "
    "reads included; the module's start request keeps its own waits";
const std::string kTimeoutDescription =
    "How long the server has to end after the first signal before it is killed (SIGKILL): " +
    kWaitRange + ", " + number(kDefaultTimeoutSeconds) + " by default";

}  // namespace

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string waitRange() {
    return "0 to " + number(kMaxWaitSeconds);
}

std::string defaultWait() {
    return number(kDefaultWaitSeconds);
}

std::string refuseSeconds(const std::string& value) {
    const std::string refusal = "takes " + kWaitRange + " seconds";
    if (!decimalNumber(value, true)) {
        return refusal;
    }
    const double seconds = std::strtod(value.c_str(), nullptr);
    return seconds <= kMaxWaitSeconds ? "" : refusal;
}

std::string refuseCount(const std::string& value) {
    char* end = nullptr;
    errno = 0;
    std::strtoull(value.c_str(), &end, 10);
    const bool number =
        !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    return number && *end == '\0' && errno == 0 ? "" : "takes a count";
}

std::string refuseSignal(const std::string& value) {
    return parseSignal(value) ? "" : "takes a signal name such as TERM or RTMIN+1, or a number";
}

std::string refusePid(const std::string& value) {
    const bool negative = !value.empty() && value[0] == '-';
    errno = 0;
    std::strtoll(value.c_str(), nullptr, 10);
    return decimalNumber(value.substr(negative ? 1 : 0), false) && errno == 0
               ? ""
               : "takes a process id";
}

const Option kWaitStart{
    0, "wait", "SECONDS", kDefaultWait.c_str(), kWaitStartDescription.c_str(), refuseSeconds};
const Option kNoWait{0,
                     "no-wait",
                     nullptr,
                     nullptr,
                     "Return once the server is launched, without waiting for its status",
                     nullptr};
const Option kForce{0,
                    "force",
                    nullptr,
                    nullptr,
                    "Start even when the module cannot load its settings: it then starts the "
                    "server with no arguments at all",
                    nullptr};
const Option kTimeout{0, "timeout", "SECONDS", nullptr, kTimeoutDescription.c_str(), refuseSeconds};
const Option kSignal{0,
                     "signal",
                     "SIG",
                     nullptr,
                     "The first signal, instead of TERM: a name such as TERM, SIGTERM, INT or "
                     "HUP, or a number",
                     refuseSignal};

}  // namespace RtdCtl
}  // namespace Orvo
