// Token, track-2 and date checks.
#include "host/carddata.h"

#include <string.h>

#include "host/hostcrypto.h"
#include "mcore/appstate.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"

namespace {

// Splits card tokens at "|" and checks the pieces, tests track-2 texts and takes the PAN from
// them, and packs or compares Solar Hijri dates. The two token forms share split() and differ only
// in check1 and check2; the parse functions copy pieces out only when the check returns 0. Nothing
// is kept between calls.
constexpr int kParts = 10;

struct Split {
    SplitItem items[kParts];
    int count;
};

// A null token gives count -1, which check1 and check2 refuse before they look at a piece.
void split(const char *token, Split &s) {
    memset(s.items, 0, sizeof s.items);
    s.count = token ? Str_Split(s.items, kParts, token, '|') : -1;
}

int check2(const Split &s) {
    if (s.count < 3) return 1;
    if (s.items[0].len != 6) return 2;
    if (s.items[1].len != 16 && s.items[1].len != 19) return 3;
    if (s.items[2].len != 4) return 4;
    return 0;
}

int check1(const Split &s) {
    if (s.count < 3) return 1;
    if (s.items[0].len != 6) return 2;
    if (s.items[1].text[0] != '1' && s.items[1].text[0] != '2') return 3;
    if (s.items[2].len == 0) return 4;
    return 0;
}

// Decimal value of n digit characters; -1 when one is not a digit.
int digits(const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Day number of a Solar Hijri date counted from the start of year 1; -1 for a bad date.
long day_number(const char *d) {
    int y = digits(d, 4), m = digits(d + 5, 2), day = digits(d + 8, 2);
    if (y < 0 || m < 1 || m > 12 || day < 0) return -1;
    long n = 0;
    for (int i = 1; i < y; ++i) n += IsLeapYear(i, 0) ? 366 : 365;
    // Months 1-6 have 31 days, 7-11 have 30, 12 has 29 (30 in a leap year; only the days before
    // the month count here).
    n += m <= 7 ? 31L * (m - 1) : 186L + 30L * (m - 7);
    // 1403/08/05 gives the days of years 1 to 1402, then 186 + 30 for months 1 to 7, then 5.
    return n + day;
}

}  // namespace

extern "C" {

int IsValidToken2(const char *token) {
    Split s;
    split(token, s);
    return check2(s);
}

// The outputs come in the order piece 1, piece 3, piece 2, and no NUL is written.
int ParseNFCToken2(const char *token, char *part1, char *part3, char *part2) {
    Split s;
    split(token, s);
    int r = check2(s);
    if (r == 0) {
        memcpy(part1, s.items[0].text, 6);
        memcpy(part3, s.items[2].text, 4);
        memcpy(part2, s.items[1].text, static_cast<size_t>(s.items[1].len));
    }
    return r;
}

int IsValidToken(const char *token) {
    Split s;
    split(token, s);
    return check1(s);
}

int ParseNFCToken(const char *token, char *part1, char *part2, char *part3) {
    Split s;
    split(token, s);
    int r = check1(s);
    if (r == 0) {
        memcpy(part1, s.items[0].text, 6);
        memcpy(part2, s.items[1].text, static_cast<size_t>(s.items[1].len));
        memcpy(part3, s.items[2].text, static_cast<size_t>(s.items[2].len));
    }
    return r;
}

int IsValidTrack2(const char *track2) {
    // Looking at 38 characters is enough to tell a length of exactly 37 from a longer text.
    if (!track2 || strnlen(track2, 38) != 37) return 1;
    const char *eq = strchr(track2, '=');
    if (!eq || eq - track2 < 16) return 2;
    return 0;
}

// Returns the number of characters copied and writes no NUL, so the caller must use that count.
int extractPan(const char *track2, char *out, int maximum) {
    if (!track2 || !out || maximum <= 0) return 0;
    int n = 0;
    while (n < maximum && track2[n] && track2[n] != '=') {
        out[n] = track2[n];
        ++n;
    }
    return n;
}

// Needs ten characters: "1403/07/15" gives the BCD bytes 03, 07 and 15, without the century.
void ParseDate(const char *date, unsigned char *year, unsigned char *month, unsigned char *day) {
    str2bcd(date + 2, year, 2, 1, 0);
    str2bcd(date + 5, month, 2, 1, 0);
    str2bcd(date + 8, day, 2, 1, 0);
}

int compareDates(const char *first, const char *second, int maximum) {
    if (!first || !second || strnlen(first, 10) < 10 || strnlen(second, 10) < 10) return -1;
    long a = day_number(first), b = day_number(second);
    if (a < 0 || b < 0) return -1;
    // 1403/01/31 and 1403/02/02 are 33 - 31 = 2 days apart: maximum 1 gives -5, maximum 2 gives 0.
    // A second date before the first also gives 0.
    return b - a > maximum ? -5 : 0;
}

}  // extern "C"
