// MAC, PIN block and BCD conversions.
#include "host/hostcrypto.h"

#include <string.h>

#include "device/vqdes.h"
#include "host/des.h"

namespace {

// The schedules of the last MAC key used on this thread. A message's MAC and the check of its
// answer are under the same key, and building three schedules costs as much as several blocks:
// they are built again only when the key bytes read or the key length differ. The key bytes and
// schedules are wiped when another key replaces them and when the thread ends.
struct MacKeyCache {
    unsigned char key[24];
    int used = 0;  // key bytes read: 8, 16 or 24; 0 while empty
    uint32_t ks[3][DES_SCHEDULE_WORDS];
    ~MacKeyCache() { des_wipe(this, sizeof *this); }
};
thread_local MacKeyCache t_macKey;

// The schedules of key: E(K1) alone for 8 bytes, else E(K1) D(K2) E(K3), K3 = K1 for 16.
const uint32_t (*mac_schedules(const unsigned char *key, int used))[DES_SCHEDULE_WORDS] {
    MacKeyCache &c = t_macKey;
    // Compared without an early exit: the time does not depend on where the keys differ.
    unsigned diff = c.used ^ used;
    for (int i = 0; i < used; ++i) diff |= c.key[i] ^ key[i];
    if (diff == 0) return c.ks;
    des_wipe(c.key, sizeof c.key);
    des_wipe(c.ks, sizeof c.ks);
    memcpy(c.key, key, static_cast<size_t>(used));
    deskey(c.ks[0], key, 1);
    if (used > 8) {
        deskey(c.ks[1], key + 8, 0);
        deskey(c.ks[2], used == 24 ? key + 16 : key, 1);
    }
    c.used = used;
    return c.ks;
}

}  // namespace

extern "C" {

void CalcMac(const unsigned char *data, const unsigned char *key, unsigned char *out, int length, int keylen) {
    // Each block runs E(K1) [D(K2) E(K3)], which is Vqdes block by block. A double-length key is
    // K1 K2 K1, as in Vqdes: nothing past the key is read.
    const bool triple = keylen > 8;
    const uint32_t(*ks)[DES_SCHEDULE_WORDS] = mac_schedules(key, !triple ? 8 : keylen >= 24 ? 24 : 16);
    uint32_t chain[2] = {0, 0}, in[2];
    unsigned char last[8];
    if (length < 0) length = 0;
    int blocks = (length + 7) / 8;
    if (blocks == 0) blocks = 1;  // no data: one zero block
    for (int b = 0; b < blocks; ++b) {
        int off = b * 8;
        int take = length - off < 8 ? length - off : 8;
        memset(last, 0, sizeof last);
        if (take > 0) memcpy(last, data + off, static_cast<size_t>(take));
        scrunch(in, last);
        chain[0] ^= in[0];
        chain[1] ^= in[1];
        desfunc(chain, ks[0]);
        if (triple) {
            desfunc(chain, ks[1]);
            desfunc(chain, ks[2]);
        }
    }
    unscrunch(out, chain);
    des_wipe(chain, sizeof chain);
    des_wipe(in, sizeof in);
    des_wipe(last, sizeof last);
}

void XOR(const unsigned char *a, const unsigned char *b, unsigned char *out) {
    for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

int GenPinBlock(const char *pin, const char *pan, unsigned char *out, int pinlen, int panlen) {
    if (!pin || !pan || !out || pinlen < 1 || pinlen > 12 || panlen < 2) return -1;
    for (int i = 0; i < pinlen; ++i)
        if (pin[i] < '0' || pin[i] > '9') return -1;
    unsigned char panblock[8] = {0}, pinfield[8], clear[8];
    // The 12 digits that end just before the check digit; a shorter PAN is padded with zeros.
    char digits[12];
    memset(digits, '0', sizeof digits);
    int avail = panlen - 1;
    int take = avail < 12 ? avail : 12;
    memcpy(digits + (12 - take), pan + (avail - take), static_cast<size_t>(take));
    str2bcd(digits, panblock + 2, 12, 1, 0);
    memset(pinfield, 0xFF, sizeof pinfield);
    pinfield[0] = static_cast<unsigned char>(pinlen);
    for (int i = 0; i < pinlen; ++i) {
        unsigned char nib = static_cast<unsigned char>(pin[i] - '0');
        unsigned char &byte = pinfield[1 + i / 2];
        byte = (i % 2 == 0) ? static_cast<unsigned char>((nib << 4) | (byte & 0x0F))
                            : static_cast<unsigned char>((byte & 0xF0) | nib);
    }
    XOR(pinfield, panblock, clear);
    int r = Vqdes(clear, out, PPK, 1, 24);
    des_wipe(pinfield, sizeof pinfield);
    des_wipe(clear, sizeof clear);
    des_wipe(panblock, sizeof panblock);
    des_wipe(digits, sizeof digits);
    return r;
}

unsigned char GetDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c == '=') return 13;
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return 0;
}

void str2bcd(const char *text, unsigned char *out, int count, int alignment, int pad) {
    if (count <= 0) return;
    int bytes = (count + 1) / 2;
    memset(out, 0, static_cast<size_t>(bytes));
    int nibble = 0;
    bool odd = count % 2;
    if (odd && alignment == 1) nibble = 1;  // leading 0 nibble
    for (int i = 0; i < count; ++i, ++nibble) {
        unsigned char d = GetDigit(text[i]);
        out[nibble / 2] |= (nibble % 2 == 0) ? static_cast<unsigned char>(d << 4) : d;
    }
    if (odd && alignment != 1 && pad == 1) out[bytes - 1] |= 0x0F;
}

void bcd2str(const unsigned char *bytes, char *text, int count) {
    for (int i = 0; i < count / 2; ++i) {
        text[2 * i] = static_cast<char>(0x30 + (bytes[i] >> 4));
        text[2 * i + 1] = static_cast<char>(0x30 + (bytes[i] & 0x0F));
    }
}

void bcd2str2(const unsigned char *bytes, char *text, int count) {
    static const char hex[] = "0123456789ABCDEF";
    if (!bytes || !text) return;
    for (int i = 0; i < count; ++i) {
        text[2 * i] = hex[bytes[i] >> 4];
        text[2 * i + 1] = hex[bytes[i] & 0x0F];
    }
}

int encodeLength(int value, unsigned char *out, int digits) {
    if (value < 0 || digits < 1 || digits > 9) return -1;
    int limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    if (value >= limit) return -1;
    int bytes = (digits + 1) / 2;
    for (int i = bytes - 1; i >= 0; --i) {
        int lo = value % 10;
        value /= 10;
        int hi = value % 10;
        value /= 10;
        out[i] = static_cast<unsigned char>((hi << 4) | lo);
    }
    return bytes;
}

int encodeLength1(int value, unsigned char *out, int digits) { return encodeLength(value, out, digits); }

int decodeLength(const unsigned char *in, int digits) {
    int bytes = (digits + 1) / 2;
    int v = 0;
    for (int i = 0; i < bytes; ++i) {
        int hi = in[i] >> 4, lo = in[i] & 0x0F;
        if (hi > 9 || lo > 9) return -1;
        v = v * 100 + hi * 10 + lo;
    }
    return v;
}

}  // extern "C"
