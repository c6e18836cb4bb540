// The times --since and --until take, read against a fixed now in UTC.
#include "rtdctl/cli/time_words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using Orvo::RtdCtl::timeNamed;
using Clock = std::chrono::system_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2026-12-12 20:00:00 UTC.
const Clock::time_point kEightPm = Clock::from_time_t(1797105600);

struct Case {
    const char* words;
    /// From now; none for words that name no time.
    std::optional<milliseconds> offset;
    /// For a time the tool does not take: what it takes.
    std::string whyNot = "";
};

TEST(TimeWordsTest, NamesTheTimesJournalctlDoes) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const Case cases[] = {
        {"now", milliseconds(0)},
        {"Today", -seconds(20 * 3600)},
        {"yesterday", -seconds(44 * 3600)},
        {"tomorrow", seconds(4 * 3600)},
        {"30s", -seconds(30)},
        {"-1h", -seconds(3600)},
        {"+2d", seconds(2 * 86400)},
        {"10 min ago", -seconds(600)},
        {"999999999 days", -seconds(100LL * 365 * 86400)},  // no older than a clock holds
        {"2026-12-12 19:30", -seconds(1800)},
        {"2026-12-12T19:30:15.250Z", -milliseconds(1784750)},
        {"2026-12-12 21:30+02:00", -seconds(1800)},
        {"2026-12-12 14:30 -0530", -seconds(0)},
        {"19:30", -seconds(1800)},
        {"2026-12-12", -seconds(20 * 3600)},
        // No time at all.
        {"+1h ago", std::nullopt},
        {"5 parsecs", std::nullopt},
        {"2026-02-30", std::nullopt},
        {"25:00", std::nullopt},
        {"12:60", std::nullopt},
        {"99999999999d", std::nullopt},
        {"", std::nullopt},
        // Times a clock time cannot hold, which would overflow, and offsets no zone has.
        {"2261-12-31 23:59:59", seconds(9214646399 - 1797105600)},
        {"1678-01-01", seconds(-9214560000 - 1797105600)},
        {"2262-01-01", std::nullopt, "a year from 1678 to 2261"},
        {"2300-01-01T00:00Z", std::nullopt, "a year from 1678 to 2261"},
        {"1677-12-31", std::nullopt, "a year from 1678 to 2261"},
        {"0000-01-01", std::nullopt, "a year from 1678 to 2261"},
        {"2026-12-13 10:00+14:00", seconds(0)},
        {"2026-12-12 09:00-11:00", seconds(0)},
        {"2026-12-12 20:00+14:01", std::nullopt, "an offset from -14:00 to +14:00"},
        {"2026-12-12 20:00-1500", std::nullopt, "an offset from -14:00 to +14:00"},
        {"20:00+99:99", std::nullopt, "an offset from -14:00 to +14:00"},
        {"20:00+01:60", std::nullopt, "an offset from -14:00 to +14:00"},
    };
    for (const Case& each : cases) {
        std::string whyNot;
        const std::optional<Clock::time_point> time = timeNamed(each.words, kEightPm, &whyNot);
        EXPECT_EQ(whyNot, each.whyNot) << each.words;
        if (!each.offset) {
            EXPECT_FALSE(time) << each.words;
            continue;
        }
        ASSERT_TRUE(time) << each.words;
        // In milliseconds: a difference of three centuries overflows the clock's nanoseconds.
        const auto since = [](Clock::time_point t) {
            return std::chrono::duration_cast<milliseconds>(t.time_since_epoch());
        };
        EXPECT_EQ(since(*time) - since(kEightPm), *each.offset) << each.words;
    }
}

}  // namespace
