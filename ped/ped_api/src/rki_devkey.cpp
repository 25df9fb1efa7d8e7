// The device's own RSA key pairs for remote key injection: the identifier text, generation of
// the five RSA-2048 pairs with a PKCS#10 request each, the request export, the reading of public
// and private halves, the pair check and the state reports.
//
// A private half is stored as {private tag: the plain key under the storage key; SHA256: its
// digest under the storage key}; the plain key is {bits BE32, modulus, private exponent} padded
// with zeros to 16 bytes. Working copies of keys are wiped before each routine returns.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_der.h"
#include "ped_alg/ped_hash.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_alg/ped_util.h"
#include "ped_alg/ped_x509.h"
#include "ped_api/ped_rki.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_log.h"
#include "syscore/properties.h"

namespace {

constexpr int kGenBits = 2048;
// The same text stands in rki_csr.cpp; change both together to keep one issuer in both exports.
constexpr const char *kIssuerDn = "CN=ZUN OCA DEV01, O=ZUN, C=CN";
const uint8_t kZeroIv[8] = {0};

// The five generated pairs in generation order, with their names for the log.
struct PairName {
    int idx;
    const char *name;
};
// Generation and both state reports walk this table, so a pair added here is generated and also
// becomes a condition for every "all pairs" answer. It needs a row in s_PedRkiKeySlots as well.
constexpr PairName kPairs[] = {{PEDRKI_DEVAUTH_KEY_IDX, "PEDRKI_DEVAUTH_KEY_IDX"},
                               {PEDRKI_DEVENC_KEY_IDX, "PEDRKI_DEVENC_KEY_IDX"},
                               {PEDRKI_DEVSIG_KEY_IDX, "PEDRKI_DEVSIG_KEY_IDX"},
                               {PEDRKI_DEVID_KEY_IDX, "PEDRKI_DEVID_KEY_IDX"},
                               {PEDRKI_DEVTLS_KEY_IDX, "PEDRKI_DEVTLS_KEY_IDX"}};

// Keeps a pointer to the caller's buffer and clears it when the scope ends, so early error returns
// are covered too.
struct Wipe {
    void *p;
    size_t n;
    ~Wipe() { PedMemset(p, 0, n); }
};

// The format byte and the located public item of a public record: 0, or -387.
int parse_puk_record(int len, const uint8_t *rec, uint8_t pub_tag, uint8_t *fmt, int *item_pos, int *item_len) {
    // The format byte tells what the public item is: 2 for a certificate, 3 for a request. It is
    // only extracted here; callers decide which values they accept.
    int r = iTlvUnPack(len, rec, PEDRKI_TAG_PUK_FMT, 1, fmt, nullptr);
    if (r != 1) return ERR_RKI_TLV_MISSING;
    int pos = 0;
    // With no output buffer this call only yields the item's length and position. The position is
    // that of the 3-byte header, so callers read the data from pos + 3. An empty item counts as
    // missing.
    r = iTlvUnPack(len, rec, pub_tag, 0, nullptr, &pos);
    if (r <= 0) return ERR_RKI_TLV_MISSING;
    *item_pos = pos;
    *item_len = r;
    return 0;
}

// Reads and checks a private record: the plain key into plain (PEDRKI_PVK_PLAIN_MAX bytes) and
// its bit length. who names the routine in the log.
int read_private(int key_idx, const char *who, int *bits, uint8_t *modulus, uint8_t *pvk_exp) {
    // The caller's outputs stay untouched until the digest and the bit length have been checked.
    int pub_slot, pvk_slot;
    uint8_t pub_tag, pvk_tag;
    int r = s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, &pvk_slot, &pvk_tag);
    if (r != 0) return r;
    uint8_t rec[PEDRKI_SLOT_DATA_MAX], plain[PEDRKI_PVK_PLAIN_MAX], digest_enc[32], digest[32], mine[32];
    Wipe w1{rec, sizeof rec}, w2{plain, sizeof plain}, w3{digest, sizeof digest};
    int len = iReadRkiKey(pvk_slot, sizeof rec, rec);
    if (len < 0) {
        PedLog("ERR: %s [iReadRkiKey] iRet=%d", who, len);
        return len;
    }
    int pos = 0;
    int vlen = iTlvUnPack(len, rec, pvk_tag, 0, nullptr, &pos);
    // The upper limit keeps the decoding within plain, and the multiple of 16 matches the padding
    // made by s_PedRkiMakePvkRecord.
    if (vlen <= 0 || vlen > PEDRKI_PVK_PLAIN_MAX || vlen % 16 != 0) {
        PedLog("ERR: %s [iTlvUnPack, ucTag=%d] iRet=%d", who, pvk_tag, vlen);
        return ERR_RKI_TLV_MISSING;
    }
    r = iTlvUnPack(len, rec, PEDRKI_TAG_SHA256, sizeof digest_enc, digest_enc, nullptr);
    if (r != 32) {
        PedLog("ERR: %s [iTlvUnPack, ucTag=%d] iRet=%d", who, PEDRKI_TAG_SHA256, r);
        return ERR_RKI_TLV_MISSING;
    }
    if ((r = iSekDecode(vlen, rec + pos + 3, plain)) != 0) {
        PedLog("ERR: %s [iSekDecode pucPvkData] iRet=%d", who, r);
        return r;
    }
    if ((r = iSekDecode(32, digest_enc, digest)) != 0) {
        PedLog("ERR: %s [iSekDecode aucHash] iRet=%d", who, r);
        return r;
    }
    // The zero padding is hashed too, as it was on writing, so the whole item length is used: 528
    // bytes for a 2048-bit key, not 516.
    OsSHA(256, plain, vlen, mine);
    if (iRkiMemCmpConst(mine, digest, 32) != 0) {
        // The routine name only selects the log text; the result is the same for both callers.
        if (strcmp(who, "PedRkiReadPvk") == 0)
            PedLog("ERR: PedRkiReadPvk check aucHash aucTmp");
        else
            PedLog("ERR: s_PedRkiReadDaPvk check hash failed");
        return ERR_RKI_DIGEST;
    }
    uint32_t b = GetU32BE(plain);
    int n = static_cast<int>(b / 8);
    // Both halves must lie inside the item. For 1024 bits n is 128, so 2 * 128 + 4 = 260 bytes are
    // needed and the padded item has 272.
    if (b == 0 || b % 8 != 0 || b > 2048 || 2 * n + 4 > vlen) {
        PedLog("ERR: %s bits=%u", who, b);
        return ERR_RKI_TLV_MISSING;
    }
    *bits = static_cast<int>(b);
    // Either pointer may be null when the caller doesn't want that half. Each half is written as n
    // bytes, so a buffer for any key needs 256.
    if (modulus) memcpy(modulus, plain + 4, static_cast<size_t>(n));
    if (pvk_exp) memcpy(pvk_exp, plain + 4 + n, static_cast<size_t>(n));
    return 0;
}

}  // namespace

