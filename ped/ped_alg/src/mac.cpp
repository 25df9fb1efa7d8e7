// Key check values, the key-hierarchy rule and the MAC algorithms.
#include <string.h>

#include "engines.h"
#include "platform.h"
#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_util.h"

namespace {

// Computes and checks MACs and key check values under DES, TDES or AES keys. iGetMac picks the
// algorithm from mac_mode, and iVerifyMac recomputes through it and compares. kcv_value does the
// same job for check values and itself calls iGetMac for one of its modes, with iVerifyKcv and
// iCalcKcv as its two entry points. The exported functions open a KeyCacheScope before they touch
// the key and also call one another, so these scopes have to nest.
const unsigned char kPattern[16] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56,
                                    0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56};

// Block encryption under the full key: AES or DES/TDES by the flag.
void encrypt_full(const unsigned char *key, int key_len, bool aes, const unsigned char *in,
                  unsigned char *out) {
    if (aes) {
        s_AesBlockCached(in, out, key, key_len, 1);
    } else {
        OsDES(in, out, key, key_len, 1);
    }
}

// Modes 2 and 4: single-DES CBC under K1 over all but the last block, the last through the full
// key. explicit_steps writes the last step as three single-DES steps.
void retail_mac(const unsigned char *key, int key_len, const unsigned char *msg, int len,
                bool explicit_steps, unsigned char *mac) {
    unsigned char c[8] = {0};
    // A 13-byte message gives (13 + 7) / 8 = 2 blocks with rest = 5. The three missing bytes count
    // as zeros because c is simply not changed there, and an empty message is treated as one zero
    // block.
    int blocks = len <= 0 ? 1 : (len + 7) / 8;
    ped::TdesKey k1;
    ped::tdes_resolve(&k1, key, 8, ped::kTdesEncrypt);
    for (int b = 0; b < blocks - 1; ++b) {
        for (int i = 0; i < 8; ++i) c[i] ^= msg[8 * b + i];
        ped::tdes_encrypt(&k1, c, c);
    }
    int rest = len - 8 * (blocks - 1);
    for (int i = 0; i < rest; ++i) c[i] ^= msg[8 * (blocks - 1) + i];
    if (!explicit_steps) {
        OsDES(c, c, key, key_len, 1);
    } else {
        // A 16-byte key reuses K1 as K3. With an 8-byte key all three are K1, so the first two
        // steps cancel and one encryption remains.
        const unsigned char *K2 = key_len >= 16 ? key + 8 : key;
        const unsigned char *K3 = key_len == 24 ? key + 16 : key;
        OsDES(c, c, key, 8, 1);
        OsDES(c, c, K2, 8, 0);
        OsDES(c, c, K3, 8, 1);
    }
    memcpy(mac, c, 8);
    explicit_bzero(c, sizeof c);
}

}  // namespace

extern "C" int iGetMac(const unsigned char *key, int key_len, const unsigned char *msg, int msg_len,
                       int mac_mode, int aes, unsigned char *mac) {
    ped::KeyCacheScope key_scope;
    const int n = aes ? 16 : 8;
    unsigned char c[16] = {0};
    switch (mac_mode) {
        case 0:
        case 1: {
            int off = 0;
            for (; off < msg_len; off += n) {
                int m = msg_len - off < n ? msg_len - off : n;
                for (int i = 0; i < m; ++i) c[i] ^= msg[off + i];
                // Mode 0 encrypts after each block, which is CBC-MAC with a zero IV; mode 1 only
                // folds the blocks together here and encrypts the result once after the loop. A
                // short last block is zero-padded in both.
                if (mac_mode == 0) encrypt_full(key, key_len, aes, c, c);
            }
            if (mac_mode == 1) encrypt_full(key, key_len, aes, c, c);
            // The whole block is written, so mac needs 8 bytes for DES and 16 for AES; mode 5
            // below needs 32.
            memcpy(mac, c, n);
            explicit_bzero(c, sizeof c);
            return 0;
        }
        case 2:
        case 4:
            if (aes) return -1003;
            retail_mac(key, key_len, msg, msg_len, mac_mode == 4, mac);
            return 0;
        case 3:
            // iCMAC reads the mode byte only as a choice of cipher and accepts the DEC values for
            // it; the blocks are still encrypted.
            return iCMAC(msg, msg_len, key, key_len, aes ? PED_MODE_AES_DEC : PED_MODE_DES_DEC, mac);
        case 5:
            PedHmacSha256(key, static_cast<size_t>(key_len), msg, static_cast<size_t>(msg_len), mac);
            return 0;
        default:
            return -1003;
    }
}

