// Byte, text and time utilities.
#include <errno.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "ped_alg/ped_util.h"
#include "syscore/plat.h"

namespace {

// Provides checksums, hex and BCD conversion, byte-order access, bit and parity operations on key
// bytes, field splitting, clock and serial number reading, and running a child program. The CRC
// functions share one set of tables, built on first use and constant afterwards; the other helpers
// keep no state between calls. Results go into buffers the caller owns, and most helpers take
// their sizes on faith, so the caller must provide enough room.
struct CrcTables {
    uint32_t msb[256];
    uint32_t hdlc[256];
    uint16_t c16[256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            // Eight shifts run one byte through the polynomial, top bit first. Entry 1 reaches the
            // top bit after seven shifts, so it equals the polynomial itself, 0x04C11DB7.
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            msb[i] = c;
            uint32_t r = i;
            // The bit-reversed form works from the low end, so here entry 0x80 is the one equal to
            // the polynomial constant.
            for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
            hdlc[i] = r;
            uint16_t s = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) s = static_cast<uint16_t>((s & 0x8000) ? (s << 1) ^ 0x1021 : s << 1);
            c16[i] = s;
        }
    }
};
// The local static is initialized once even when several threads make the first call together.
const CrcTables &crc() {
    static const CrcTables t;
    return t;
}

// Letters of either case have low bits 1 to 6, so adding 9 gives 10 to 15. Other characters also
// yield some value, so a caller that cares must test is_hex first.
inline unsigned char nibble(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < ':') return u & 0x0F;
    return static_cast<unsigned char>(((u & 0x0F) + 9) & 0x0F);
}
inline bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

