/*
 * Turns the words given to --since and --until into a system_clock time point, measured from the
 * `now` the caller passes. timeNamed lowercases the input and tries three readings in order: the
 * fixed words, an age matched by one regex, and an absolute date or time matched by another.
 * unitSeconds supplies the length of an age's unit, and startOfDay supplies local midnights. Input
 * that matches no reading returns empty; a year or offset out of range also returns empty, and
 * writes its reason through whyNot.
 */
#include "rtdctl/cli/time_words.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>
#include <utility>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

using Clock = std::chrono::system_clock;

// The longest age --since goes back or ahead, in seconds: a hundred years.
constexpr long long kLongestAge = 100LL * 365 * 86400;
// The years a time may name: the clock (nanoseconds in 64 bits) holds 1677-09-21 to
// 2262-04-11, and a whole year either side in any time zone.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;
// The refusal text for a year out of range, shared by the check on the typed year and the final
// check on the computed seconds.
constexpr const char* kYears = "a year from 1678 to 2261";
// 1678-01-01 and 2262-01-01 UTC, a day more either side for the time zones.
constexpr std::time_t kEarliest = -9214560000 - 86400;
constexpr std::time_t kLatest = 9214646400 + 86400;
// The farthest a time zone's offset lies from UTC, in seconds.
constexpr long kLargestOffset = 14 * 3600;

// Seconds in a unit of an age: "min" 60; 0 for no unit.
long long unitSeconds(const std::string& unit) {
    // Each unit's spellings and its length. Matching is exact, so the word must already be
    // lowercase, as timeNamed makes it: "mins" and "minute" both give 60.
    static const std::vector<std::pair<std::vector<std::string>, long long>> units = {
        {{"s", "sec", "secs", "second", "seconds"}, 1},
        {{"m", "min", "mins", "minute", "minutes"}, 60},
        {{"h", "hr", "hour", "hours"}, 3600},
        {{"d", "day", "days"}, 86400},
        {{"w", "week", "weeks"}, 7 * 86400},
    };
    for (const auto& [names, seconds] : units) {
        if (std::find(names.begin(), names.end(), unit) != names.end()) {
            return seconds;
        }
    }
    // timeNamed treats an unknown unit such as "fortnight" as no age at all, not as a unit of zero
    // length.
    return 0;
}

// Gives local midnight `days` days from `time`: days -1 at any hour of the 5th gives 00:00 of the
// 4th. mktime normalises an out-of-range tm_mday, so day 0 rolls into the end of the month before.
Clock::time_point startOfDay(Clock::time_point time, int days) {
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    local.tm_mday += days;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving holds at that midnight. Otherwise the flag
    // would be kept from `time`, which can be an hour off across a change.
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local));
}

}  // namespace