extern "C" {

// out must have room for 64 bytes. The result is the text length without the terminator, or
// ERR_RKI_NO_SN. Model "p10" with serial "0012345678" gives "ZUN|P10|0012345678" and 18.
int PedRkiGetDevIdText(char *out) {
    char mach[92] = {0}, sn[92] = {0};
    property_get("ro.fac.mach", mach, "");
    property_get("ro.fac.sn", sn, "unknown");
    char model[64], serial[32];
    snprintf(model, sizeof model, "%s", mach);
    vStrToUpper(model);
    snprintf(serial, sizeof serial, "%s", sn);
    // The property default "unknown" and an empty value both mean that no serial number was set,
    // and no identifier is built from them.
    if (serial[0] == '\0' || strcmp(serial, "unknown") == 0) return ERR_RKI_NO_SN;
    int n = snprintf(out, 64, "%s|%s|%s", "ZUN", model, serial);
    // snprintf returns the length the full text would have had, so it is capped to what fits in
    // out.
    return n > 63 ? 63 : n;
}

// Packs the identifier as one item and returns the item's total length; an 18-character text needs
// a capacity of 21 for the 3-byte header.
int PedRkiGetDevId(int capacity, uint8_t *out) {
    if (!out || capacity <= 0) return ERR_PED_BAD_ARG;
    char id[64];
    int n = PedRkiGetDevIdText(id);
    if (n < 0) return n;
    if (n + 3 > capacity) return ERR_PED_NO_MORE_BUF;
    return iTlvPack(PEDRKI_TAG_DEV_ID, n, reinterpret_cast<const uint8_t *>(id), out);
}

// The one place that ties a key index to its storage slots and item tags. Each output pointer may
// be null, and none is written when the index is unknown.
int s_PedRkiKeySlots(int key_idx, int *pub_slot, uint8_t *pub_tag, int *pvk_slot, uint8_t *pvk_tag) {
    struct Row {
        int idx, pub_slot;
        uint8_t pub_tag;
        int pvk_slot;
        uint8_t pvk_tag;
    };
    // A private record sits in the slot after its public one. RKIAK has only a public half, so its
    // private slot is -1 and callers that need a private key must turn that index away first.
    static const Row rows[] = {
        {PEDRKI_DEVAUTH_KEY_IDX, 0, PEDRKI_TAG_DEVAUTH_PUK, 1, PEDRKI_TAG_DEVAUTH_PVK},
        {PEDRKI_DEVENC_KEY_IDX, 2, PEDRKI_TAG_DEVENC_PUK, 3, PEDRKI_TAG_DEVENC_PVK},
        {PEDRKI_RKIAK_KEY_IDX, 4, PEDRKI_TAG_RKIAK_PUK, -1, 0},
        {PEDRKI_DEVSIG_KEY_IDX, 6, PEDRKI_TAG_DEVSIG_PUK, 7, PEDRKI_TAG_DEVSIG_PVK},
        {PEDRKI_DEVID_KEY_IDX, 8, PEDRKI_TAG_DEVID_PUK, 9, PEDRKI_TAG_DEVID_PVK},
        {PEDRKI_DEVTLS_KEY_IDX, 10, PEDRKI_TAG_DEVTLS_PUK, 11, PEDRKI_TAG_DEVTLS_PVK},
        {PEDRKI_DEVC01_KEY_IDX, 12, PEDRKI_TAG_DEVC01_PUK, 13, PEDRKI_TAG_DEVC01_PVK},
    };
    // The alternate signature index shares the slots of DEVSIG. Routines that must not accept it
    // test for it before calling here.
    if (key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX) key_idx = PEDRKI_DEVSIG_KEY_IDX;
    for (const Row &r : rows) {
        if (r.idx != key_idx) continue;
        if (pub_slot) *pub_slot = r.pub_slot;
        if (pub_tag) *pub_tag = r.pub_tag;
        if (pvk_slot) *pvk_slot = r.pvk_slot;
        if (pvk_tag) *pvk_tag = r.pvk_tag;
        return 0;
    }
    return ERR_PED_KEY_INDEX;
}

// Builds the private record in rec and returns its length, or an error code. rec must be large
// enough beforehand, since the length test comes after packing: a 2048-bit key takes 3 + 528 + 3 +
// 32 = 566 bytes.
int s_PedRkiMakePvkRecord(uint8_t pvk_tag, int bits, const uint8_t *modulus, const uint8_t *pvk_exp, uint8_t *rec,
                          const char *who) {
    if (!modulus || !pvk_exp || !rec || bits <= 0 || bits > 2048 || bits % 8 != 0) return ERR_PED_BAD_ARG;
    const int n = bits / 8;
    // Rounds up to the next multiple of 16: 2048 bits give 516 and so 528, 1024 bits give 260 and
    // so 272.
    const int plain_len = (2 * n + 4 + 15) / 16 * 16;
    // The zero initialisation supplies the padding, which is both hashed and enciphered. enc_key
    // and enc_digest hold only cipher text and need no wiping.
    uint8_t plain[PEDRKI_PVK_PLAIN_MAX] = {0}, digest[32], enc_digest[32], enc_key[PEDRKI_PVK_PLAIN_MAX];
    Wipe w1{plain, sizeof plain}, w3{digest, sizeof digest};
    PutU32BE(static_cast<uint32_t>(bits), plain);
    memcpy(plain + 4, modulus, static_cast<size_t>(n));
    memcpy(plain + 4 + n, pvk_exp, static_cast<size_t>(n));
    OsSHA(256, plain, plain_len, digest);
    int r = iSekEncode(32, digest, enc_digest);
    if (r != 0) {
        PedLog("ERR: %s [iSekEncode] iRet=%d", who, r);
        return r;
    }
    r = iSekEncode(plain_len, plain, enc_key);
    if (r != 0) {
        PedLog("ERR: %s [iSekEncode 2] iRet=%d", who, r);
        return r;
    }
    int len = iTlvPack(pvk_tag, plain_len, enc_key, rec);
    len += iTlvPack(PEDRKI_TAG_SHA256, 32, enc_digest, rec + len);
    if (len > DA_KEY_BLK_LEN) {
        PedLog("ERR: %s iPvkLen=%d", who, len);
        return ERR_PED_NO_MORE_BUF;
    }
    return len;
}

// Stores a pair without looking at what the slots already hold; s_PedRkiGenDevKey adds that test.
// Both records are complete before the first write, so a failure while building them leaves
// storage unchanged.
int s_PedRkiGenDevKeyRaw(int key_idx, int bits, const uint8_t *modulus, const uint8_t *pvk_exp,
                         const uint8_t *pub_exp4) {
    PedLog("INFO: Welcome to s_PedRkiGenDevKey");
    if (key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX) key_idx = PEDRKI_DEVSIG_KEY_IDX;
    int pub_slot, pvk_slot;
    uint8_t pub_tag, pvk_tag;
    // RKIAK has no private half and the C01 pair is not generated into storage, so both are
    // refused before the table lookup fills the slots and tags.
    if (key_idx == PEDRKI_RKIAK_KEY_IDX || key_idx == PEDRKI_DEVC01_KEY_IDX ||
        s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, &pvk_slot, &pvk_tag) != 0)
        return ERR_PED_KEY_INDEX;
    if (!modulus || !pvk_exp || !pub_exp4 || bits <= 0 || bits > 2048 || bits % 8 != 0) return ERR_PED_BAD_ARG;
    uint8_t pvk_rec[3 + PEDRKI_PVK_PLAIN_MAX + 3 + 32];
    int pvk_len = s_PedRkiMakePvkRecord(pvk_tag, bits, modulus, pvk_exp, pvk_rec, "s_PedRkiGenDevKey");
    if (pvk_len < 0) return pvk_len;
    const int n = bits / 8;
    uint8_t rec[DA_KEY_BLK_LEN];
    RsaKeyPairRecord kp;
    // A key shorter than 2048 bits fills only part of the fields, and the rest must be zero.
    memset(&kp, 0, sizeof kp);
    Wipe w2{&kp, sizeof kp};
    int r;
    char id[64];
    r = PedRkiGetDevIdText(id);
    if (r < 0) {
        PedLog("ERR: s_PedRkiGenDevKey [PedRkiGetDevId] iRet = %d", r);
        return r;
    }
    kp.bits = static_cast<uint16_t>(bits);
    memcpy(kp.modulus, modulus, static_cast<size_t>(n));
    memcpy(kp.privateExponent, pvk_exp, static_cast<size_t>(n));
    // The exponent is placed at the end of its field with zeros in front, while modulus and
    // private exponent start at the beginning of theirs.
    memcpy(kp.publicExponent + sizeof kp.publicExponent - 4, pub_exp4, 4);
    uint8_t req[DA_KEY_BLK_LEN];
    uint16_t req_len = 0;
    r = Pkcs10Generate(id, &kp, 2, &req_len, req);
    if (r != 0) {
        PedLog("ERR: s_PedRkiGenDevKey [Pkcs10Generate] iRet = %d", r);
        return r;
    }
    // Marks the item as a request; s_PedRkiGetCertStatus reports such a slot as 2.
    const uint8_t fmt = 3;
    int pub_len = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &fmt, rec);
    // Tested before packing, because rec has exactly DA_KEY_BLK_LEN bytes: 4 for the format item,
    // then a header and the request.
    if (pub_len + 3 + req_len > DA_KEY_BLK_LEN) {
        PedLog("ERR: s_PedRkiGenDevKey iPukLen=%d", pub_len + 3 + req_len);
        return ERR_PED_NO_MORE_BUF;
    }
    pub_len += iTlvPack(pub_tag, req_len, req, rec + pub_len);
    if ((r = iWriteRkiKey(pub_slot, pub_len, rec)) != 0) {
        PedLog("ERR: s_PedRkiGenDevKey [iWriteRkiKey puk] iRet = %d", r);
        return r;
    }
    if ((r = iWriteRkiKey(pvk_slot, pvk_len, pvk_rec)) != 0) {
        PedLog("ERR: s_PedRkiGenDevKey [iWriteRkiKey pvk] iRet = %d", r);
        return r;
    }
    return 0;
}

