// Commands 76 to 82: AES-GCM under a stored AES data key, and elliptic-curve keys kept in the
// daemon (key pair, key write and read, ECDSA, point multiplication) whose private halves never
// leave it. EC keys live in the SM2 key file as records of type 97.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_der.h"
#include "ped_alg/ped_ec.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

constexpr uint8_t kEccRecType = 0x61;
constexpr int kEccSlots = 20;
// Bytes in a P-521 coordinate, the largest of the three curves, as 521 bits round up to 66. The
// local buffers are sized from it.
constexpr int kMaxC = 66;
constexpr uint32_t kHashMax = 2048;
constexpr int kKeyAt = 10;  // in the record's data: curve, usage, length, 7 zeros, key
constexpr uint8_t kUsageMax = 2;
constexpr uint8_t kPointPrefix = 0x04;

// c is the byte length of one coordinate. A private key takes c bytes, a point or a raw signature
// 2c.
struct Curve {
    int id;
    int c;
};
// Curve types 0 to 2.
bool curve_of(uint8_t type, Curve *out) {
    // The position is the curve type, which is also saved in stored records. Reordering the
    // entries would make existing keys refer to another curve.
    static const Curve kCurves[] = {{PED_EC_BP512R1, 64}, {PED_EC_P521, 66}, {PED_EC_P256, 32}};
    if (type >= sizeof kCurves / sizeof kCurves[0]) return false;
    *out = kCurves[type];
    return true;
}

// Format 1 adds a prefix byte: on P-256 a point is 64 bytes in format 0 and 65 in format 1.
bool point_len_ok(uint32_t len, int c, uint8_t format) {
    return len == static_cast<uint32_t>(2 * c) + (format == 1 ? 1u : 0u);
}

// Wipes itself when it goes.
struct EccRecord {
    PedSm2KeyRecord r;
    EccRecord() { memset(&r, 0, sizeof r); }
    // Covers the early returns of the callers too, so key bytes do not stay on the stack.
    ~EccRecord() { PedWipe(&r, sizeof r); }
    uint8_t &curve() { return r.aucData[0]; }
    uint8_t &usage() { return r.aucData[1]; }
    uint8_t &len() { return r.aucData[2]; }
    uint8_t *key() { return r.aucData + kKeyAt; }
};

// The common checks: index, format, the curve; then (need 0: none) the record with its type,
// curve and key length.
int check_args(uint8_t curveType, uint8_t keyIdx, uint8_t format, Curve *cv) {
    if (keyIdx == 0 || keyIdx > kEccSlots) return ERR_PED_KEY_INDEX;
    if (format > 1) return ERR_PED_BAD_ARG;
    if (!curve_of(curveType, cv)) return ERR_PED_BAD_ARG;
    return 0;
}
// needLen tells the halves apart: signing and point multiplication ask for c bytes, reading and
// verifying for 2c. A private key therefore fails PedReadEccKey with a length error instead of
// being returned.
int read_key(uint8_t curveType, uint8_t keyIdx, int needLen, EccRecord *rec) {
    int r = iReadSm2Key(&rec->r, keyIdx - 1);
    if (r != 0) return r;
    if (rec->r.ucKeyType != kEccRecType || rec->curve() != curveType) return ERR_PED_KEY_TYPE_ERR;
    if (rec->len() != needLen) return ERR_PED_KEY_LENGTH;
    return 0;
}
int write_key(uint8_t curveType, uint8_t usage, uint8_t keyIdx, const uint8_t *key, int len) {
    EccRecord rec;
    rec.r.ucKeyType = kEccRecType;
    rec.curve() = curveType;
    rec.usage() = usage;
    // Fits one byte, as the longest key is a P-521 point of 132 bytes.
    rec.len() = static_cast<uint8_t>(len);
    memcpy(rec.key(), key, static_cast<size_t>(len));
    return iWriteSm2Key(&rec.r, keyIdx - 1);
}

// Stored points carry no prefix, so it is added here on request; out needs 2c + 1 bytes in format
// 1.
void put_point(const uint8_t *xy, int c, uint8_t format, uint8_t *out) {
    if (format == 1) *out++ = kPointPrefix;
    memcpy(out, xy, static_cast<size_t>(2 * c));
}

