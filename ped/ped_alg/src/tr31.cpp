// Key blocks of ANSI X9.143: the CMAC counter-mode key derivation and the block decoder.
#include "ped_alg/ped_tr31.h"

#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"

namespace {

// Decodes version B (DES) and version D (AES) key blocks into a header structure and a clear key.
// Parsing runs front to back: fixed 16-character header, optional blocks, then hex body holding
// the encrypted key data followed by the MAC. s_DeriveKey turns the protection key into one key
// for decryption and another for the MAC, which is computed over the header characters and the
// decrypted data. Key and key length are written only after that MAC matches, while the header is
// filled during parsing and counts only when the result is 0.
constexpr int kBadArg = -1003;
constexpr int kKeyLen = -3814;
// Kept apart from kBadArg so a caller can tell a MAC mismatch from a block that does not parse.
constexpr int kMacFail = -3824;

// Longest block the decoder takes (characters); far above any key block in use.
constexpr int kMaxBlock = 9999;

// Takes both letter cases, so a caller that must refuse lower case has to check for it separately,
// as unhex does with upper set.
int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// n hexadecimal characters as a number; -1 when one is not hex.
long hexnum(const unsigned char *p, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexval(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Refuses signs and blanks as well as letters, so "0112" gives 112 but " 112" gives -1.
long decnum(const unsigned char *p, int n) {
    long v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// 2n hex characters to n bytes; false on a non-hex character, and with upper on a lower-case one
// (the key data and MAC of a block are upper-case hex only).
bool unhex(const unsigned char *p, int n, unsigned char *out, bool upper = false) {
    for (int i = 0; i < n; ++i) {
        if (upper && ((p[2 * i] >= 'a' && p[2 * i] <= 'f') || (p[2 * i + 1] >= 'a' && p[2 * i + 1] <= 'f'))) return false;
        int h = hexval(p[2 * i]), l = hexval(p[2 * i + 1]);
        if (h < 0 || l < 0) return false;
        out[i] = static_cast<unsigned char>(h << 4 | l);
    }
    return true;
}

// Collects the differences of all n bytes before testing them, so the running time does not show
// where the first mismatch lies.
bool same_ct(const unsigned char *a, const unsigned char *b, int n) {
    unsigned char d = 0;
    for (int i = 0; i < n; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

void say(PedTr31LogFn log, const char *fmt, int a, int b) {
    if (log) log(fmt, a, b);
}

// Holds the clear key data and both derived keys. The destructor wipes them on every return path
// once the object exists. The two large arrays take half of kMaxBlock because two hex characters
// make one byte.
struct Work {
    unsigned char body[kMaxBlock / 2 + 1];
    unsigned char plain[kMaxBlock / 2 + 1];
    unsigned char kenc[32];
    unsigned char kmac[32];
    unsigned char mac[16];
    ~Work() { PedWipe(this, sizeof *this); }
};

}  // namespace

// Fills out with 16, 24, 16, 24 or 32 bytes for variants 0 to 4, the same length the protection
// key kbpk must have. Usage 0 gives the encryption key and 1 the MAC key. On a CMAC failure out is
// wiped, so no partial key remains.
extern "C" int s_DeriveKey(const unsigned char *kbpk, int usage, int variant, unsigned char *out) {
    if (!kbpk || !out || usage < 0 || usage > 1 || variant < 0 || variant > 4) return kBadArg;
    static const int kLen[5] = {16, 24, 16, 24, 32};
    const int len = kLen[variant];
    const bool aes = variant >= 2;
    const int step = aes ? 16 : 8;
    const int bits = len * 8;
    // Input of one CMAC call: counter, usage, variant and key length in bits, the two-byte fields
    // high byte first. For variant 4 the length is 256 bits, stored as 01 00.
    unsigned char data[8] = {0,
                             0,
                             static_cast<unsigned char>(usage),
                             0,
                             0,
                             static_cast<unsigned char>(variant),
                             static_cast<unsigned char>(bits >> 8),
                             static_cast<unsigned char>(bits)};
    unsigned char block[16];
    int r = 0;
    // One CMAC result per step, with the counter starting at 1. A 24-byte AES key takes two calls:
    // 16 bytes from the first and only 8 from the second, which the memcpy length cuts off.
    for (int done = 0, counter = 1; done < len && r == 0; done += step, ++counter) {
        data[0] = static_cast<unsigned char>(counter);
        r = iCMAC(data, 8, kbpk, len, aes ? PED_MODE_AES_DEC : PED_MODE_DES_DEC, block);
        if (r == 0) memcpy(out + done, block, static_cast<size_t>(len - done < step ? len - done : step));
    }
    PedWipe(block, sizeof block);
    if (r != 0) PedWipe(out, static_cast<size_t>(len));
    return r;
}

// With strict set, version B must name algorithm T and a version D header must fill whole 16-byte
// units; otherwise the rules are looser. key needs room for PED_TR31_MAX_KEY bytes, and log may be
// null.
extern "C" int PedTr31Decode(int blockLen, const unsigned char *blk, int kbpkLen, const unsigned char *kbpk,
                             int strict, PedTr31Header *hdr, unsigned char *keyLen, unsigned char *key,
                             PedTr31LogFn log) {
    if (!blk || !kbpk || !hdr || !keyLen || !key) return kBadArg;
    if (kbpkLen != 16 && kbpkLen != 24 && kbpkLen != 32) return kKeyLen;
    memset(hdr, 0, sizeof *hdr);
    if (blockLen < 1 || (blk[0] != 'B' && blk[0] != 'D')) {
        say(log, "ERR: s_DecodeTR31Key ucBlockVer = %d", blockLen < 1 ? -1 : blk[0], 0);
        return kBadArg;
    }
    const bool verB = blk[0] == 'B';
    // Requiring 16 characters first makes the fixed header readable for the field accesses below.
    // Input beyond the declared length is ignored.
    long declared = blockLen >= 16 ? decnum(blk + 1, 4) : -1;
    if (declared < 16 || declared > blockLen || declared > kMaxBlock) {
        say(log, "ERR: s_DecodeTR31Key iKeyBlkLen = %d", static_cast<int>(declared), 0);
        return kBadArg;
    }
    const int len = static_cast<int>(declared);
    const unsigned char alg = blk[7];
    if ((alg != 'T' && alg != 'A' && !verB) || (strict && verB && alg != 'T')) {
        if (log) log("ERR: s_DecodeTR31Key ucBlockVer=%d, ucKeyAlg = %d", blk[0], alg);
        return kBadArg;
    }
    // Two characters packed high byte first: 'P' and '0' become 0x5030.
    hdr->usKeyUsage = static_cast<uint16_t>(blk[5] << 8 | blk[6]);
    hdr->ucKeyAlg = alg;
    hdr->ucModeOfUse = blk[8];
    hdr->usKeyVersion = static_cast<uint16_t>(blk[9] << 8 | blk[10]);
    hdr->ucExportability = blk[11];
    long count = decnum(blk + 12, 2);
    if (count < 0) return kBadArg;

    // Optional blocks, only inside the declared length.
    int pos = 16;
    // Running out of characters before the stated count also ends the loop; the body is then empty
    // and the encLen check rejects the block.
    for (long seen = 0; seen < count && pos < len; ++seen) {
        if (pos + 4 > len) return kBadArg;
        const unsigned char *ob = blk + pos;
        // The length covers the two ID characters and the length field itself, so "18" means 24
        // characters with 20 of data.
        long obLen = hexnum(ob + 2, 2);
        if (obLen < 0) return kBadArg;
        if (obLen == 0) {
            // Extended length: "00", a count, then the length in hex. The count is read both ways
            // hosts write it: in bytes (01: 2 digits, 02: 4 digits; the form written here) or in
            // digits (04: 4 digits).
            long n = pos + 6 <= len ? hexnum(ob + 4, 2) : -1;
            if (n != 1 && n != 2 && n != 4) {
                say(log, "ERR: s_DecodeTR31Key extend optional Block Len = %d, i = %d", static_cast<int>(n),
                    static_cast<int>(seen));
                return kBadArg;
            }
            const int digits = n == 1 ? 2 : 4;
            if (pos + 6 + digits > len) return kBadArg;
            obLen = hexnum(ob + 6, digits);
            // The length must cover its own prefix: at least 8 characters with two digits, 10 with
            // four.
            if (obLen < 6 + digits) {
                say(log, "ERR: s_DecodeTR31Key usTmp = %d, ucTmp = %d", static_cast<int>(obLen), static_cast<int>(n));
                return kBadArg;
            }
        } else if (obLen < 4) {
            say(log, "ERR: s_DecodeTR31Key usTmp 2 = %d, ucTmp = %d", static_cast<int>(obLen), 0);
            return kBadArg;
        }
        if (pos + obLen > len) return kBadArg;
        const int dataLen = static_cast<int>(obLen) - 4;
        if (ob[0] == 'K' && ob[1] == 'S') {
            // 20 hex digits make a 10-byte KSN and 24 make a 12-byte one; strict mode takes either
            // length for version D.
            bool ok = strict ? (obLen == 24 || (!verB && obLen == 28)) : dataLen == (verB ? 20 : 24);
            if (!ok) {
                say(log, "ERR: s_DecodeTR31Key Optional Block KSN Len = %d, i = %d", static_cast<int>(obLen),
                    static_cast<int>(seen));
                return kBadArg;
            }
            if (!unhex(ob + 4, dataLen / 2, hdr->aucKsn)) return kBadArg;
            hdr->ucKsnLen = static_cast<uint8_t>(dataLen / 2);
        } else if (ob[0] == 'I' && ob[1] == 'K' && !(strict && verB)) {
            if (obLen != 20) {
                say(log, "ERR: s_DecodeTR31Key Optional Block INIT Len = %d, i = %d", static_cast<int>(obLen),
                    static_cast<int>(seen));
                return kBadArg;
            }
            // Clears what an earlier KS block may have left, since only 8 of the 12 reported bytes
            // are filled here and the last four must be zero.
            memset(hdr->aucKsn, 0, sizeof hdr->aucKsn);
            if (!unhex(ob + 4, 8, hdr->aucKsn)) return kBadArg;
            hdr->ucKsnLen = 12;
        }
        // Blocks with other IDs are stepped over by length alone. The minimum length checked above
        // guarantees progress.
        pos += static_cast<int>(obLen);
    }
    const int headerLen = pos;
    const int unit = strict && !verB ? 16 : 8;
    if (headerLen % unit != 0) {
        say(log, "ERR: s_DecodeTR31Key iKeyHeaderLen = %d, iKeyBlkLen = %d", headerLen, len);
        return kBadArg;
    }
    const int macLen = verB ? 8 : 16;
    const int bodyChars = len - headerLen;
    Work w;
    if (bodyChars % 2 != 0 || !unhex(blk + headerLen, bodyChars / 2, w.body, true)) return kBadArg;
    // A version B block of 80 characters with a 16-character header has a 32-byte body: 24 bytes
    // encrypted and 8 of MAC. macLen equals the cipher block size, so it also serves for the
    // alignment check.
    const int encLen = bodyChars / 2 - macLen;
    if (encLen <= 0 || encLen % macLen != 0) {
        say(log, "ERR: s_DecodeTR31Key iKeyBlkbodyLen = %d, ucBlkLen = %d", encLen, macLen);
        return kBadArg;
    }
    int variant;
    if (verB) {
        if (kbpkLen == 32) {
            say(log, "ERR: s_DecodeTR31Key ucBlockVer = 0x%x, ucKekLen = %d", blk[0], kbpkLen);
            return kBadArg;
        }
        variant = kbpkLen == 16 ? 0 : 1;
    } else {
        variant = kbpkLen == 16 ? 2 : kbpkLen == 24 ? 3 : 4;
    }
    int r = s_DeriveKey(kbpk, 0, variant, w.kenc);
    if (r != 0) {
        say(log, "ERR: s_DecodeTR31Key [s_DeriveKey] iRet = %d", r, 0);
        return kBadArg;
    }
    const unsigned char *mac = w.body + encLen;
    const unsigned char mode = verB ? PED_MODE_DES_DEC : PED_MODE_AES_DEC;
    // The received MAC doubles as the initial vector of the CBC decryption, so it must be located
    // before the data can be decrypted.
    r = iCBC(mac, w.body, w.plain, encLen, w.kenc, kbpkLen, mode);
    if (r != 0) return kBadArg;
    r = s_DeriveKey(kbpk, 1, variant, w.kmac);
    if (r != 0) {
        say(log, "ERR: s_DecodeTR31Key [s_DeriveKey] 2 iRet = %d", r, 0);
        return kBadArg;
    }
    // MAC input: the header characters, then the clear key data.
    const int macIn = headerLen + encLen;
    if (macIn > PED_CMAC_MAX_LEN) return kBadArg;
    auto *m = static_cast<unsigned char *>(PedMalloc(static_cast<size_t>(macIn), 0));
    if (!m) return -3820;
    memcpy(m, blk, static_cast<size_t>(headerLen));
    memcpy(m + headerLen, w.plain, static_cast<size_t>(encLen));
    r = iCMAC(m, macIn, w.kmac, kbpkLen, mode, w.mac);
    PedFree(m, static_cast<size_t>(macIn));
    if (r != 0) {
        say(log, "ERR: s_DecodeTR31Key [iCMAC] 2 iRet = %d", r, 0);
        return r;
    }
    if (!same_ct(w.mac, mac, macLen)) {
        if (log) log("ERR: s_DecodeTR31Key mac check failed");
        return kMacFail;
    }
    // The clear data starts with the key length in bits: 00 80 is 128 bits, or 16 bytes, and 2 +
    // 16 must fit in encLen. What follows the key is padding and is not copied.
    const int bits = w.plain[0] << 8 | w.plain[1];
    const int klen = bits / 8;
    if (bits % 8 != 0 || klen <= 0 || klen > PED_TR31_MAX_KEY || 2 + klen > encLen) return kBadArg;
    *keyLen = static_cast<unsigned char>(klen);
    memcpy(key, w.plain + 2, static_cast<size_t>(klen));
    return 0;
}

// Strict decoding without logging. The argument order differs from PedTr31Decode: hdr comes last
// here.
extern "C" int DecodeTR31Key(int blockLen, const unsigned char *block, unsigned char kbpkLen,
                             const unsigned char *kbpk, unsigned char *keyLen, unsigned char *key,
                             PedTr31Header *hdr) {
    if (!block || !kbpk || !keyLen || !key || !hdr) return kBadArg;
    return PedTr31Decode(blockLen, block, kbpkLen, kbpk, 1, hdr, keyLen, key, nullptr);
}

// Returns 0 when all len characters are ASCII letters, digits or underscores, and -1 otherwise. A
// length of 0 passes even with a null text, and a NUL inside the length is refused.
extern "C" int iCheckNameChars(const char *text, int len) {
    if (len < 0 || (len > 0 && !text)) return -1;
    for (int i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return -1;
    }
    return 0;
}