// The guarded way in: a slot that already holds a request or a certificate is not overwritten. An
// empty or unreadable slot, or another format, lets the call through.
int s_PedRkiGenDevKey(int key_idx, int bits, const uint8_t *modulus, const uint8_t *pvk_exp,
                      const uint8_t *pub_exp4) {
    const int idx = key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX ? PEDRKI_DEVSIG_KEY_IDX : key_idx;
    int pub_slot;
    uint8_t pub_tag;
    // An index without a usable row skips the test and is refused by s_PedRkiGenDevKeyRaw, so the
    // error code comes from there.
    if (idx != PEDRKI_RKIAK_KEY_IDX && idx != PEDRKI_DEVC01_KEY_IDX &&
        s_PedRkiKeySlots(idx, &pub_slot, &pub_tag, nullptr, nullptr) == 0) {
        uint8_t rec[PEDRKI_SLOT_DATA_MAX];
        const int len = iReadRkiKey(pub_slot, sizeof rec, rec);
        uint8_t fmt = 0;
        int pos = 0, item_len = 0;
        if (len > 0 && parse_puk_record(len, rec, pub_tag, &fmt, &pos, &item_len) == 0 && (fmt == 2 || fmt == 3)) {
            PedLog("ERR: s_PedRkiGenDevKey key %d holds a %s", idx, fmt == 2 ? "certificate" : "request");
            return ERR_PED_CERTS_PRESENT;
        }
    }
    return s_PedRkiGenDevKeyRaw(key_idx, bits, modulus, pvk_exp, pub_exp4);
}

