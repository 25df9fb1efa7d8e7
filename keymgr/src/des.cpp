// Single and triple DES block-mode wrappers over OpenSSL's DES primitives, and PubDes over the OS
// library's one-block DES.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <string.h>

#include "keymgr/applib.h"
#include "kms_export.h"
#include "korva.h"

namespace {

// Key schedules of up to three 8-byte key parts, wiped when they go.
struct Schedules {
    // All three are filled every time; single DES passes the same key part three times and uses
    // only the first.
    DES_key_schedule ks[3];
    // Reads 8 bytes through each pointer, so callers must have rejected a null key beforehand.
    Schedules(const unsigned char *k1, const unsigned char *k2, const unsigned char *k3) {
        const unsigned char *parts[3] = {k1, k2, k3};
        for (int i = 0; i < 3; ++i) {
            DES_cblock b;
            memcpy(b, parts[i], 8);
            DES_set_key_unchecked(&b, &ks[i]);  // parity is not checked
            // The local copy holds raw key bytes, so it is wiped as soon as its schedule is built.
            OPENSSL_cleanse(b, sizeof b);
        }
    }
    ~Schedules() { OPENSSL_cleanse(ks, sizeof ks); }
};

// Nothing here pads, so the length must be a multiple of 8; a length of 0 passes and produces no
// output.
bool bad_args(unsigned char *out, const unsigned char *in, int len, const unsigned char *key) {
    return !out || !in || !key || len < 0 || len % 8 != 0;
}

}  // namespace

// Mode 0 encrypts and mode 1 decrypts, with an 8-byte key and an 8-byte iv.
KMS_EXPORT int DesCbcCrypt(unsigned char *out, const unsigned char *in, int len,
                           const unsigned char *key, const unsigned char *iv, int mode) {
    if (bad_args(out, in, len, key) || !iv || (mode != 0 && mode != 1)) return KMS_DES_ERR_PARAM;
    Schedules s(key, key, key);
    DES_cblock chain;
    // OpenSSL updates the chaining block as it runs, so it works on a copy and the caller's iv
    // keeps its value. A message split over several calls therefore needs the last ciphertext
    // block passed as the next iv.
    memcpy(chain, iv, 8);
    DES_ncbc_encrypt(in, out, len, &s.ks[0], &chain, mode == 0 ? DES_ENCRYPT : DES_DECRYPT);
    return 0;
}

// Mode 2 encrypts and mode 3 decrypts; blocks are independent, so equal input blocks give equal
// output blocks.
KMS_EXPORT int DesEcbCrypt(unsigned char *out, const unsigned char *in, int len,
                           const unsigned char *key, int mode) {
    if (bad_args(out, in, len, key) || (mode != 2 && mode != 3)) return KMS_DES_ERR_PARAM;
    Schedules s(key, key, key);
    for (int off = 0; off < len; off += 8) {
        DES_cblock b;
        memcpy(b, in + off, 8);
        DES_ecb_encrypt(&b, reinterpret_cast<DES_cblock *>(out + off), &s.ks[0],
                        mode == 2 ? DES_ENCRYPT : DES_DECRYPT);
    }
    return 0;
}

// Modes 8 and 9 read a 16-byte key, modes 16 and 17 a 24-byte key; the lower mode of each pair
// encrypts. The key's length is not passed, so the mode must match the buffer.
KMS_EXPORT int TdesCbcCrypt(unsigned char *out, const unsigned char *in, int len,
                            const unsigned char *key, const unsigned char *iv, int mode) {
    if (bad_args(out, in, len, key) || !iv) return KMS_DES_ERR_PARAM;
    if (mode != 8 && mode != 9 && mode != 16 && mode != 17) return KMS_DES_ERR_PARAM;
    // Double-length keys are K1 K2 K1.
    Schedules s(key, key + 8, mode < 16 ? key : key + 16);
    DES_cblock chain;
    memcpy(chain, iv, 8);
    int enc = (mode == 8 || mode == 16) ? DES_ENCRYPT : DES_DECRYPT;
    DES_ede3_cbc_encrypt(in, out, len, &s.ks[0], &s.ks[1], &s.ks[2], &chain, enc);
    return 0;
}

