// The hub's request protocol, shared by the hub, simctl and the stand-in libraries.
//
// A request is one line of words separated by single spaces, ended by '\n'. Inside a word, a space,
// a backslash and a newline are written "\s", "\\" and "\n". The answer is a line "OK <n>" or
// "ERR <n>" followed by n bytes of body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

constexpr size_t kMaxRequestLine = 4096;
constexpr size_t kMaxReplyBody = 16u << 20;

std::string encode_request(const std::vector<std::string> &words);
// Splits one request line (without its '\n'). nullopt for a malformed line (bad escape, empty
// word, over-long line).
std::optional<std::vector<std::string>> decode_request(std::string_view line);

// "2029-03-20T10:00:00" (also with a space instead of the T) -> Unix seconds, read as UTC.
std::optional<int64_t> parse_iso_time(std::string_view text);
std::string format_iso_time(int64_t unix_seconds);
// The UTC calendar fields of Unix seconds, for any 64-bit time: the terminal's time_t is 32 bits
// and ends in January 2038, its clock does not.
struct CivilTime {
    int64_t year;
    int month, day, hour, minute, second;
    int weekday;  // 0 Sunday
};
CivilTime civil_from_unix(int64_t unix_seconds);
// "250ms", "5s", "3m", "2h", "1d" or a bare number of milliseconds -> nanoseconds.
std::optional<int64_t> parse_duration(std::string_view text);
// Decimal integer within [lo, hi].
std::optional<int64_t> parse_int(std::string_view text, int64_t lo, int64_t hi);

}  // namespace sim