// Works on all the pairs or none. If every pair has an accepted certificate it refuses, and if
// every pair has a request it succeeds without doing anything. In any mixed state it makes all of
// them anew through the raw routine, replacing whatever the slots hold. It stops at the first
// failure, and pairs stored before that stay.
int PedRkiGenDevKey(void) {
    PedLog("INFO: Welcome to PedRkiGenDevKey");
    int state = RkiDevCertState();
    if (state == 1) return ERR_PED_CERTS_PRESENT;
    if (state == 2) return 0;
    uint8_t modulus[256], pvk[256];
    Wipe w1{modulus, sizeof modulus}, w2{pvk, sizeof pvk};
    // The 4-byte form of 65537, the exponent passed to RSAKeyPairGen; the two must agree, because
    // this one goes into the request.
    static const uint8_t kExp[4] = {0x00, 0x01, 0x00, 0x01};
    for (const PairName &p : kPairs) {
        // Clears the previous pair before each generation, so no key carries over if the generator
        // fails.
        PedMemset(modulus, 0, sizeof modulus);
        PedMemset(pvk, 0, sizeof pvk);
        int r = RSAKeyPairGen(modulus, pvk, kGenBits, 65537);
        if (r != 0) {
            PedLog("ERR: s_PedRkiGenRsaPair [RSAKeyPairGen] iRet=%d", r);
            // The generator's own code appears only in the log; callers see ERR_RSA_KEYGEN.
            r = ERR_RSA_KEYGEN;
        } else {
            r = s_PedRkiGenDevKeyRaw(p.idx, kGenBits, modulus, pvk, kExp);
        }
        if (r != 0) {
            PedLog("ERR: PedRkiGenDevKey [s_PedRkiGenDevKey, %s] iRet=%d", p.name, r);
            return r;
        }
    }
    return 0;
}

