// Items of the key-injection messages and records, the DER private-key reader, the 7-byte BCD
// clock and the decoder of a host-made private key. Every reader stays inside the bytes it is
// given.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"

namespace {

// A DER length at der[at] within total bytes: the header bytes it takes (1 to 5) and the length,
// or -1 when it runs past total or takes more than four bytes.
int der_length(const uint8_t *der, int total, int at, uint32_t *len) {
    if (at >= total) return -1;
    uint8_t b = der[at];
    if (b < 0x80) {
        *len = b;
        return 1;
    }
    // In the long form the low seven bits count the length bytes that follow, high byte first: 82
    // 04 A4 gives n = 2, a length of 0x04A4 = 1188 and a return of 3. A count of 0 (80, the
    // indefinite form) is refused.
    int n = b & 0x7F;
    if (n == 0 || n > 4 || at + 1 + n > total) return -1;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | der[at + 1 + i];
    *len = v;
    return 1 + n;
}

}  // namespace

extern "C" {

// Writes tag, two length bytes (low first, so 300 goes out as 2C 01) and value, and returns the
// bytes taken. out must have room for len + 3, and len must fit in 16 bits. With a null value the
// header is still written and the value's bytes in out stay as they are.
int iTlvPack(uint8_t tag, int len, const uint8_t *value, uint8_t *out) {
    out[0] = tag;
    out[1] = static_cast<uint8_t>(len);
    out[2] = static_cast<uint8_t>(len >> 8);
    // memmove because value may already lie inside out.
    if (len > 0 && value) memmove(out + 3, value, static_cast<size_t>(len));
    return len + 3;
}

// Walks the items from the start and returns the value length of the first one with this tag. -2
// means not found, -3 an item running past total, -1 a value larger than capacity. A null out asks
// for length and position without the capacity check.
int iTlvUnPack(int total, const uint8_t *msg, uint8_t tag, int capacity, uint8_t *out, int *position) {
    if (!msg || total < 0) return -2;
    int at = 0;
    while (total - at >= 3) {
        int len = msg[at + 1] | msg[at + 2] << 8;
        if (len > total - at - 3) return -3;
        if (msg[at] == tag) {
            if (out) {
                if (len > capacity) return -1;
                if (len > 0) memcpy(out, msg + at + 3, static_cast<size_t>(len));
            }
            // The offset is that of the tag byte, so the value starts three bytes later.
            if (position) *position = at;
            return len;
        }
        at += 3 + len;
    }
    return -2;
}

// Reads the one item at the front whatever its tag; the caller steps on by the returned length
// plus 3. *tag is already set when -1 reports too small a buffer.
int iTlvUnPackNext(int remaining, const uint8_t *item, uint8_t *tag, int capacity, uint8_t *out, int *position) {
    if (!item || remaining < 3) return -2;
    int len = item[1] | item[2] << 8;
    if (len > remaining - 3) return -2;
    if (tag) *tag = item[0];
    if (out) {
        if (len > capacity) return -1;
        if (len > 0) memcpy(out, item + 3, static_cast<size_t>(len));
    }
    if (position) *position = 0;
    return len;
}

// Returns the length of the INTEGER number index (from 0) in the outer SEQUENCE, without its sign
// byte; *position is where the remaining value starts in der.
int iDERPvkUnPack(int total, const uint8_t *der, int index, int capacity, uint8_t *out, int *position) {
    if (!der || total < 1 || der[0] != 0x30 || index < 0 || index > 8) return -1;
    uint32_t seq_len = 0;
    int hl = der_length(der, total, 1, &seq_len);
    if (hl < 0 || seq_len > static_cast<uint32_t>(total - 1 - hl)) return -2;
    // Bytes after the SEQUENCE are allowed, which lets cipher padding follow the key.
    const int end = 1 + hl + static_cast<int>(seq_len);
    int at = 1 + hl;
    for (int i = 0; i < 10; ++i) {
        if (at >= end) return -5;
        if (der[at] != 0x02) return -3;
        uint32_t elen = 0;
        int eh = der_length(der, end, at + 1, &elen);
        if (eh < 0 || elen > static_cast<uint32_t>(end - at - 1 - eh)) return -5;
        int value = at + 1 + eh, vlen = static_cast<int>(elen);
        if (i == index) {
            // DER puts a zero before a positive number whose top bit is set, so a 2048-bit modulus
            // stored in 257 bytes comes back as 256. A value of just 00 comes back with length 0.
            if (vlen > 0 && der[value] == 0x00) {
                ++value;
                --vlen;
            }
            if (out && vlen != 0) {
                if (vlen > capacity) return -4;
                memcpy(out, der + value, static_cast<size_t>(vlen));
            }
            if (position) *position = value;
            return vlen;
        }
        at = value + vlen;
    }
    return -6;
}

void s_GetTimeBcd7(uint8_t *out) {
    uint8_t t[8];
    vGetSysTimeBcd(t);
    // Skips the first clock byte, the century as now_text reads it, so out starts with the
    // two-digit year.
    memcpy(out, t + 1, 7);
}

int iRkiMemCmpConst(const uint8_t *a, const uint8_t *b, int len) {
    uint8_t diff = 0;
    // Goes through all bytes without stopping at a mismatch, so the time taken does not tell where
    // the two differ.
    for (int i = 0; i < len; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff != 0;
}

// Checks the digest, deciphers the key under tk and writes it as a 4-byte big-endian bit count,
// modulus and private exponent, both of the modulus's length. out needs up to 516 bytes (2048
// bits) and is untouched on error.
int s_PedRkiDecodePvk(uint8_t pvk_tag, int len, const uint8_t *msg, const uint8_t *tk, int tk_len, uint8_t *out) {
    if (!msg || len <= 0 || !tk || (tk_len != 16 && tk_len != 24) || !out) return ERR_PED_BAD_ARG;
    uint8_t enc_alg = 0, code_alg = 0, digest_enc[32], digest[32], mine[32];
    int r = iTlvUnPack(len, msg, PEDRKI_TAG_ENC_ALG, 1, &enc_alg, nullptr);
    if (r != 1) {
        PedLog("ERR: s_PedRkiDecodePvk[iTlvUnPack(PEDRKI_TAG_ENC_ALG)] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    r = iTlvUnPack(len, msg, PEDRKI_TAG_CODE_ALG, 1, &code_alg, nullptr);
    if (r != 1) {
        PedLog("ERR: s_PedRkiDecodePvk[iTlvUnPack(PEDRKI_TAG_CODE_ALG)] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    int pos = 0;
    int vlen = iTlvUnPack(len, msg, pvk_tag, 0, nullptr, &pos);
    if (vlen <= 0 || vlen > 1300) {
        PedLog("ERR: s_PedRkiDecodePvk[iTlvUnPack(ucPvkTag)] iRet=%d", vlen);
        return ERR_RKI_TLV_MISSING;
    }
    const uint8_t *value = msg + pos + 3;
    r = iTlvUnPack(len, msg, PEDRKI_TAG_SHA256, sizeof digest_enc, digest_enc, nullptr);
    if (r != 32) {
        PedLog("ERR: s_PedRkiDecodePvk[iTlvUnPack(PEDRKI_TAG_SHA256)] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    static const uint8_t zero_iv[8] = {0};
    if (iCBC(zero_iv, digest_enc, digest, 32, tk, tk_len, PED_MODE_DES_DEC) != 0) return ERR_PED_BAD_ARG;
    // The digest covers the value as sent, still enciphered, so it is compared before anything is
    // deciphered.
    OsSHA(256, value, vlen, mine);
    if (iRkiMemCmpConst(digest, mine, 32) != 0) {
        PedLog("ERR: s_PedRkiDecodePvk check hash failed");
        return ERR_RKI_DIGEST;
    }
    if (vlen % 8 != 0) {
        PedLog("ERR: s_PedRkiDecodePvk invalid length %d", vlen);
        return ERR_PED_BAD_ARG;
    }
    uint8_t plain[1304];
    if (enc_alg == 0) {
        r = iECB(value, plain, vlen, tk, tk_len, PED_MODE_DES_DEC);
    } else if (enc_alg == 1) {
        r = iCBC(zero_iv, value, plain, vlen, tk, tk_len, PED_MODE_DES_DEC);
    } else {
        PedLog("ERR: s_PedRkiDecodePvk invalid ucEncAlg");
        return ERR_PED_BAD_ARG;
    }
    if (r != 0) {
        PedMemset(plain, 0, sizeof plain);
        return ERR_PED_BAD_ARG;
    }
    int result;
    if (code_alg == 1) {
        uint32_t bits = vlen >= 4 ? GetU32BE(plain) : 0;
        int n = static_cast<int>(bits / 8);
        // 2048 bits give n = 256 and need 516 bytes; whatever follows them in the deciphered
        // blocks is ignored.
        if (vlen < 4 || bits == 0 || bits % 8 != 0 || bits > 2048 || 2 * n + 4 > vlen) {
            PedLog("ERR: s_PedRkiDecodePvk invalid key length");
            result = ERR_PED_BAD_ARG;
        } else {
            memcpy(out, plain, static_cast<size_t>(2 * n + 4));
            result = 2 * n + 4;
        }
    } else if (code_alg == 0) {
        // The private exponent's value sits right-aligned in n bytes: a DER INTEGER shorter than the
        // modulus is a valid key.
        uint8_t n_buf[256], d_buf[256];
        int n = iDERPvkUnPack(vlen, plain, DER_PVK_MODULUS, sizeof n_buf, n_buf, nullptr);
        int d = n > 0 ? iDERPvkUnPack(vlen, plain, DER_PVK_PVK_EXP, sizeof d_buf, d_buf, nullptr) : 0;
        if (n <= 0) {
            PedLog("ERR: s_PedRkiDecodePvk[iDERPvkUnPack(DER_PVK_MODULUS)] iRet=%d", n);
            result = ERR_RKI_TLV_MISSING;
        } else if (d < 0 || d > n) {
            PedLog("ERR: s_PedRkiDecodePvk[iDERPvkUnPack(DER_PVK_PVK_EXP)] iRet=%d", d);
            result = ERR_RKI_TLV_MISSING;
        } else {
            PutU32BE(static_cast<uint32_t>(n * 8), out);
            memcpy(out + 4, n_buf, static_cast<size_t>(n));
            // With n = 256 and d = 255, one zero goes to out + 260 and the exponent starts at out
            // + 261. The check d > n above keeps this count from going negative.
            memset(out + 4 + n, 0, static_cast<size_t>(n - d));
            if (d > 0) memcpy(out + 4 + n + (n - d), d_buf, static_cast<size_t>(d));
            result = 2 * n + 4;
        }
        PedMemset(n_buf, 0, sizeof n_buf);
        PedMemset(d_buf, 0, sizeof d_buf);
    } else {
        PedLog("ERR: s_PedRkiDecodePvk invalid ucCodeAlg");
        result = ERR_PED_BAD_ARG;
    }
    // Reached by failures of the key's format as well as by success, so the deciphered key does
    // not stay on the stack.
    PedMemset(plain, 0, sizeof plain);
    return result;
}

}  // extern "C"
