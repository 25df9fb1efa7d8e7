// Clear PIN blocks.
#include <string.h>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_util.h"

namespace {

// Room for a 16-character format text, the random bytes for its fill, or the 16-byte format-4 PAN
// field.
constexpr size_t kWork = 64;

// A 64-byte working buffer from the PED allocator, wiped and freed on every way out.
struct Work {
    char *p;
    // PedMalloc can fail, so users test p before the first write; PedFree accepts null, so the
    // destructor needs no test.
    Work() : p(static_cast<char *>(PedMalloc(kWork, 0))) {
        if (p) memset(p, 0, kWork);
    }
    ~Work() { PedFree(p, kWork); }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
};

// Length 0 gives a block without digits, while 1 to 3 are refused. The limit of 12 leaves at least
// two fill characters in a 16-character text.
bool pin_len_ok(int len) { return len == 0 || (len >= 4 && len <= 12); }

const char kHex[] = "0123456789ABCDEF";

// The account field's character i (0-based), '\0' past its end: the field is 16 characters, a
// shorter text reads as NUL characters (nibble 0) without going past its terminator.
char acct_char(const char *account, int i) {
    if (!account) return '\0';
    // Each character before i is tested first: for a 5-character text and i = 9 the walk stops at
    // k = 5 and account[9] is not read.
    for (int k = 0; k < i; ++k) {
        if (account[k] == '\0') return '\0';
    }
    return account[i];
}

// The format-0 PAN field: "0000" followed by characters 5 to 16 of the account field.
void pan_field_0(const char *account, unsigned char *out8) {
    char t[16];
    for (int i = 0; i < 4; ++i) t[i] = '0';
    for (int i = 4; i < 16; ++i) t[i] = acct_char(account, i);
    AscToHex(t, 16, out8);
}

// The format-4 PAN field (16 bytes); -3811 for more than 19 digits.
int pan_field_4(const char *account, unsigned char *out16) {
    // Looking at 20 characters is enough to tell 19 digits from too many.
    size_t n = account ? strnlen(account, 20) : 0;
    if (n > 19) return PED_ERR_PIN_LEN;
    char t[32];
    memset(t, '0', sizeof t);
    // The first nibble counts the digits beyond 12: 16 digits give '4', 19 give '7', and 12 or
    // fewer give '0'.
    t[0] = n > 12 ? kHex[n - 12] : '0';
    if (n >= 12) {
        memcpy(t + 1, account, n);
    } else {
        // Short accounts are right-aligned in 12 positions: 10 digits start at t + 3, after the
        // count nibble and two zeros.
        memcpy(t + 1 + (12 - n), account, n);
    }
    AscToHex(t, 32, out16);
    return 0;
}

// n is the byte count, 8 or 16 here. Applying the same b twice restores a, which is how parsing
// undoes the PAN field.
void xor8(unsigned char *a, const unsigned char *b, int n) {
    for (int i = 0; i < n; ++i) a[i] ^= b[i];
}

}  // namespace

// pin holds the ASCII digits on entry and the 8-byte block on return, so it needs 8 bytes even for
// a 4-digit PIN. The block is built aside and copied last, so an error return leaves the digits
// unchanged.
extern "C" int iMakePlainPin(const char *account, int kind, int pin_len, unsigned char *pin) {
    if (kind < 0 || kind > 3) return -1003;
    if (!pin_len_ok(pin_len)) return PED_ERR_PIN_LEN;
    Work text, rnd;
    if (!text.p || !rnd.p) return PED_ERR_NO_MEM;
    char *t = text.p;
    const char *digits = reinterpret_cast<const char *>(pin);
    unsigned char *r = reinterpret_cast<unsigned char *>(rnd.p);
    unsigned char block[8], pan[8];
    switch (kind) {
        case 0:
        case 2: {
            // PIN 1234 of kind 0 gives the text 041234FFFFFFFFFF; XORed with the PAN field
            // 0000123456789012 it becomes 041226CBA9876FED.
            t[0] = kind == 0 ? '0' : '3';
            t[1] = kHex[pin_len];
            memcpy(t + 2, digits, pin_len);
            int fill = 14 - pin_len;
            if (kind == 2) {
                if (OsGetRandom(r, fill) != 0) return PED_ERR_RANDOM;
                for (int i = 0; i < fill; ++i) t[2 + pin_len + i] = static_cast<char>('A' + r[i] % 6);
            } else {
                memset(t + 2 + pin_len, 'F', fill);
            }
            AscToHex(t, 16, block);
            pan_field_0(account, pan);
            xor8(block, pan, 8);
            break;
        }
        case 1: {
            if (OsGetRandom(r, 8) != 0) return PED_ERR_RANDOM;
            t[0] = '1';
            t[1] = kHex[pin_len];
            memcpy(t + 2, digits, pin_len);
            int used = 2 + pin_len;  // nibbles taken by control, length and digits
            // Text fills whole bytes only, so an odd count borrows a random nibble. With 5 digits
            // used is 7, the low nibble of r[3] completes byte 3, and the random bytes continue
            // from r[4].
            if (used % 2) {
                t[used] = kHex[r[used / 2] & 0x0F];
                ++used;
            }
            AscToHex(t, used, block);
            memcpy(block + used / 2, r + used / 2, 8 - used / 2);
            break;
        }
        default: {  // 3: prefix block
            memcpy(t, "1234", 4);
            for (int i = 0; i < 6; ++i) t[4 + i] = acct_char(account, i);
            memset(t + 10, '0', 6);
            // The PIN is right-aligned over the zeros: 4 digits land at positions 12 to 15 and
            // leave two zeros before them.
            if (pin_len > 0) memcpy(t + 16 - pin_len, digits, pin_len);
            AscToHex(t, 16, block);
            break;
        }
    }
    memcpy(pin, block, 8);
    PedWipe(block, sizeof block);
    return 0;
}