// Gives 1 for a certificate that passes s_RkiCheckCert, 2 for a request and 0 for another format.
// Read, parse and certificate errors come back as their own codes, so test for 1 or 2 exactly and
// not for non-zero.
int s_PedRkiGetCertStatus(int key_idx) {
    int pub_slot;
    uint8_t pub_tag;
    if (key_idx == PEDRKI_RKIAK_KEY_IDX || key_idx == PEDRKI_DEVC01_KEY_IDX || key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX ||
        s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr) != 0)
        return ERR_PED_KEY_INDEX;
    uint8_t rec[PEDRKI_SLOT_DATA_MAX];
    int len = iReadRkiKey(pub_slot, sizeof rec, rec);
    if (len < 0) return len;
    uint8_t fmt = 0;
    int pos = 0, item_len = 0;
    int r = parse_puk_record(len, rec, pub_tag, &fmt, &pos, &item_len);
    if (r != 0) return r;
    if (fmt == 3) return 2;
    if (fmt != 2) return 0;
    r = s_RkiCheckCert(item_len, rec + pos + 3, 0);
    return r == 0 ? 1 : r;
}

// Sums up the pairs: 2 if each holds a request, 1 if each holds an accepted certificate, otherwise
// 0. Four certificates and one request give 0, as does any slot that can't be read.
int RkiDevCertState(void) {
    int all_req = 1, all_cert = 1;
    for (const PairName &p : kPairs) {
        int s = s_PedRkiGetCertStatus(p.idx);
        if (s != 2) all_req = 0;
        if (s != 1) all_cert = 0;
    }
    return all_req ? 2 : (all_cert ? 1 : 0);
}

