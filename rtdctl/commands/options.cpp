/*
 * Defines the options that several commands share, each paired with a reader that turns the word
 * given with it into a typed value or a refusal message. The readers accept only plain decimal
 * digits, so forms the C conversion functions would also take (hex, exponents, signs, blanks) are
 * refused before any conversion. The help texts are built from the same constants the readers
 * check, kWaitRange and kDefaultWait, which are defined above the options so that they are built
 * first within this file.
 */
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
    // Without a fraction, point stays npos, whole is the entire text and part is "1", so only
    // whole is really checked. With one, "0.5" splits into "0" and "5", while "5.", ".5" and
    // "1.2.5" fail because one side is empty or holds a second point.
    const std::size_t point = fraction ? text.find('.') : std::string::npos;
    const std::string whole = text.substr(0, point);
    const std::string part = point == std::string::npos ? "1" : text.substr(point + 1);
    const auto digits = [](const std::string& word) {
        return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(whole) && digits(part);
}

// "10", "0.5": a number as the help writes it.
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The seconds a wait or timeout takes, and the wait when none is given.
const std::string kWaitRange = "0 to " + number(kMaxWaitSeconds);
const std::string kDefaultWait = number(kDefaultWaitSeconds);

Reading<double> readSeconds(const std::string& word) {
    const auto refused = Reading<double>::refused("takes " + kWaitRange + " seconds");
    if (!decimalNumber(word, true)) {
        return refused;
    }
    // No sign can pass the check, so the lower bound 0 holds. A digit string too long for a double
    // reads as HUGE_VAL, and the upper bound refuses it.
    const double value = std::strtod(word.c_str(), nullptr);
    return value <= kMaxWaitSeconds ? Reading<double>{value, "", ""} : refused;
}

Reading<std::size_t> readCount(const std::string& word) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    // The digit test rejects what strtoull would still take, such as "-1" (which it wraps to the
    // largest value) or leading blanks. errno catches values past its range.
    const bool number = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    if (!number || *end != '\0' || errno != 0) {
        return Reading<std::size_t>::refused("takes a count");
    }
    return {static_cast<std::size_t>(value), "", ""};
}

Reading<int> readSignal(const std::string& word) {
    if (const std::optional<int> signal = parseSignal(word)) {
        return {*signal, "", ""};
    }
    return Reading<int>::refused("takes a signal name such as TERM or RTMIN+1, or a number");
}

Reading<std::int64_t> readPid(const std::string& word) {
    // One leading minus is allowed and the rest must be digits: "-5" checks "5", while "-" and
    // "--5" fail. errno catches values past long long.
    const bool negative = !word.empty() && word[0] == '-';
    errno = 0;
    const long long value = std::strtoll(word.c_str(), nullptr, 10);
    if (!decimalNumber(word.substr(negative ? 1 : 0), false) || errno != 0) {
        return Reading<std::int64_t>::refused("takes a process id");
    }
    return {static_cast<std::int64_t>(value), "", ""};
}

}  // namespace

const Valued<double> kWaitStart =
    Valued<double>("wait", "SECONDS", readSeconds)
        .orAlone(kDefaultWait)
        .help("Wait at most SECONDS (" + kWaitRange + "; " + kDefaultWait +
              " by default and without a value) for the server to publish its status, the tool's "
              "status reads included; the module's start request keeps its own waits");
const Flag kNoWait =
    Flag("no-wait").help("Return once the server is launched, without waiting for its status");
const Flag kForce = Flag("force").help(
    "Start even when the module cannot load its settings: it then starts the server with no "
    "arguments at all");
const Valued<double> kTimeout =
    Valued<double>("timeout", "SECONDS", readSeconds)
        .help(
            "How long the server has to end after the first "
            "signal before it is killed (SIGKILL): " +
            kWaitRange + ", " + number(kDefaultTimeoutSeconds) + " by default");
const Valued<int> kSignal = Valued<int>("signal", "SIG", readSignal)
                                .help(
                                    "The first signal, instead of TERM: a name such as TERM, "
                                    "SIGTERM, INT or HUP, or a number");
// Same long name as kWaitStart. ActionOptions::read picks this one only for stop, where a missing
// value leaves the wait unset.
const Valued<double> kWaitStop =
    Valued<double>("wait", "SECONDS", readSeconds)
        .orAlone(kDefaultWait)
        .help("Take at most SECONDS in all (" + kWaitRange + "; " + kDefaultWait +
              " without a value): SIGKILL comes sooner than --timeout when need be");
const Valued<std::int64_t> kPid =
    Valued<std::int64_t>("pid", "PID", readPid)
        .help(
            "Stop this RTD server process, in any folder, after the same checks as the "
            "module's stop");

Valued<std::size_t> linesOption(std::string description) {
    return Valued<std::size_t>("lines", "N", readCount).letter('n').help(std::move(description));
}

}  // namespace RtdCtl
}  // namespace Orvo