// One INTEGER of a signature at p (left bytes): its value right-aligned in c bytes at half.
int take_integer(const uint8_t *&p, uint32_t &left, int c, uint8_t *half) {
    // Only the short length form is accepted. It is enough, because the longest value is 66 bytes
    // plus a possible sign byte.
    if (left < 2 || p[0] != 0x02 || p[1] >= 0x80) return ERR_PED_BAD_ARG;
    uint32_t n = p[1];
    if (n == 0 || n > left - 2) return ERR_PED_BAD_ARG;
    const uint8_t *v = p + 2;
    p += 2 + n;
    left -= 2 + n;
    // DER puts a zero before a value whose top bit is set. On P-256 a length of 33 with a leading
    // zero becomes 32 and fits c.
    if (v[0] == 0) {
        ++v;
        --n;
    }
    if (n > static_cast<uint32_t>(c)) return ERR_PED_BAD_ARG;
    memset(half, 0, static_cast<size_t>(c));
    // Short values are padded on the left: 31 bytes on P-256 land at half + 1, behind one zero
    // byte.
    memcpy(half + c - n, v, n);
    return 0;
}

// A value without its leading zero bytes: the first significant byte and its count.
const uint8_t *significant(const uint8_t *v, int c, int *n) {
    int i = 0;
    while (i < c && v[i] == 0) ++i;
    *n = c - i;
    return v + i;
}

}  // namespace