extern "C" {

// There is no final inversion, so data can be processed in pieces by passing the previous result
// as start.
uint32_t CalcCRC(const unsigned char *data, int len, uint32_t start) {
    const uint32_t *t = crc().msb;
    uint32_t c = start;
    for (int i = 0; i < len; ++i) c = t[((c >> 24) ^ data[i]) & 0xFF] ^ (c << 8);
    return c;
}

uint16_t CalcCRC16(const unsigned char *data, int len, uint16_t start) {
    const uint16_t *t = crc().c16;
    uint16_t c = start;
    for (int i = 0; i < len; ++i) c = static_cast<uint16_t>(t[((c >> 8) ^ data[i]) & 0xFF] ^ (c << 8));
    return c;
}

// Starts from all ones and inverts the result, so "123456789" gives 0xCBF43926 and empty input
// gives 0. It takes no start value and needs all data in one call.
uint32_t CalcCRC32Std(const unsigned char *data, int len) {
    const uint32_t *t = crc().hdlc;
    uint32_t c = 0xFFFFFFFFu;
    for (int i = 0; i < len; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

unsigned char ucCalcLrc(const unsigned char *data, int len) {
    unsigned char x = 0;
    for (int i = 0; i < len; ++i) x ^= data[i];
    return x;
}

// Writes exactly 2 * len characters and no terminating NUL.
void HexToAsc(const unsigned char *data, int len, char *out) {
    static const char d[] = "0123456789ABCDEF";
    for (int i = 0; i < len; ++i) {
        out[2 * i] = d[data[i] >> 4];
        out[2 * i + 1] = d[data[i] & 15];
    }
}

// Characters are not checked, and the last one of an odd length is dropped.
void AscToHex(const char *text, int len, unsigned char *out) {
    for (int i = 0; i + 1 < len; i += 2) {
        out[i / 2] = static_cast<unsigned char>((nibble(text[i]) << 4) | nibble(text[i + 1]));
    }
}

// Writes (len + 1) / 2 bytes. An odd length is filled with F, so "123" becomes 12 3F, and a
// non-hex character counts as 0.
void AscToBcd(unsigned char *out, const char *text, int len) {
    for (int i = 0; i < len; i += 2) {
        unsigned char hi = is_hex(text[i]) ? nibble(text[i]) : 0;
        unsigned char lo = 0x0F;
        if (i + 1 < len) lo = is_hex(text[i + 1]) ? nibble(text[i + 1]) : 0;
        out[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
}

// Expects a value of zero or more and keeps its last two decimal digits: 57 gives 0x57 and 123
// gives 0x23.
unsigned char ucIntToBcd(int value) {
    if (value >= 100) value %= 100;
    return static_cast<unsigned char>((value / 10) * 16 + value % 10);
}

void vStrToUpper(char *text) {
    for (; text && *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 32);
    }
}

int iBufToUpper(char *buf, int len) {
    if (len < 0) return -1;
    for (int i = 0; i < len; ++i) {
        if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 32);
    }
    return 0;
}

// The length is tested before any byte changes, so a -301 result leaves buf as it was.
int iStrXor(int capacity, unsigned char *buf, int len, const unsigned char *data) {
    if (len > capacity) return -301;
    for (int i = 0; i < len; ++i) buf[i] ^= data[i];
    return 0;
}

uint32_t GetU32BE(const unsigned char *p) {
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 does not fit in a
    // signed int.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t GetU32LE(const unsigned char *p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
int32_t GetI32LE(const unsigned char *p) { return static_cast<int32_t>(GetU32LE(p)); }
uint16_t GetU16LE(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU24BE(const unsigned char *p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
void PutU32BE(uint32_t v, unsigned char *out) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}
void PutU16BE(uint16_t v, unsigned char *out) {
    out[0] = static_cast<unsigned char>(v >> 8);
    out[1] = static_cast<unsigned char>(v);
}
// Stores the low 21 bits of the counter. The whole first byte is overwritten, so its upper three
// bits become zero.
void PutKsnCounter(uint32_t counter, unsigned char *out) {
    out[0] = static_cast<unsigned char>((counter >> 16) & 0x1F);
    out[1] = static_cast<unsigned char>(counter >> 8);
    out[2] = static_cast<unsigned char>(counter);
}

int iCheckKeyParity(int len, const unsigned char *data) {
    for (int i = 0; i < len; ++i) {
        if ((__builtin_popcount(data[i]) & 1) == 0) return -302;
    }
    return 0;
}

// Flips the lowest bit, which DES reserves for parity, so the seven key bits stay: 0x03 becomes
// 0x02.
void vSetOddParity(unsigned char *buf, int len) {
    for (int i = 0; i < len; ++i) {
        if ((__builtin_popcount(buf[i]) & 1) == 0) buf[i] ^= 1;
    }
}

// Treats buf as one big-endian number. Going forward reads each next byte before it is changed: 40
// 80 becomes 81 00. The top bit is lost, so a caller that needs it must read it first.
void vShiftLeft1(unsigned char *buf, int len) {
    for (int i = 0; i < len; ++i) {
        buf[i] = static_cast<unsigned char>((buf[i] << 1) | (i + 1 < len ? buf[i + 1] >> 7 : 0));
    }
}

// Runs from the end so that each preceding byte still has its old low bit: 01 02 becomes 00 81.
void vShiftRight1(unsigned char *buf, int len) {
    for (int i = len - 1; i >= 0; --i) {
        buf[i] = static_cast<unsigned char>((buf[i] >> 1) | (i > 0 ? (buf[i - 1] & 1) << 7 : 0));
    }
}

// Positions count from the top, 1 for bit 31 down to 32 for bit 0, so 0x0C gives bit 4 and
// position 30. Zero also returns 0 but leaves both outputs untouched, so the caller must handle
// it.
int iLowestSetBit(uint32_t value, uint32_t *out_bit, int *out_pos) {
    if (value == 0) return 0;
    int n = __builtin_ctz(value);
    if (out_bit) *out_bit = 1u << n;
    if (out_pos) *out_pos = 32 - n;
    return 0;
}

int iKeyLen2Type(int len) {
    switch (len) {
        case 16: return 2;
        case 24: return 3;
        case 32: return 4;
        default: return -1;
    }
}

// Returns bits, whereas iKeyLen2Type takes bytes: 16 bytes is type 2, and type 2 is 128 bits.
int iKeyType2Len(int key_type) {
    switch (key_type) {
        case 0: case 2: case 5: return 128;
        case 1: case 3: case 6: return 192;
        case 4: case 7: return 256;
        default: return -1;
    }
}

// Copies the field with the given zero-based index, trims blanks and tabs, and returns its length:
// index 1 of "a; b ;c" gives "b" and 1. An empty field returns 0; a missing or oversized one
// returns -1.
int iGetDelimField(int index, char *out, int capacity, const char *text, char delimiter) {
    if (!out || capacity <= 0 || !text || index < 0) return -1;
    out[0] = '\0';
    const char *p = text;
    for (int i = 0; i < index; ++i) {
        p = strchr(p, delimiter);
        // strchr finds the terminator when asked for NUL, so this test keeps p from stepping past
        // the end of the text.
        if (!p || delimiter == '\0') return -1;
        ++p;
    }
    const char *end = delimiter ? strchr(p, delimiter) : nullptr;
    if (!end) end = p + strlen(p);
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
    size_t n = static_cast<size_t>(end - p);
    if (n + 1 > static_cast<size_t>(capacity)) return -1;
    memcpy(out, p, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

// Writes eight BCD bytes of local time: century, year, month, day, hour, minute, second and
// weekday, with Sunday as 1. The year 2024 becomes 20 24.
void vGetSysTimeBcd(unsigned char *out) {
    struct timespec ts = {0, 0};
    plat_clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tm;
    localtime_r(&secs, &tm);
    int year = tm.tm_year + 1900;
    out[0] = ucIntToBcd(year / 100);
    out[1] = ucIntToBcd(year % 100);
    out[2] = ucIntToBcd(tm.tm_mon + 1);
    out[3] = ucIntToBcd(tm.tm_mday);
    out[4] = ucIntToBcd(tm.tm_hour);
    out[5] = ucIntToBcd(tm.tm_min);
    out[6] = ucIntToBcd(tm.tm_sec);
    out[7] = ucIntToBcd(tm.tm_wday + 1);
}

// out needs room for 92 bytes, the size of the local buffer, and is written only on success.
int iGetSN(char *out) {
    char value[92] = {0};
    int n = property_get("ro.fac.sn", value, nullptr);
    if (n <= 0 || value[0] == '\0') return -1;
    value[sizeof value - 1] = '\0';
    memcpy(out, value, strlen(value) + 1);
    return 0;
}

// Runs file without a shell, searching PATH, and blocks until the child ends. argv must end with a
// null pointer.
int PEDExecvp(const char *file, char *const argv[]) {
    pid_t pid = fork();
    if (pid < 0) {
        PED_LOG("func %s, status=0x%02x\n", "PEDExecvp", -1003);
        return -1003;
    }
    if (pid == 0) {
        execvp(file, argv);
        // Reached only when execvp fails. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        PED_LOG("errno=%d (%s)\n", errno, strerror(errno));
        break;
    }
    PED_LOG("func %s, status=0x%02x\n", "PEDExecvp", status);
    // The exit code sits in bits 8 to 15 of the status, so 0x0300 gives 3.
    return (status >> 8) & 0xFF;
}

}  // extern "C"
