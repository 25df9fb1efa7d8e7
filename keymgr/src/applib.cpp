// Text and BCD conversions, files, tick and timer slots, local time, text checks, random digits.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "applib_internal.h"
#include "keymgr/applib.h"
#include "kms_export.h"
#include "korva.h"
#include "platform_os/os_fs.h"
#include "syscore/plat.h"
#include "syscore/termroot.h"

namespace {

// Gives the rest of the library its small tools: text and BCD conversion, address and port checks,
// file access, timers, local time and random digits. The BCD routines share one digit decoder,
// which accepts either letter case, and the number conversion first builds zero-padded text and
// then packs it. File writes go through one helper that reports 0 or 255. The timers live in a
// process-wide table without a lock, and a slot has to be set before a check of it can return
// anything but 0.
int hex_nibble(char c) {
    if (c < '9' + 1) return c & 0x0F;
    int u = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
    return (u - 'A' + 10) & 0x0F;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Zero characters count as all digits, so callers must refuse empty text themselves, as
// valid_group and PubKmsIsNumStr do.
bool all_digits(const char *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// One group of an address: 1-3 digits, value at most 255.
bool valid_group(const char *s, size_t n) {
    if (n < 1 || n > 3 || !all_digits(s, n)) return false;
    // The length limit above keeps the value at 999 or less, so the sum cannot overflow; leading
    // zeros pass, so "007" is 7.
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
    return v <= 255;
}

struct TimerSlot {
    uint32_t start;
    // Tick at which the slot expires, kept modulo 2^32 like the tick count itself.
    uint32_t end;
    int32_t remaining;  // tenths of a second; 0 expired or never started
};
constexpr int kTimerSlots = 128;
TimerSlot g_timers[kTimerSlots];

}  // namespace

// Does nothing and returns, so a caller that reports a bad case here must still leave by itself,
// as PubDes does.
KMS_EXPORT void DispAssert(const char *, int) {}

// Packs two characters into each byte, first one high: "1A3" with a count of 3 gives 1A 30. The
// text must hold digit_count characters, since a NUL does not stop the loop, and out needs room
// for half the count, rounded up.
KMS_EXPORT void PubKmsAsc2Bcd(const char *text, int digit_count, unsigned char *out) {
    if (!text || !out || digit_count < 1) return;
    int pairs = digit_count / 2;
    for (int i = 0; i < pairs; ++i) {
        out[i] = static_cast<unsigned char>(hex_nibble(text[2 * i]) << 4 |
                                            hex_nibble(text[2 * i + 1]));
    }
    // An odd count: the last digit fills the high nibble and the missing low digit is 0; nothing
    // past the count is read.
    if (digit_count % 2) out[pairs] = static_cast<unsigned char>(hex_nibble(text[2 * pairs]) << 4);
}

// Writes n bytes, right-aligned with leading zeros: 1234 with n = 4 becomes "00001234" and then 00
// 00 12 34.
KMS_EXPORT void PubKmsLong2Bcd(unsigned long value, int n, unsigned char *out) {
    if (!out || n < 1) return;
    char digits[32];
    snprintf(digits, sizeof digits, "%lu", value);
    std::string text(digits);
    size_t want = static_cast<size_t>(n) * 2;
    if (text.size() < want) text.insert(0, want - text.size(), '0');
    PubKmsAsc2Bcd(text.c_str(), static_cast<int>(want), out);
}

// Converts at most the first 15 characters and stops at the first one that is not part of a
// number, so "12AB" gives 12. Null text or a length below 1 gives 0, which is still stored in out.
KMS_EXPORT unsigned long PubKmsAsc2Long(const char *text, int len, unsigned long *out) {
    unsigned long v = 0;
    if (text && len > 0) {
        char buf[16];
        size_t n = static_cast<size_t>(len > 15 ? 15 : len);
        // Stops at a NUL but never looks past len, so a fixed-width field without a terminator can
        // be passed.
        n = strnlen(text, n);
        memcpy(buf, text, n);
        buf[n] = '\0';
        v = strtoul(buf, nullptr, 10);
    }
    if (out) *out = v;
    return v;
}

KMS_EXPORT int PubKmsIsNumStr(const char *text) {
    if (!text || !*text) return 0;
    return all_digits(text, strlen(text)) ? 1 : 0;
}

KMS_EXPORT void PubKmsTrimStr(char *text) {
    if (!text) return;
    // The tail is cut first, so n bounds the search for leading blanks; text made only of blanks
    // ends with n = 0 and becomes empty.
    size_t n = strlen(text);
    while (n > 0 && is_blank(text[n - 1])) --n;
    text[n] = '\0';
    size_t start = 0;
    while (start < n && is_blank(text[start])) ++start;
    // The regions overlap, hence memmove, and the extra byte carries the NUL: "  ab " has n = 4
    // and start = 2, so 3 bytes move.
    if (start) memmove(text, text + start, n - start + 1);
}

// Trims the caller's buffer in place, so the text must be writable and stays trimmed even when the
// address is refused.
KMS_EXPORT int PubKmsValidIPAddress(char *text) {
    if (!text) return 0;
    PubKmsTrimStr(text);
    size_t len = strlen(text);
    if (len == 0 || strchr(text, ' ') || len >= 16) return 0;
    const char *group = text;
    for (int i = 0; i < 3; ++i) {
        const char *dot = strchr(group, '.');
        if (!dot || dot == group || dot - group > 3) return 0;
        if (!valid_group(group, static_cast<size_t>(dot - group))) return 0;
        group = dot + 1;
    }
    // Three dots have been consumed by now, so another one means a fifth group; "1.2.3." gets past
    // this test and fails below on its empty last group.
    if (strchr(group, '.')) return 0;
    return valid_group(group, strlen(group)) ? 1 : 0;
}

KMS_EXPORT int PubKmsValidPort(const char *text) {
    if (!text || !*text) return 0;
    // The range is tested on the wide value, so 65536 is refused instead of wrapping to 0 in a
    // 16-bit port.
    long long v = strtoll(text, nullptr, 10);
    return v >= 1 && v <= 65535 ? 1 : 0;
}

// Searches backwards from len - 1 for the last ch and copies what follows it: "/a/b.txt" with '/'
// gives "b.txt". The copy runs to the text's NUL, not to len, so out must have room for that. When
// ch is absent, the result is 0 and out is unchanged.
KMS_EXPORT int PubKmscsstr(const char *text, int len, char ch, char *out) {
    if (!text || !out) return 0;
    for (int i = len - 1; i >= 0; --i) {
        if (text[i] == ch) {
            strcpy(out, text + i + 1);
            return 1;
        }
    }
    return 0;
}

// ---- files ----

KMS_EXPORT int PubKmsFileRead(const char *path, long, unsigned char *buf, int len) {
    OsLogSetTag("PubKmsFileRead");
    if (!path || !buf || len < 1) return -1;
    std::string mapped = term::map_path(path);
    // A missing file gives -2, while one that exists but cannot be opened gives -3.
    if (mapped.empty() || access(mapped.c_str(), F_OK) != 0) return -2;
    FILE *f = fopen(mapped.c_str(), "rb");
    if (!f) return -3;
    // Reads from the start of the file; a file shorter than len gives a smaller count, and the
    // buffer gets no terminator.
    size_t n = fread(buf, 1, static_cast<size_t>(len), f);
    fclose(f);
    return static_cast<int>(n);
}

namespace {

// Opens the file for update, or creates it; positions at offset from origin; writes.
int write_at(const char *path, long offset, int origin, const unsigned char *data, int len) {
    if (!path || !data || len < 1) return 255;
    // "rb+" keeps the existing contents; "w+" would truncate them, so it is tried only after the
    // first open fails.
    FILE *f = term_fopen(path, "rb+");
    if (!f) f = term_fopen(path, "w+");
    if (!f) return 255;
    int r = 0;
    // A short write or a failed close is a failure, never reported as written.
    if (fseeko(f, offset, origin) != 0 ||
        fwrite(data, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
        r = 255;
    }
    if (fclose(f) != 0) r = 255;
    return r;
}

}  // namespace

// The offset counts from the start of the file, and bytes outside the written range keep their
// values. Returns 0, or 255 on failure.
KMS_EXPORT int PubKmsFileWrite(const char *path, long offset, const unsigned char *data, int len) {
    OsLogSetTag("PubKmsFileWrite");
    return write_at(path, offset, SEEK_SET, data, len);
}

KMS_EXPORT int PubKmsBabyFileWrite(const char *path, int origin, const unsigned char *data,
                                   int len) {
    OsLogSetTag("PubKmsBabyFileWrite");
    // With an offset of 0, SEEK_END appends, while SEEK_SET and SEEK_CUR both write at the start,
    // where a newly opened file is positioned.
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return 255;
    return write_at(path, 0, origin, data, len);
}

KMS_EXPORT long long PubKmsfilesize(const char *path) {
    OsLogSetTag("PubKmsfilesize");
    if (!path) return -1;
    std::string mapped = term::map_path(path);
    struct stat st;
    if (mapped.empty() || stat(mapped.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

KMS_EXPORT long long PubKmsfreesize(void) {
    OsLogSetTag("PubKmsfreesize");
    uint64_t bytes = 0;
    if (OsFreeSpace("/", &bytes) != 0) {
        // The caller learns of the failure; the process goes on.
        OsLog(3, "statfs: %s\n", strerror(errno));
        return -1;
    }
    return static_cast<long long>(bytes);
}

// ---- time ----

KMS_EXPORT uint32_t PubKmsMyGetTickCount(void) { return OsGetTickCount(); }

KMS_EXPORT void PubKmsTimerSet(int slot, int tenths) {
    if (slot < 0 || slot >= kTimerSlots) return;
    TimerSlot &t = g_timers[slot];
    t.start = PubKmsMyGetTickCount();
    // The product is formed in 64 bits so a large count cannot overflow int, then cut to 32 bits
    // to match the tick count. Starting at 0xFFFFFF00, 5 tenths add 500 and give 0xF4.
    t.end = t.start + static_cast<uint32_t>(static_cast<int64_t>(tenths) * 100);
    t.remaining = tenths > 0 ? tenths : 0;
}

KMS_EXPORT uint16_t PubKmsTimerCheck(int slot) {
    if (slot < 0 || slot >= kTimerSlots) return 0;
    TimerSlot &t = g_timers[slot];
    // An expired slot stays at 0 until it is set again; otherwise a much later tick difference
    // could turn positive and revive it.
    if (t.remaining == 0) return 0;
    // The difference in 32 bits survives the tick count's wrap.
    int32_t left = static_cast<int32_t>(t.end - PubKmsMyGetTickCount()) / 100;
    t.remaining = left > 0 ? left : 0;
    // Clamps before narrowing: 70000 tenths are reported as 65535, where a plain cast would give
    // 4464.
    return static_cast<uint16_t>(t.remaining > 0xFFFF ? 0xFFFF : t.remaining);
}

KMS_EXPORT void PubKmsGetTime(unsigned char out[6]) {
    if (!out) return;
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    struct tm tm {};
    localtime_r(&now, &tm);
    // Years count from 1900, so 2025 is stored as 125; all six bytes are plain binary, not BCD.
    out[0] = static_cast<unsigned char>(tm.tm_year & 0xFF);
    out[1] = static_cast<unsigned char>(tm.tm_mon + 1);
    out[2] = static_cast<unsigned char>(tm.tm_mday);
    out[3] = static_cast<unsigned char>(tm.tm_hour);
    out[4] = static_cast<unsigned char>(tm.tm_min);
    out[5] = static_cast<unsigned char>(tm.tm_sec);
}

// ---- random digits ----

namespace keymgr {

// Both ends are included: '0' and '9' give 48 plus 0 to 9. high must not be below low, since a
// difference of -1 makes the divisor 0.
int rand_range(int low, int high) { return low + rand() % (high - low + 1); }

void rand_digits(char *out, int n) {
    if (!out) return;
    struct timespec ts {};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    srand(static_cast<unsigned>(ts.tv_sec));
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>(rand_range('0', '9'));
}

}  // namespace keymgr