extern "C" {

// Copies nothing: xy points into the caller's buffer, past the prefix in format 1, and lives only
// as long as that buffer.
int EccPointArg(const uint8_t *point, uint32_t len, int c, uint8_t format, const uint8_t **xy) {
    if (!point || format > 1 || c <= 0 || !point_len_ok(len, c, format)) return ERR_PED_BAD_ARG;
    *xy = format == 1 ? point + 1 : point;
    return 0;
}

// Turns a DER SEQUENCE of two INTEGERs into r and s of c bytes each, so rs needs 2c bytes. Lengths
// must match exactly at both levels; trailing bytes are refused.
int EccParseDerSig(const uint8_t *sig, uint32_t len, int c, uint8_t *rs) {
    if (!sig || !rs || c <= 0 || c > kMaxC || len < 2 || sig[0] != 0x30) return ERR_PED_BAD_ARG;
    uint32_t hdr = 2, body = sig[1];
    if (body == 0x81) {
        // The form 0x81 is for bodies of 128 bytes or more, as DER wants the shortest length.
        // P-521 can need it, with up to 136 bytes, while P-256 stays at 70 or fewer.
        if (len < 3 || sig[2] < 0x80) return ERR_PED_BAD_ARG;
        hdr = 3;
        body = sig[2];
    } else if (body > 0x80) {
        return ERR_PED_BAD_ARG;  // no signature of these curves needs a longer form
    } else if (body == 0x80) {
        return ERR_PED_BAD_ARG;
    }
    if (body != len - hdr) return ERR_PED_BAD_ARG;
    const uint8_t *p = sig + hdr;
    uint32_t left = body;
    if (take_integer(p, left, c, rs) != 0 || take_integer(p, left, c, rs + c) != 0 || left != 0) {
        // r may already have been written when s fails, so no half-parsed signature is left
        // behind.
        PedWipe(rs, static_cast<size_t>(2 * c));
        return ERR_PED_BAD_ARG;
    }
    return 0;
}

int EccPutDerSig(const uint8_t *rs, int c, uint8_t *out, uint32_t cap, uint32_t *outLen) {
    if (!rs || !out || !outLen || c <= 0 || c > kMaxC) return ERR_PED_BAD_ARG;
    int nr = 0, ns = 0;
    const uint8_t *r = significant(rs, c, &nr), *s = significant(rs + c, c, &ns);
    // A zero r or s is not a valid ECDSA value and would leave no byte to encode.
    if (nr == 0 || ns == 0) return ERR_PED_BAD_ARG;
    // Three spare bytes per value: tag, length and a possible sign zero.
    uint8_t ints[2 * (kMaxC + 3)];
    int n = iDerPutInteger(0x02, nr, r, ints);
    n += iDerPutInteger(0x02, ns, s, ints + n);
    // Reserves three bytes for the outer header whichever length form is used, so a body of 70
    // bytes needs a cap of at least 73.
    if (cap < static_cast<uint32_t>(n) + 3) return ERR_PED_BAD_ARG;
    *outLen = static_cast<uint32_t>(iDerPutTlv(0x30, static_cast<uint32_t>(n), ints, out));
    return 0;
}

// Low bits of mode select decryption (0) or encryption (1); bit 7 selects the other key type and
// an interval check first. tag is required for decryption, while tagOut may be null when
// encrypting.
int PedCalcAesGcm(uint8_t keyIdx, const uint8_t *iv, uint32_t ivLen, const uint8_t *data, uint32_t len,
                  const uint8_t *aad, uint32_t aadLen, uint8_t mode, uint32_t tagLen, const uint8_t *tag, uint8_t *out,
                  uint8_t *tagOut) {
    if (keyIdx == 0 || keyIdx > 100) return ERR_PED_KEY_INDEX;
    // These are the tag lengths that GCM permits. The limit of 16 also keeps the copies to and
    // from tagBuf within bounds.
    const bool tagOk = tagLen == 4 || tagLen == 8 || (tagLen >= 12 && tagLen <= 16);
    const uint8_t op = mode & 0x7F;
    if (ivLen == 0 || !iv || len > 2048 || !tagOk || op > 1) return ERR_PED_BAD_ARG;
    const bool chd = (mode & 0x80) != 0;
    if (chd) {
        int r = iPedCheckPinInputInterval(5);
        if (r != 0) return r;
    }
    PedKeyRecord key;
    int r = iReadAesKey(TYPE_AES_TWK, &key, keyIdx - 1);
    if (r != 0) {
        PedLog("ERR: PedCalcAesGcm [iReadAesKey] KeyIdx=%d, iRet = %d", keyIdx, r);
        return r;
    }
    // The key's own type must agree with bit 7 of mode, so a key of one kind cannot be used
    // through the other path.
    if (key.ucKeyType != (chd ? TYPE_AES_TCHDK : TYPE_AES_TDK)) {
        PedWipe(&key, sizeof key);
        return ERR_PED_KEY_TYPE_ERR;
    }
    uint8_t tagBuf[16] = {};
    if (op == 0) {
        if (!tag) {
            PedWipe(&key, sizeof key);
            return ERR_PED_BAD_ARG;
        }
        // tagBuf works both ways: it holds the expected tag for decryption and receives the
        // computed one for encryption.
        memcpy(tagBuf, tag, tagLen);
    }
    r = iAesGcm(iv, static_cast<int>(ivLen), data, out, static_cast<int>(len), aad, static_cast<int>(aadLen), tagBuf,
                static_cast<int>(tagLen), key.aucKey, key.ucKeyLen, op);
    PedWipe(&key, sizeof key);
    // This result is kept apart from other cipher failures, so the caller can tell a tag error
    // from bad arguments.
    if (r == -2) return ERR_PED_MAC;
    if (r != 0) return ERR_PED_BAD_ARG;
    if (op == 1 && tagOut) memcpy(tagOut, tagBuf, tagLen);
    return 0;
}

// Stores just the private half in the slot and hands the public point to the caller. PedReadEccKey
// on that slot gives a length error, so the caller has to keep the point or write it to another
// slot.
int GenerateEccKeyPair(uint8_t curve, uint8_t usage, uint8_t keyIdx, uint32_t pubLen, uint8_t format, uint8_t *pub) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    if (!pub || !point_len_ok(pubLen, cv.c, format) || usage > kUsageMax) return ERR_PED_BAD_ARG;
    uint8_t priv[kMaxC], xy[2 * kMaxC];
    r = iEccGenKeyPair(cv.id, cv.c, priv, xy);
    if (r != 0) {
        PedLog("ERR: GenerateEccKeyPair failed! %d\n", r);
        r = ERR_PED_BAD_ARG;
    } else {
        r = write_key(curve, usage, keyIdx, priv, cv.c);
        // The point is given out only once the private key is stored, so a failed write yields no
        // public key without its partner.
        if (r == 0) put_point(xy, cv.c, format, pub);
    }
    PedWipe(priv, sizeof priv);
    PedWipe(xy, sizeof xy);
    return r;
}

int PedWriteEccKey(uint8_t curve, uint8_t usage, uint8_t keyIdx, const uint8_t *key, uint32_t keyLen, uint8_t format) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    if (!key || usage > kUsageMax) return ERR_PED_BAD_ARG;
    // The length decides what is stored: on P-256, 32 bytes are a private key, whatever the
    // format; 64 in format 0 or 65 in format 1 are a public point, stored without its prefix.
    if (keyLen == static_cast<uint32_t>(cv.c)) return write_key(curve, usage, keyIdx, key, cv.c);
    const uint8_t *xy = nullptr;
    if (EccPointArg(key, keyLen, cv.c, format, &xy) != 0) return ERR_PED_BAD_ARG;
    return write_key(curve, usage, keyIdx, xy, 2 * cv.c);
}