// Works on block in place: kinds 0, 2 and 4 have the PAN field removed from it, kinds 1 and 3
// leave it as it is. Kinds 3 and 4 do not write pin_len.
extern "C" int iParsePlainPinBlock(int kind, const char *account, unsigned char *block, int *pin_len) {
    if (kind < 0 || kind > 4) return -1003;
    Work w;
    if (!w.p) return PED_ERR_NO_MEM;
    unsigned char *pan = reinterpret_cast<unsigned char *>(w.p);
    switch (kind) {
        case 0:
        case 2:
            pan_field_0(account, pan);
            xor8(block, pan, 8);
            // The PAN field begins with two zero bytes, so the XOR does not alter byte 0: 0x04 for
            // kind 0 and 0x34 for kind 2 both give 4.
            if (pin_len) *pin_len = kind == 0 ? block[0] : block[0] - 0x30;
            break;
        case 1:
            if (pin_len) *pin_len = block[0] - 0x10;
            break;
        case 3:
            break;
        default: {
            int rc = pan_field_4(account, pan);
            if (rc) return rc;
            xor8(block, pan, 16);
            break;
        }
    }
    return 0;
}

// out receives 32 bytes, the PIN field and then the PAN field, left separate and not XORed.
extern "C" int iMakeIso4PinFields(const char *account, const char *pin, unsigned char *out) {
    size_t l = pin ? strnlen(pin, 13) : 0;
    if (l > 12) return PED_ERR_PIN_LEN;
    unsigned char pan[16];
    int rc = pan_field_4(account, pan);
    if (rc) return rc;
    char t[16];
    // Only the first 8 bytes come from text, as in 441234AAAAAAAAAA for PIN 1234; the other 8 are
    // random.
    memset(t, 'A', sizeof t);
    t[0] = '4';
    t[1] = kHex[l];
    memcpy(t + 2, pin, l);
    unsigned char field[16];
    AscToHex(t, 16, field);
    if (OsGetRandom(field + 8, 8) != 0) {
        PedWipe(t, sizeof t);
        PedWipe(field, sizeof field);
        return PED_ERR_RANDOM;
    }
    memcpy(out, field, 16);
    memcpy(out + 16, pan, 16);
    PedWipe(t, sizeof t);
    PedWipe(field, sizeof field);
    return 0;
}

extern "C" int iMakePinBlock128(const char *account, int pin_len, const char *pin, unsigned char *out) {
    if (pin_len < 0 || pin_len > 14) return PED_ERR_PIN_LEN;
    char t[32], p[32];
    memset(t, 'F', sizeof t);
    t[0] = '0';
    t[1] = kHex[pin_len];
    memcpy(t + 2, pin, pin_len);
    memset(p, '0', 20);
    // The 12 account characters fill nibbles 20 to 31, so the XOR changes only bytes 10 to 15 of
    // the block.
    for (int i = 4; i < 16; ++i) p[16 + i] = acct_char(account, i);
    unsigned char a[16], b[16];
    AscToHex(t, 32, a);
    AscToHex(p, 32, b);
    xor8(a, b, 16);
    memcpy(out, a, 16);
    PedWipe(t, sizeof t);
    PedWipe(a, sizeof a);
    return 0;
}

extern "C" int iMakeJisPinBlock(const char *number, int pin_len, const char *pin, unsigned char *out) {
    if (!pin_len_ok(pin_len)) return PED_ERR_PIN_LEN;
    Work w;
    if (!w.p) return PED_ERR_NO_MEM;
    unsigned long long v = 0;
    for (int i = 0; i < pin_len; ++i) v = v * 10 + static_cast<unsigned>(pin[i] - '0');
    unsigned num = 0;
    for (int i = 0; i < 4; ++i) num = num * 10 + static_cast<unsigned>(number[i] - '0');
    // PIN 1234 with number 5678 gives 6912, which is stored in the digit order tens, thousands,
    // units, hundreds as "1629". Twelve PIN digits fit easily in 64 bits.
    unsigned n = static_cast<unsigned>((v + num) % 10000);
    out[0] = static_cast<unsigned char>('0' + (n / 10) % 10);
    out[1] = static_cast<unsigned char>('0' + n / 1000);
    out[2] = static_cast<unsigned char>('0' + n % 10);
    out[3] = static_cast<unsigned char>('0' + (n / 100) % 10);
    memset(out + 4, 0x04, 4);
    v = 0;
    return 0;
}

// Packs two digits per byte and fills with F: 12345 becomes 12 34 5F and five bytes FF. Lengths
// outside 0 to 16 are clamped, not refused.
extern "C" void s_PackPinPadF(int pin_len, const char *pin, unsigned char *out) {
    if (pin_len < 0) pin_len = 0;
    if (pin_len > 16) pin_len = 16;
    char t[16];
    memset(t, 'F', sizeof t);
    memcpy(t, pin, pin_len);
    AscToHex(t, 16, out);
    PedWipe(t, sizeof t);
}