// Returns the whole stored record, format item included, so the caller has to parse it again. *len
// is the capacity on entry and the record size on success; with ERR_PED_NO_MORE_BUF it is the size
// needed.
int PedRkiReadPuk(int key_idx, int *len, uint8_t *out) {
    int pub_slot;
    uint8_t pub_tag;
    if (!len || !out) return ERR_PED_BAD_ARG;
    if (key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX || s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr) != 0)
        return ERR_PED_KEY_INDEX;
    uint8_t rec[PEDRKI_SLOT_DATA_MAX];
    int n = iReadRkiKey(pub_slot, sizeof rec, rec);
    if (n < 0) return n;
    uint8_t fmt = 0;
    int pos = 0, item_len = 0;
    int r = parse_puk_record(n, rec, pub_tag, &fmt, &pos, &item_len);
    if (r != 0) return r;
    // A certificate is checked on each read and withheld if it fails; a request is passed on
    // without a check.
    if (fmt == 2) {
        r = s_RkiCheckCert(item_len, rec + pos + 3, 0);
        if (r != 0) return r;
    }
    if (n > *len) {
        PedLog("ERR: PedRkiReadPuk *pusKeyLen=%d, iLen=%d", *len, n);
        *len = n;
        return ERR_PED_NO_MORE_BUF;
    }
    memcpy(out, rec, static_cast<size_t>(n));
    *len = n;
    return 0;
}

