/*
 * Converts between C++ values and the text the simulator exchanges: request lines, bounded
 * integers, ISO times and durations. encode_request() and decode_request() are the two ends of the
 * same escaping, and days_from_civil() and civil_from_unix() mirror each other's calendar
 * arithmetic. The time and duration parsers rest on parse_int() for digits and range checks. The
 * parsers report bad input as nullopt, and the functions keep no state between calls.
 */
#include "sim/protocol.h"

#include <charconv>
#include <cstdio>

namespace sim {

// Escaping keeps spaces and newlines free to act as separators: {"a b", "c"} becomes "a\sb c" plus
// a newline. Empty words are not marked in any way, and decode_request() refuses the line they
// produce.
std::string encode_request(const std::vector<std::string> &words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) line += ' ';
        for (char c : words[i]) {
            switch (c) {
                case ' ':
                    line += "\\s";
                    break;
                case '\\':
                    line += "\\\\";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                default:
                    line += c;
            }
        }
    }
    line += '\n';
    return line;
}

// Expects the line without its final newline, since a raw newline is refused. Empty words are
// refused too, so leading, trailing and doubled spaces make the whole line invalid.
std::optional<std::vector<std::string>> decode_request(std::string_view line) {
    if (line.empty() || line.size() > kMaxRequestLine) return std::nullopt;
    std::vector<std::string> words(1);
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            if (words.back().empty()) return std::nullopt;
            words.emplace_back();
        } else if (c == '\\') {
            // Steps onto the escape letter, so the loop does not read it again as ordinary text; a
            // backslash at the end of the line has no letter and is an error.
            if (++i >= line.size()) return std::nullopt;
            switch (line[i]) {
                case 's':
                    words.back() += ' ';
                    break;
                case '\\':
                    words.back() += '\\';
                    break;
                case 'n':
                    words.back() += '\n';
                    break;
                default:
                    return std::nullopt;
            }
        } else if (c == '\n' || c == '\0') {
            return std::nullopt;
        } else {
            words.back() += c;
        }
    }
    if (words.back().empty()) return std::nullopt;
    return words;
}

// Accepts decimal text only if all of it is consumed and the value lies in lo..hi, both included.
// from_chars takes no leading space or plus sign, and reports a value too big for 64 bits as an
// error. Leading zeros are fine: "08" is 8.
std::optional<int64_t> parse_int(std::string_view text, int64_t lo, int64_t hi) {
    int64_t v = 0;
    const char *b = text.data(), *e = text.data() + text.size();
    if (b == e) return std::nullopt;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e || v < lo || v > hi) return std::nullopt;
    return v;
}

static bool is_leap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day falls at the end of the year; January and
    // February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0: 1 March gives 0 and 1 January gives 306. For
    // 1970-01-01, era is 4, yoe 369 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::optional<int64_t> parse_iso_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
        t[13] != ':' || t[16] != ':')
        return std::nullopt;
    auto y = parse_int(t.substr(0, 4), 1970, 9999);
    auto mo = parse_int(t.substr(5, 2), 1, 12);
    auto d = parse_int(t.substr(8, 2), 1, 31);
    auto h = parse_int(t.substr(11, 2), 0, 23);
    auto mi = parse_int(t.substr(14, 2), 0, 59);
    auto s = parse_int(t.substr(17, 2), 0, 59);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t dim = mdays[*mo - 1] + (*mo == 2 && is_leap(*y) ? 1 : 0);
    // The range check above lets 31 through for every month; this refuses dates such as
    // 2023-02-29, while 2024-02-29 passes.
    if (*d > dim) return std::nullopt;
    int64_t days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    return days * 86400 + *h * 3600 + *mi * 60 + *s;
}

CivilTime civil_from_unix(int64_t secs) {
    int64_t days = secs / 86400, rem = secs % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
    // rest -1, which becomes day -1 at 23:59:59.
    if (rem < 0) rem += 86400, --days;
    CivilTime c{};
    c.hour = static_cast<int>(rem / 3600);
    c.minute = static_cast<int>(rem / 60 % 60);
    c.second = static_cast<int>(rem % 60);
    c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    // The inverse of days_from_civil.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of a
    // 400-year era: doe 146096 must give year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2);
    return c;
}

// Writes no zone suffix; parse_iso_time() reads the result back for years 1970 to 9999.
std::string format_iso_time(int64_t secs) {
    const CivilTime c = civil_from_unix(secs);
    char buf[48];
    snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
             c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

std::optional<int64_t> parse_duration(std::string_view t) {
    struct Unit {
        const char *suffix;
        int64_t ns;
    };
    static const Unit units[] = {{"ms", 1000000LL},
                                 {"s", 1000000000LL},
                                 {"m", 60000000000LL},
                                 {"h", 3600000000000LL},
                                 {"d", 86400000000000LL}};
    int64_t mult = 1000000LL;  // bare number: milliseconds
    for (const auto &u : units) {
        std::string_view s(u.suffix);
        if (t.size() > s.size() && t.substr(t.size() - s.size()) == s) {
            // "ms" must win over "s"
            if (s == "s" && t.size() >= 2 && t[t.size() - 2] == 'm') continue;
            t.remove_suffix(s.size());
            mult = u.ns;
            break;
        }
    }
    // Bounding the number first keeps the product within int64_t: with "d" the largest accepted
    // count is 106751. Negative and fractional durations are refused, and "90s" gives 90000000000.
    int64_t limit = INT64_MAX / mult;
    auto v = parse_int(t, 0, limit);
    if (!v) return std::nullopt;
    return *v * mult;
}

}  // namespace sim