extern "C" int iVerifyMac(const unsigned char *key, int key_len, const unsigned char *msg, int msg_len,
                          int mac_mode, int aes, const unsigned char *mac) {
    ped::KeyCacheScope key_scope;
    // Sized for the longest result, the 32 bytes of HMAC-SHA-256.
    unsigned char calc[32];
    int rc = iGetMac(key, key_len, msg, msg_len, mac_mode, aes, calc);
    if (rc) return rc;
    // The comparison covers the first 8 bytes whatever the mode, so the caller's mac must hold at
    // least 8.
    rc = memcmp(calc, mac, 8) == 0 ? 0 : PED_ERR_MAC_MISMATCH;
    explicit_bzero(calc, sizeof calc);
    return rc;
}

namespace {

// The value a KCV mode produces; its length in *n. 0 or an error.
int kcv_value(int key_len, const unsigned char *key, int mode, const unsigned char *kcv_data, int aes,
              unsigned char *out, int *n) {
    const int blk = aes ? 16 : 8;
    unsigned char zero[16] = {0};
    switch (mode) {
        case 1:
            *n = 3;
            // The comma expression turns the DES branch into a 0 result. A full block lands in out
            // although only the first 3 bytes count.
            return aes ? iECB(zero, out, 16, key, key_len, PED_MODE_AES_ENC)
                       : (OsDES(zero, out, key, key_len, 1), 0);
        case 2:
            *n = 3;
            if (aes) return iECB(kPattern, out, 16, key, key_len, PED_MODE_AES_ENC);
            // Parity is tested before the key is used, and only for DES keys, since AES keys carry
            // no parity bits.
            if (iCheckKeyParity(key_len, key) != 0) return PED_ERR_KCV_PARITY;
            OsDES(kPattern, out, key, key_len, 1);
            return 0;
        case 3: {
            *n = 8;
            if (!kcv_data) return -1003;
            // kcv_data is a length byte, that many message bytes, then a MAC mode byte. With
            // length 3 the message is at indexes 1 to 3 and the mode at index 4. A length byte is
            // at most 255, so msg always has room.
            int len = kcv_data[0];
            unsigned char msg[256];
            memcpy(msg, kcv_data + 1, len);
            return iGetMac(key, key_len, msg, len, kcv_data[len + 1], aes, out);
        }
        case 4:
            *n = 5;
            return iCMAC(zero, blk, key, key_len, aes ? PED_MODE_AES_DEC : PED_MODE_DES_DEC, out);
        default:
            *n = 0;
            return 0;
    }
}

}  // namespace

extern "C" int iVerifyKcv(int key_len, const unsigned char *key, int kcv_mode,
                          const unsigned char *kcv_data, const unsigned char *expected_kcv, int aes) {
    ped::KeyCacheScope key_scope;
    if (!expected_kcv) return 0;
    if (kcv_mode < 1 || kcv_mode > 4) return 0;
    unsigned char v[32];
    int n = 0;
    int rc = kcv_value(key_len, key, kcv_mode, kcv_data, aes, v, &n);
    if (rc == 0 && memcmp(v, expected_kcv, n) != 0) rc = PED_ERR_KCV;
    explicit_bzero(v, sizeof v);
    return rc;
}

extern "C" int iCalcKcv(int key_len, const unsigned char *key, int kcv_mode, const unsigned char *kcv_data,
                        unsigned char *kcv_out) {
    ped::KeyCacheScope key_scope;
    if (kcv_mode < 1 || kcv_mode > 3) return -1003;
    unsigned char v[32];
    int n = 0;
    int rc = kcv_value(key_len, key, kcv_mode, kcv_data, 0, v, &n);
    // kcv_out receives 3 bytes for modes 1 and 2 and 8 bytes for mode 3, and stays unchanged on an
    // error.
    if (rc == 0) memcpy(kcv_out, v, n);
    explicit_bzero(v, sizeof v);
    return rc;
}

extern "C" int s_Gen9797a1p3Mac(int key_len, const unsigned char *key, int msg_len,
                                const unsigned char *msg, unsigned char *mac) {
    ped::KeyCacheScope key_scope;
    unsigned char c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // The message length in bits forms a block of its own ahead of the data. For 10 bytes the
    // block ends in 0x50 (80 bits), then one full block and one of 2 bytes padded with zeros
    // follow. An empty message yields just the encrypted length block.
    PutU32BE(static_cast<uint32_t>(msg_len) * 8u, c + 4);
    iTdes(c, c, 8, key, key_len, 1);
    for (int off = 0; off < msg_len; off += 8) {
        int m = msg_len - off < 8 ? msg_len - off : 8;
        for (int i = 0; i < m; ++i) c[i] ^= msg[off + i];
        iTdes(c, c, 8, key, key_len, 1);
    }
    memcpy(mac, c, 8);
    explicit_bzero(c, sizeof c);
    return 0;
}