KMS_EXPORT int TdesEcbCrypt(unsigned char *out, const unsigned char *in, int len,
                            const unsigned char *key, int mode) {
    if (bad_args(out, in, len, key)) return KMS_DES_ERR_PARAM;
    if (mode != 10 && mode != 11 && mode != 18 && mode != 19) return KMS_DES_ERR_PARAM;
    // Modes 10 and 11 lie below 16 and reuse the first key part as the third; modes 18 and 19 read
    // a separate third part, so their key must have 24 bytes.
    Schedules s(key, key + 8, mode < 16 ? key : key + 16);
    int enc = (mode == 10 || mode == 18) ? DES_ENCRYPT : DES_DECRYPT;
    for (int off = 0; off < len; off += 8) {
        DES_cblock b;
        memcpy(b, in + off, 8);
        DES_ecb3_encrypt(&b, reinterpret_cast<DES_cblock *>(out + off), &s.ks[0], &s.ks[1],
                         &s.ks[2], enc);
    }
    return 0;
}

KMS_EXPORT int DesOfbCrypt(unsigned char *, const unsigned char *, int, const unsigned char *,
                           const unsigned char *, int) {
    return 0;
}

// Picks the wrapper by mode; in every accepted pair the even number encrypts and the odd one
// decrypts. The iv is used only by the CBC modes 0, 1, 8, 9, 16 and 17, so it may be null for the
// others. An unknown mode has its own error code, distinct from the parameter error of the
// wrappers.
KMS_EXPORT int DesCrypt(unsigned char *out, const unsigned char *in, int len,
                        const unsigned char *key, const unsigned char *iv, int mode) {
    switch (mode) {
        case 0:
        case 1:
            return DesCbcCrypt(out, in, len, key, iv, mode);
        case 2:
        case 3:
            return DesEcbCrypt(out, in, len, key, mode);
        case 8:
        case 9:
        case 16:
        case 17:
            return TdesCbcCrypt(out, in, len, key, iv, mode);
        case 10:
        case 11:
        case 18:
        case 19:
            return TdesEcbCrypt(out, in, len, key, mode);
        default:
            return KMS_DES_ERR_MODE;
    }
}

// Processes exactly one 8-byte block with its own mode numbers: here 0 decrypts and 1 encrypts,
// the reverse of DesCrypt. Modes 0 and 1 read 8 key bytes, 2 and 3 read 16, and 4 and 5 read 24. A
// null pointer or an unknown mode leaves out untouched, with no result to tell the caller.
KMS_EXPORT void PubDes(int mode, const unsigned char *in, const unsigned char *key,
                       unsigned char *out) {
    if (!in || !key || !out) return;
    enum { kDec = 0, kEnc = 1 };
    const unsigned char *k1 = key, *k2 = key + 8, *k3 = key + 16;
    // (key part, direction) steps; the block passes through a scratch copy so in may equal out.
    struct Step {
        const unsigned char *k;
        int dir;
    } steps[3];
    int n = 0;
    switch (mode) {
        case 0: steps[n++] = {k1, kDec}; break;
        case 1: steps[n++] = {k1, kEnc}; break;
        // Decrypt, encrypt, decrypt undoes mode 3, which runs the opposite directions over the
        // same parts K1, K2, K1.
        case 2: steps[0] = {k1, kDec}; steps[1] = {k2, kEnc}; steps[2] = {k1, kDec}; n = 3; break;
        case 3: steps[0] = {k1, kEnc}; steps[1] = {k2, kDec}; steps[2] = {k1, kEnc}; n = 3; break;
        // Undoing mode 5 also needs the parts in reverse order, K3, K2, K1, because the last
        // encryption step must be removed first.
        case 4: steps[0] = {k3, kDec}; steps[1] = {k2, kEnc}; steps[2] = {k1, kDec}; n = 3; break;
        case 5: steps[0] = {k1, kEnc}; steps[1] = {k2, kDec}; steps[2] = {k3, kEnc}; n = 3; break;
        default:
            DispAssert("../src/applib", 557);
            return;
    }
    unsigned char a[8], b[8];
    memcpy(a, in, 8);
    for (int i = 0; i < n; ++i) {
        OsDES(a, b, steps[i].k, 8, steps[i].dir);
        // Each step's output becomes the next step's input, so after the loop the result is in a,
        // whether one step ran or three.
        memcpy(a, b, 8);
    }
    memcpy(out, a, 8);
    // Wiped only after the result has been copied out; b still holds the last step's output, which
    // in the decrypting modes is plaintext.
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(b, sizeof b);
}
