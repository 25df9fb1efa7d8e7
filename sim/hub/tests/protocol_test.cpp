/*
 * Checks the text forms that sim/protocol.h reads and writes: request lines, ISO times, calendar
 * fields and durations. The tests share no state and each walks a table of cases. Where a text can
 * be refused, the parser must return an empty optional.
 */
#include <gtest/gtest.h>

#include "sim/protocol.h"

namespace {

TEST(HubProtocol, RequestWordsRoundTrip) {
    const std::vector<std::vector<std::string>> cases = {
        {"status"},
        {"time", "set", "2029-03-20T10:00:00"},
        {"x", "a b", "back\\slash", "new\nline", "\\s"},
    };
    for (const auto &words : cases) {
        std::string line = sim::encode_request(words);
        ASSERT_EQ(line.back(), '\n');
        // The first newline must also be the last character, so the newline inside "new\nline" has
        // to travel escaped; a raw one would split the request in two.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        auto back = sim::decode_request(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, words);
    }
}

TEST(HubProtocol, MalformedRequestsAreRefused) {
    using namespace std::literals;
    // The sv suffix keeps the full length, so "nul\0x" is tested as five bytes; as a plain C
    // string it would end at "nul".
    for (std::string_view bad : {""sv, " status"sv, "status "sv, "a  b"sv, "bad\\q"sv,
                                 "trailing\\"sv, "nul\0x"sv, "two\nlines"sv}) {
        EXPECT_FALSE(sim::decode_request(bad).has_value()) << bad;
    }
    // Only the length, one byte over the limit, can get this line refused, since its characters
    // are plain.
    EXPECT_FALSE(sim::decode_request(std::string(sim::kMaxRequestLine + 1, 'a')).has_value());
}

TEST(HubProtocol, IsoTimes) {
    struct Case {
        const char *text;
        int64_t secs;  // -1: refused
    } cases[] = {
        {"1970-01-01T00:00:00", 0},          {"2029-03-20T10:00:00", 1868695200},
        {"2024-02-29 23:59:59", 1709251199},  // leap day, space separator
        {"2025-02-29T00:00:00", -1},          // not a leap year
        {"2025-13-01T00:00:00", -1},         {"2025-01-01T24:00:00", -1},
        {"2025-1-01T00:00:00", -1},          {"1969-12-31T23:59:59", -1},
        // Past the 32-bit time_t of the terminal: the clock goes on.
        {"2038-01-19T03:14:08", 2147483648LL}, {"2099-12-31T23:59:59", 4102444799LL},
        {"9999-12-31T23:59:59", 253402300799LL},
    };
    for (const auto &c : cases) {
        auto v = sim::parse_iso_time(c.text);
        if (c.secs < 0) {
            EXPECT_FALSE(v.has_value()) << c.text;
        } else {
            ASSERT_TRUE(v.has_value()) << c.text;
            EXPECT_EQ(*v, c.secs) << c.text;
            // Compares moments, not texts, so the case with the space separator need not be
            // printed back the same way.
            EXPECT_EQ(sim::parse_iso_time(sim::format_iso_time(*v)), v);
        }
    }
}

TEST(HubProtocol, CalendarFieldsPast2038) {
    struct Case {
        int64_t secs;
        int64_t year;
        int month, day, hour, minute, second, weekday;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 4},
        {2147483647LL, 2038, 1, 19, 3, 14, 7, 2},
        {2147483648LL, 2038, 1, 19, 3, 14, 8, 2},
        {4294967296LL, 2106, 2, 7, 6, 28, 16, 0},
        {1709251199LL, 2024, 2, 29, 23, 59, 59, 4},
        {-1, 1969, 12, 31, 23, 59, 59, 3},
    };
    for (const auto &c : cases) {
        // Seconds before 1970 are valid here, though parse_iso_time refuses them: -1 must give
        // 23:59:59 of the previous day, a Wednesday (3, counted from Sunday as 0).
        sim::CivilTime t = sim::civil_from_unix(c.secs);
        EXPECT_EQ(t.year, c.year) << c.secs;
        EXPECT_EQ(t.month, c.month) << c.secs;
        EXPECT_EQ(t.day, c.day) << c.secs;
        EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, c.hour * 3600 + c.minute * 60 + c.second)
            << c.secs;
        EXPECT_EQ(t.weekday, c.weekday) << c.secs;
    }
}

TEST(HubProtocol, Durations) {
    struct Case {
        const char *text;
        int64_t ns;  // -1: refused
    } cases[] = {
        {"250", 250000000LL},
        {"250ms", 250000000LL},
        {"5s", 5000000000LL},
        {"3m", 180000000000LL},
        {"2h", 7200000000000LL},
        {"1d", 86400000000000LL},
        {"", -1},
        {"s", -1},
        {"-5s", -1},
        {"5x", -1},
        {"99999999999999d", -1},
    };
    for (const auto &c : cases) {
        // A bare number counts milliseconds. The last case is about 8.6e27 ns, far beyond int64_t,
        // so it must be refused and not wrap.
        auto v = sim::parse_duration(c.text);
        if (c.ns < 0)
            EXPECT_FALSE(v.has_value()) << c.text;
        else
            EXPECT_EQ(v, std::optional<int64_t>(c.ns)) << c.text;
    }
}

}  // namespace
