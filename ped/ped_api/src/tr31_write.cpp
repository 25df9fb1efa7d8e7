// The key-block writer: decodes a block under a key from the PED's own store, checks the key
// hierarchy and writes the clear key straight into the store of its type.
#include <stdarg.h>
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/ped_api.h"
#include "ped_core/ped_err.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"

namespace {

// A block passes through s_PedWriteTr31Key in one direction: the decoder fills a Clear, the
// header's algorithm and usage give a PED key type, and that type selects the store, the KSN
// length and the order of writing. The store branches come after the decoding, the type mapping,
// the hierarchy check and the index check, so a refusal there ends the call before them. Key types
// and error codes share one int, with errors negative. tr31_log is the printf-style sink handed to
// the decoder for its messages.
void tr31_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(4, PED_LOG_TAG, fmt, ap);
    va_end(ap);
}

// Holds the decoded key on the stack. The destructor wipes the whole object, so the early returns
// of s_PedWriteTr31Key need no wipe of their own for it.
struct Clear {
    uint8_t key[PED_TR31_MAX_KEY] = {};
    uint8_t len = 0;
    PedTr31Header hdr{};
    ~Clear() { PedWipe(this, sizeof *this); }
};

// The AES check value is the first 8 bytes of the CMAC over 16 zero bytes under the key itself. On
// failure kcv8 is left as it was.
int aes_kcv(const uint8_t *key, int len, uint8_t *kcv8) {
    uint8_t zero[16] = {}, mac[16];
    int r = iCMAC(zero, 16, key, len, PED_MODE_AES_DEC, mac);
    if (r == 0) memcpy(kcv8, mac, 8);
    return r;
}

}  // namespace

// The usage is two ASCII characters in one number, the first in the high byte: 0x4B30 is 'K','0'.
// keyLen matters only for TDEA usage 0x4331.
extern "C" int GetTr31KeyTypeByAlg(int alg, int usage, int keyLen) {
    // All 'M' usages fold into one MAC key type: 0x4D33 becomes 0x4D30 and gives TYPE_TAK or
    // TYPE_AES_TAK.
    if ((usage >> 8) == 'M') usage = 0x4D30;
    if (alg == 'T') {
        switch (usage) {
            case 0x4231: return TYPE_TIK;
            case 0x4331: return keyLen == 24 ? TYPE_TCHDK : ERR_PED_KEY_LENGTH;
            case 0x4430: return TYPE_TDK;
            case 0x4B30:
            case 0x4B31: return TYPE_TMK;
            case 0x4D30: return TYPE_TAK;
            case 0x5030: return TYPE_TPK;
            default:
                PedLog("ERR: GetTr31KeyTypeByAlg TDEA usKeyUsage = %d", usage);
                return ERR_PED_BAD_ARG;
        }
    }
    if (alg == 'A') {
        switch (usage) {
            case 0x4231: return TYPE_AES_TIK;
            case 0x4331: return TYPE_AES_TCHDK;
            case 0x4430: return TYPE_AES_TDK;
            case 0x4B30:
            case 0x4B31: return TYPE_AES_TMK;
            case 0x4D30: return TYPE_AES_TAK;
            case 0x5030: return TYPE_AES_TPK;
            default:
                PedLog("ERR: GetTr31KeyTypeByAlg aes usKeyUsage = %d", usage);
                return ERR_PED_BAD_ARG;
        }
    }
    PedLog("ERR: GetTr31KeyTypeByAlg ucKeyAlg = %d", alg);
    return ERR_PED_BAD_ARG;
}

