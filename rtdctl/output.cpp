/*
 * Keeps the tool's standard streams usable and writes through them. guardStandardStreams, run
 * first, reopens each of descriptors 0 to 2 that is closed on /dev/null and records which ones
 * were closed, so later opens cannot take those numbers. print and printError then skip a stream
 * that was closed at start, and beQuiet silences both. An Output stops printing after its first
 * failed write; span turns a count of seconds into a short duration.
 */
#include "rtdctl/output.h"

#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Orvo {
namespace RtdCtl {
namespace {

// Indexed by descriptor number and set only by guardStandardStreams; later reads see the state at
// start, not the reopened /dev/null.
bool closedAtStart[3] = {false, false, false};
bool quiet = false;

}  // namespace

void guardStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        // Only EBADF from F_GETFD marks a descriptor as not open; any other failure leaves it as
        // it is.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closedAtStart[fd] = true;
            // open() returns the lowest free descriptor: this one.
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

void beQuiet() {
    quiet = true;
}

bool stdoutWasClosed() {
    return closedAtStart[1];
}

bool stderrWasClosed() {
    return closedAtStart[2];
}

void Output::print(const std::string& text) {
    if (error_ != 0 || quiet) {
        return;
    }
    // A nonzero result is kept in error_, and every later print returns at once; a standard output
    // closed at start counts as EBADF with no write tried.
    error_ = stdoutWasClosed() ? EBADF : RTD::writeAll(STDOUT_FILENO, text.data(), text.size());
}

void Output::printJson(const nlohmann::json& document) {
    ++documents_;
    // The count rises before printing, so a document still counts after an earlier write failed;
    // invalid UTF-8 is replaced instead of making dump throw, and non-ASCII stays unescaped.
    print(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void printError(const std::string& text) {
    if (!stderrWasClosed() && !quiet) {
        RTD::writeAll(STDERR_FILENO, text.data(), text.size());
    }
}

// Colour only when standard error was open at start and is a terminal, NO_COLOR is unset or empty,
// and TERM is not "dumb".
bool colourOnStandardError() {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return !stderrWasClosed() && ::isatty(STDERR_FILENO) == 1 &&
           (noColour == nullptr || *noColour == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

void complain(const std::string& text) {
    printError("orvo-rtdctl: " + text + "\n");
}

// Two units at most, the smaller one truncated: 90061 gives "1 day 1h", 3725 gives "1h 2min", 125
// gives "2min 5s", 59 gives "59s".
std::string span(long long seconds) {
    const long long days = seconds / 86400;
    const long long hours = seconds % 86400 / 3600;
    const long long minutes = seconds % 3600 / 60;
    if (days > 0) {
        return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours) +
               "h";
    }
    if (hours > 0) {
        return std::to_string(hours) + "h " + std::to_string(minutes) + "min";
    }
    if (minutes > 0) {
        return std::to_string(minutes) + "min " + std::to_string(seconds % 60) + "s";
    }
    return std::to_string(seconds) + "s";
}

}  // namespace RtdCtl
}  // namespace Orvo