std::optional<Clock::time_point> timeNamed(const std::string& value, Clock::time_point now,
                                           std::string* whyNot) {
    // Stores a reason only when the caller asked for one; the result is empty either way.
    const auto refused = [whyNot](const char* why) {
        if (whyNot != nullptr) {
            *whyNot = why;
        }
        return std::nullopt;
    };
    // Lowercasing lets "Now", "T", "Z" and "MIN" match the lowercase words and patterns below.
    std::string word = value;
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (word == "now") {
        return now;
    }
    for (const auto& [name, days] : std::vector<std::pair<const char*, int>>{
             {"today", 0}, {"yesterday", -1}, {"tomorrow", 1}}) {
        if (word == name) {
            return startOfDay(now, days);
        }
    }
    // Matches an optional sign, one to nine digits, a unit word and an optional " ago", with
    // blanks allowed between them: "10 min ago" gives sign "", 10, "min", " ago".
    static const std::regex age(R"(([+-]?) *(\d{1,9}) *([a-z]+)( +ago)?)");
    std::smatch match;
    if (std::regex_match(word, match, age)) {
        const long long unit = unitSeconds(match[3]);
        // "+2d ago" contradicts itself, so it is no time; an unknown unit is none either. Neither
        // sets whyNot.
        if (unit == 0 || (match[1] == "+" && match[4].matched)) {
            return std::nullopt;
        }
        // Older than any record, and still a time the clock can hold.
        const long long seconds = std::min(std::stoll(match[2]) * unit, kLongestAge);
        // No sign and "-" both go back, so "30s", "-30s" and "30s ago" are all 30 seconds before
        // now; only "+" goes ahead.
        return match[1] == "+" ? now + std::chrono::seconds(seconds)
                               : now - std::chrono::seconds(seconds);
    }
    // Groups 1-7 are a date with an optional time; groups 8-11 are a time alone. Each time has
    // hour, minute, optional second and optional fraction. Group 12 is the optional zone: "z", or
    // a sign with two hour digits and optional minutes.
    static const std::regex absolute(
        R"((?:(\d{4})-(\d\d)-(\d\d)(?:[ t](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,9}))?)?)?|)"
        R"((\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,9}))?)?) *(z|[+-]\d\d(?::?\d\d)?)?)");
    if (!std::regex_match(word, match, absolute)) {
        return std::nullopt;
    }
    const bool dated = match[1].matched;
    // A group that took no part counts as 0, so "2026-12-12" is midnight and "20:00" has 0
    // seconds.
    const auto number = [&match](int group) {
        return match[group].matched ? std::stoi(match[group]) : 0;
    };
    std::tm when{};
    if (dated) {
        if (number(1) < kFirstYear || number(1) > kLastYear) {
            return refused(kYears);
        }
        when.tm_year = number(1) - 1900;
        when.tm_mon = number(2) - 1;
        when.tm_mday = number(3);
    } else {
        const std::time_t today = Clock::to_time_t(now);
        ::localtime_r(&today, &when);
    }
    // Both alternatives keep their time fields in the same order, starting at group 4 after a date
    // and group 8 for a time alone.
    const int at = dated ? 4 : 8;
    when.tm_hour = number(at);
    when.tm_min = number(at + 1);
    when.tm_sec = number(at + 2);
    // The fraction is padded or cut to three digits: ".5" gives 500 ms, and ".123456" gives 123 ms
    // with the rest dropped.
    std::string fraction = match[at + 3].matched ? match[at + 3].str() : "0";
    fraction.resize(3, '0');
    const auto milliseconds = std::chrono::milliseconds(std::stoi(fraction));
    when.tm_isdst = -1;
    // timegm and mktime normalise `when` in place, so this copy keeps the fields as typed for the
    // existence check.
    const std::tm asked = when;
    std::time_t seconds = -1;
    if (match[12].matched) {
        const std::string zone = match[12];
        long offset = 0;
        if (zone != "z") {
            const std::string digits = std::regex_replace(zone.substr(1), std::regex(":"), "");
            // With the colon removed, "+05:30" and "+0530" both give "0530", which is 5*3600 +
            // 30*60 = 19800 seconds. "+05" has no minutes.
            const long minutes = digits.size() > 2 ? std::stol(digits.substr(2)) : 0;
            offset = std::stol(digits.substr(0, 2)) * 3600 + minutes * 60;
            // Only the magnitude is tested, before the sign is applied, so -14:00 and +14:00 are
            // both the limit; "+14:01" is refused.
            if (minutes >= 60 || offset > kLargestOffset) {
                return refused("an offset from -14:00 to +14:00");
            }
            offset *= zone[0] == '-' ? -1 : 1;
        }
        // timegm reads the fields as UTC, and subtracting the offset gives the real instant:
        // 20:00+02 becomes 18:00 UTC.
        seconds = ::timegm(&when);
        seconds = seconds == -1 ? -1 : seconds - offset;
    } else {
        seconds = std::mktime(&when);
    }
    // Both move 2026-02-30 to March: a day that does not exist.
    const bool exists = seconds != -1 && when.tm_year == asked.tm_year &&
                        when.tm_mon == asked.tm_mon && when.tm_mday == asked.tm_mday &&
                        asked.tm_hour < 24 && asked.tm_min < 60 && asked.tm_sec < 60;
    // A date that rolled over, such as Feb 30 into March, or a field out of range such as minute
    // 60, is refused without a reason.
    if (!exists) {
        return std::nullopt;
    }
    // Even with the year in range, a zone offset can push the instant past what the clock holds,
    // so the computed seconds are checked too.
    if (seconds < kEarliest || seconds > kLatest) {
        return refused(kYears);
    }
    return Clock::from_time_t(seconds) + milliseconds;
}

}  // namespace RtdCtl
}  // namespace Orvo