// dstIdx counts from 1. ksnOut and kcvOut may be null; kcvOut takes 8 bytes, and ksnOut takes 10
// for a TIK or 12 for an AES TIK and is left alone for other types.
extern "C" int s_PedWriteTr31Key(int blockLen, const uint8_t *block, int srcType, int kbpkLen, const uint8_t *kbpk,
                                 int dstIdx, uint8_t *ksnOut, uint8_t *kcvOut) {
    if (!block || !kbpk) return ERR_PED_BAD_ARG;
    if (kbpkLen != 16 && kbpkLen != 24 && kbpkLen != 32) {
        PedLog("ERR: s_PedWriteTr31Key ucKekLen = %d", kbpkLen);
        return ERR_PED_KEY_LENGTH;
    }
    Clear c;
    int r = PedTr31Decode(blockLen, block, kbpkLen, kbpk, 0, &c.hdr, &c.len, c.key, tr31_log);
    if (r != 0) {
        PedLog("ERR: s_PedWriteTr31Key [s_DecodeTR31Key] iRet = %d", r);
        return r;
    }
    const int type = GetTr31KeyTypeByAlg(c.hdr.ucKeyAlg, c.hdr.usKeyUsage, c.len);
    if (type < 0) {
        PedLog("ERR: s_PedWriteTr31Key [Tr31KeyTypeByAlg] iRet = %d", type);
        return type;
    }
    // Uses the length and type of both the protecting key and the decoded key, so it has to follow
    // the decoding and the type mapping.
    r = iPedKeyDeriveTypeCheckup(srcType, kbpkLen, type, c.len);
    if (r != 0) {
        PedLog("ERR: s_PedWriteTr31Key [iPedKeyDeriveTypeCheckup] iRet = %d", r);
        return r;
    }
    int store = 0, slots = 0;
    if (iGetPedKeyInfo(type, &store, &slots) != 0) return ERR_PED_KEY_TYPE_ERR;
    // slots depends on the key type, so the index can only be checked once the block has been
    // decoded.
    if (dstIdx < 1 || dstIdx > slots) return ERR_PED_DST_INDEX;
    uint8_t kcv[8] = {};
    // This range test relies on the numeric order of the type constants: a type numbered between
    // these two takes this branch and goes to the MKSK store.
    if (type >= TYPE_TLK && type <= TYPE_TCHDK) {
        PedKeyRecord rec;
        memset(&rec, 0, sizeof rec);
        rec.ucKeyID = static_cast<uint8_t>(dstIdx - 1);
        rec.ucKeyType = static_cast<uint8_t>(type);
        rec.ucKeyLen = c.len;
        memcpy(rec.aucKey, c.key, c.len);
        uint8_t zero[8] = {};
        // The check value, a zero block run through TDES under the key, is computed first, so a
        // cipher failure leaves the store unwritten.
        r = iTdes(zero, kcv, 8, c.key, c.len, 1);
        if (r == 0) r = iWriteMkskKey(&rec, dstIdx - 1);
        PedWipe(&rec, sizeof rec);
    } else if (type == TYPE_TIK) {
        if (c.hdr.ucKsnLen != 10) {
            PedLog("ERR: s_PedWriteTr31Key TIK ucKsnLen = %d", c.hdr.ucKsnLen);
            return ERR_PED_BAD_ARG;
        }
        uint8_t ksn[10];
        memcpy(ksn, c.hdr.aucKsn, 10);
        // The key is stored before its check value exists, so the steps after this one must undo
        // the load if they fail.
        r = iDukptKeyInit(dstIdx - 1, c.len, c.key, ksn);
        if (r != 0) {
            PedLog("ERR: s_PedWriteTr31Key [iDukptKeyInit] iRet = %d", r);
            return r;
        }
        if (ksnOut) memcpy(ksnOut, c.hdr.aucKsn, 10);
        uint8_t zero[8] = {};
        r = iTdes(zero, kcv, 8, c.key, c.len, 1);
        PedDukptExInfo ex;
        memset(&ex, 0, sizeof ex);
        memcpy(ex.aucKcv, kcv, 8);
        if (r == 0) r = iWriteDukptKeyExInfo(dstIdx - 1, reinterpret_cast<uint8_t *>(&ex));
        // A key without its check-value record must not stay behind, so a failure of either step
        // removes the key just loaded.
        if (r != 0) iEraseDukptKey(dstIdx - 1);
    } else if (type == TYPE_AES_TDK || type == TYPE_AES_TPK || type == TYPE_AES_TAK || type == TYPE_AES_TCHDK ||
               type == TYPE_AES_TLK || type == TYPE_AES_TMK) {
        PedKeyRecord rec;
        memset(&rec, 0, sizeof rec);
        rec.ucKeyID = static_cast<uint8_t>(dstIdx - 1);
        rec.ucKeyType = static_cast<uint8_t>(type);
        rec.ucKeyLen = c.len;
        memcpy(rec.aucKey, c.key, c.len);
        r = aes_kcv(c.key, c.len, kcv);
        if (r == 0) r = iWriteAesKey(&rec, dstIdx - 1);
        PedWipe(&rec, sizeof rec);
    } else if (type == TYPE_AES_TIK) {
        if (c.hdr.ucKsnLen != 12) {
            PedLog("ERR: s_PedWriteTr31Key AES_TIK ucKsnLen = %d", c.hdr.ucKsnLen);
            return ERR_PED_BAD_ARG;
        }
        PedAesTikWriteInfo info;
        memset(&info, 0, sizeof info);
        info.ucFmt = 3;
        // Takes the index counted from 1, unlike the other stores, which get dstIdx - 1.
        info.ucDstKeyIdx = static_cast<uint8_t>(dstIdx);
        info.ucDstKeyType = TYPE_AES_TIK;
        info.ucDstKeyLen = c.len;
        memcpy(info.aucDstKeyValue, c.key, c.len);
        memcpy(info.aucKsn, c.hdr.aucKsn, 12);
        r = PedWriteAesTIK(&info);
        PedWipe(&info, sizeof info);
        if (r == 0 && ksnOut) memcpy(ksnOut, c.hdr.aucKsn, 12);
        if (r == 0) r = aes_kcv(c.key, c.len, kcv);
    } else {
        PedLog("ERR: s_PedWriteTr31Key unsupport ucKeyType = 0x%x", type);
        return ERR_PED_BAD_ARG;
    }
    // The check value goes out only when the whole write succeeded.
    if (r == 0 && kcvOut) memcpy(kcvOut, kcv, 8);
    PedWipe(kcv, sizeof kcv);
    return r;
}