// Export of a stored request for the host, with its digest enciphered under the transport key and
// the issuer name added. Unlike PedRkiReadPuk it refuses certificates and leaves *len unchanged
// when the buffer is too small.
int s_PedRkiReadPuk(int key_idx, int *len, uint8_t *out) {
    PedLog("INFO: Welcome to s_PedRkiReadPuk ucKeyIdx=%d", key_idx);
    int pub_slot;
    uint8_t pub_tag;
    if (!len || !out) return ERR_PED_BAD_ARG;
    if (key_idx == PEDRKI_RKIAK_KEY_IDX || key_idx == PEDRKI_DEVC01_KEY_IDX || key_idx == PEDRKI_DEVSIG_ALT_KEY_IDX ||
        s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr) != 0)
        return ERR_PED_KEY_INDEX;
    uint8_t rec[PEDRKI_SLOT_DATA_MAX];
    int n = iReadRkiKey(pub_slot, sizeof rec, rec);
    // An empty slot is no error here: the call succeeds with length 0, so callers must look at
    // *len before using out.
    if (n == ERR_PED_KEY_EMPTY) {
        *len = 0;
        return 0;
    }
    if (n < 0) {
        PedLog("INFO: s_PedRkiReadPuk[iReadRkiKey] iRet=%d", n);
        return n;
    }
    uint8_t fmt = 0;
    int r = iTlvUnPack(n, rec, PEDRKI_TAG_PUK_FMT, 1, &fmt, nullptr);
    if (r != 1 || fmt != 3) {
        PedLog("ERR: s_PedRkiReadPuk [iTlvUnPack,PEDRKI_TAG_PUK_FMT] iRet=%d", r);
        return ERR_RKI_TLV_MISSING;
    }
    int pos = 0;
    int req_len = iTlvUnPack(n, rec, pub_tag, 0, nullptr, &pos);
    if (req_len <= 0) {
        PedLog("ERR: s_PedRkiReadPuk [iTlvUnPack,ucTag=%d] iRet=%d", pub_tag, req_len);
        return ERR_RKI_TLV_MISSING;
    }
    uint8_t tk[24], digest[32], enc[32];
    Wipe w{tk, sizeof tk};
    int tk_len = PedRkiAuthTransportKey(tk);
    if (tk_len != 16 && tk_len != 24) return ERR_RKI_NOT_AUTH;
    // Covers the request bytes alone, without the item header.
    OsSHA(256, rec + pos + 3, req_len, digest);
    if (iCBC(kZeroIv, digest, enc, 32, tk, tk_len, PED_MODE_DES_ENC) != 0) return ERR_PED_BAD_ARG;
    const int dn_len = static_cast<int>(strlen(kIssuerDn));
    // The same items in the same order as packed below, req_len + 74 in total; a 900-byte request
    // needs 974 bytes.
    const int total = 4 + 3 + req_len + 3 + 32 + 3 + dn_len;
    if (total > *len) return ERR_PED_NO_MORE_BUF;
    const uint8_t f3 = 3;
    int at = iTlvPack(PEDRKI_TAG_PUK_FMT, 1, &f3, out);
    at += iTlvPack(pub_tag, req_len, rec + pos + 3, out + at);
    at += iTlvPack(PEDRKI_TAG_SHA256, 32, enc, out + at);
    at += iTlvPack(PEDRKI_TAG_ISSUER_DN, dn_len, reinterpret_cast<const uint8_t *>(kIssuerDn), out + at);
    *len = at;
    return 0;
}

// bits is required, while modulus and pvk_exp may be null to learn only the key length.
int PedRkiReadPvk(int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp) {
    if (!bits) return ERR_PED_BAD_ARG;
    // These literal indexes are looked up again in s_PedRkiKeySlots through the PEDRKI constants,
    // so both must change together.
    if (key_idx != 4 && key_idx != 5 && key_idx != 7 && key_idx != 8 && key_idx != 9) return ERR_PED_KEY_INDEX;
    return read_private(key_idx, "PedRkiReadPvk", bits, modulus, pvk_exp);
}

// The same reading as PedRkiReadPvk, but index 12 is accepted as well and the log carries this
// routine's name.
int s_PedRkiReadDaPvk(int key_idx, int *bits, uint8_t *modulus, uint8_t *pvk_exp) {
    if (!bits) return ERR_PED_BAD_ARG;
    if (key_idx != 4 && key_idx != 5 && key_idx != 7 && key_idx != 8 && key_idx != 9 && key_idx != 12)
        return ERR_PED_KEY_INDEX;
    return read_private(key_idx, "s_PedRkiReadDaPvk", bits, modulus, pvk_exp);
}