int PedReadEccKey(uint8_t curve, uint8_t keyIdx, uint32_t pubLen, uint8_t format, uint8_t *pub) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    if (!pub || !point_len_ok(pubLen, cv.c, format)) return ERR_PED_BAD_ARG;
    EccRecord rec;
    r = read_key(curve, keyIdx, 2 * cv.c, &rec);
    if (r == 0) put_point(rec.key(), cv.c, format, pub);
    return r;
}

int EccSign(uint8_t curve, uint8_t keyIdx, const uint8_t *hash, uint32_t hashLen, uint32_t sigCap, uint8_t format,
            uint8_t *sig, uint32_t *sigLen) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    if (!hash || hashLen == 0 || hashLen > kHashMax || !sig || !sigLen) return ERR_PED_BAD_ARG;
    // The raw form has a fixed size and is checked before signing; the DER size depends on the
    // values, so EccPutDerSig checks it afterwards.
    if (format == 0 && sigCap < static_cast<uint32_t>(2 * cv.c)) return ERR_PED_BAD_ARG;
    EccRecord rec;
    r = read_key(curve, keyIdx, cv.c, &rec);
    if (r != 0) return r;
    uint8_t rs[2 * kMaxC];
    r = iEccSign(cv.id, rec.key(), static_cast<int>(hashLen), hash, 2 * cv.c, rs);
    if (r != 0) {
        PedLog("ERR: EccSign failed! %d\n", r);
        return ERR_PED_BAD_ARG;
    }
    if (format == 0) {
        memcpy(sig, rs, static_cast<size_t>(2 * cv.c));
        *sigLen = static_cast<uint32_t>(2 * cv.c);
        return 0;
    }
    return EccPutDerSig(rs, cv.c, sig, sigCap, sigLen);
}

int EccVerify(uint8_t curve, uint8_t keyIdx, const uint8_t *hash, uint32_t hashLen, const uint8_t *sig,
              uint32_t sigLen, uint8_t format) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    if (!hash || hashLen == 0 || hashLen > kHashMax || !sig) return ERR_PED_BAD_ARG;
    uint8_t rs[2 * kMaxC];
    if (format == 0) {
        if (sigLen != static_cast<uint32_t>(2 * cv.c)) return ERR_PED_BAD_ARG;
        memcpy(rs, sig, sigLen);
    } else if (EccParseDerSig(sig, sigLen, cv.c, rs) != 0) {
        return ERR_PED_BAD_ARG;
    }
    EccRecord rec;
    r = read_key(curve, keyIdx, 2 * cv.c, &rec);
    if (r != 0) return r;
    r = iEccVerify(cv.id, rec.key(), static_cast<int>(hashLen), hash, 2 * cv.c, rs);
    if (r != 0) {
        PedLog("ERR: EccVerify failed! %d\n", r);
        return ERR_PED_SIGNATURE;
    }
    return 0;
}

// Multiplies the caller's point by the stored private key and returns the whole resulting point, x
// and y, in the same format as the input. out is written only on success.
int EccPointMul(uint8_t curve, uint8_t keyIdx, const uint8_t *point, uint32_t pointLen, uint8_t format, uint8_t *out) {
    Curve cv;
    int r = check_args(curve, keyIdx, format, &cv);
    if (r != 0) return r;
    const uint8_t *xy = nullptr;
    if (!out || EccPointArg(point, pointLen, cv.c, format, &xy) != 0) return ERR_PED_BAD_ARG;
    EccRecord rec;
    r = read_key(curve, keyIdx, cv.c, &rec);
    if (r != 0) return r;
    uint8_t res[2 * kMaxC];
    r = iEccPointMul(cv.id, rec.key(), 2 * cv.c, xy, res);
    if (r != 0) {
        PedLog("ERR: EccPointMul failed! %d\n", r);
        return ERR_PED_BAD_ARG;
    }
    put_point(res, cv.c, format, out);
    // The product can serve as a shared secret, so the local copy is cleared after it is handed
    // over.
    PedWipe(res, sizeof res);
    return 0;
}

}  // extern "C"