// Proves that the two stored halves belong together: a random number goes through the public key
// and then the private one, and must come back unchanged.
int s_PedRkiVerifyDevKey(int key_idx) {
    PedLog("INFO: Welcome to s_PedRkiVerifyDevKey ucKeyIdx=%d", key_idx);
    int pub_slot;
    uint8_t pub_tag;
    if (key_idx != 4 && key_idx != 5 && key_idx != 7 && key_idx != 8 && key_idx != 9) return ERR_PED_KEY_INDEX;
    // The result can be ignored: PedRkiReadPuk makes the same lookup and would return an error
    // before pub_tag is used.
    s_PedRkiKeySlots(key_idx, &pub_slot, &pub_tag, nullptr, nullptr);
    uint8_t rec[2048];
    int len = sizeof rec;
    int r = PedRkiReadPuk(key_idx, &len, rec);
    if (r != 0) {
        PedLog("ERR: s_PedRkiVerifyDevKey [PedRkiReadPuk] iRet=%d", r);
        return r;
    }
    uint8_t fmt = 0;
    int pos = 0, item_len = 0;
    if ((r = parse_puk_record(len, rec, pub_tag, &fmt, &pos, &item_len)) != 0) return r;
    RsaPublicKeyRecord puk;
    if ((r = X509CertGetPuk(item_len, rec + pos + 3, &puk)) != 0) {
        PedLog("ERR: s_PedRkiVerifyDevKey [X509CertGetPuk] iRet=%d", r);
        return r;
    }
    int bits = 0;
    uint8_t n[256], d[256], rnd[256], mid[256], back[256];
    Wipe w1{d, sizeof d}, w2{back, sizeof back}, w3{mid, sizeof mid};
    if ((r = PedRkiReadPvk(key_idx, &bits, n, d)) != 0) {
        PedLog("ERR: s_PedRkiVerifyDevKey [PedRkiReadPvk] iRet=%d", r);
        return r;
    }
    // The lengths must agree before k is derived, since one k serves both operations and the
    // comparison.
    if (puk.uiBitLen != static_cast<uint32_t>(bits) || bits > 2048) {
        PedLog("INFO: PedRkiReadPuk i = %d, stPuk.uiBitLen = %d\n", bits, static_cast<int>(puk.uiBitLen));
        return ERR_PED_KEY_LENGTH;
    }
    const int k = bits / 8;
    if (OsGetRandom(rnd, sizeof rnd) != 0) return ERR_PED_BAD_ARG;
    // RSA needs a number below the modulus. The zero leading byte ensures that, as a modulus of
    // full length has its top bit set.
    rnd[0] = 0;
    // The public modulus is right-aligned in a 256-byte field, so a 1024-bit key (k = 128) starts
    // at offset 128. The private step uses the modulus from the private record, so differing
    // moduli show up in the comparison too.
    if (OsRSA(puk.modulus + 256 - k, k, puk.exponent, 4, rnd, mid) != 0 || OsRSA(n, k, d, k, mid, back) != 0 ||
        memcmp(back, rnd, static_cast<size_t>(k)) != 0)
        return ERR_PED_BAD_ARG;
    return 0;
}

// Gives 1 when every pair passes s_PedRkiVerifyDevKey, 2 when not all pass but every public record
// can be read, and 0 otherwise.
int RkiDevKeyState(void) {
    bool all = true;
    for (const PairName &p : kPairs)
        if (s_PedRkiVerifyDevKey(p.idx) != 0) {
            // One failure rules out state 1, so the remaining RSA checks are skipped.
            all = false;
            break;
        }
    if (all) return 1;
    uint8_t rec[DA_KEY_BLK_LEN];
    for (const PairName &p : kPairs) {
        int len = sizeof rec;
        if (PedRkiReadPuk(p.idx, &len, rec) != 0) return 0;
    }
    return 2;
}

// Makes the pairs anew unless all of them verify, in which case it refuses with
// ERR_PED_CERTS_PRESENT.
int PedRkiReGenDevKey(void) {
    if (RkiDevKeyState() == 1) return ERR_PED_CERTS_PRESENT;
    // Slots 0 to 3 hold the DEVAUTH and DEVENC pairs. Once they are empty, RkiDevCertState can
    // report neither all requests nor all certificates, so PedRkiGenDevKey doesn't return early;
    // it then overwrites the slots of the other pairs itself.
    for (int slot = 0; slot < 4; ++slot) {
        int r = s_PedRkiEraseSlot(slot);
        if (r != 0) return r;
    }
    return PedRkiGenDevKey();
}

}  // extern "C"
