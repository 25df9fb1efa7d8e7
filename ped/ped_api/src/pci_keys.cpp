// Key writes and check values of component 64: master and session keys in clear or under a key
// of their hierarchy (two record formats), TDES DUKPT initial keys, variants, derived and
// diversified keys, key blocks, and key check values.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_key_usage.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_api/ped_api.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_screen.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_df_idk.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_init.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

// The write record of commands 10 (format 3), 12 and 15.
struct KeyWriteInfo {
    uint8_t ucFmt;
    uint8_t ucSrcKeyType;
    // Zero means the key value arrives in clear. From 1 upward it names the slot of the key that
    // enciphers it.
    uint8_t ucSrcKeyIdx;
    uint8_t ucDstKeyIdx;
    uint8_t aucRfu[7];
    uint8_t ucDstKeyType;
    uint8_t ucDstKeyLen;
    uint8_t aucDstKeyValue[24];
    uint8_t ucKcvMode;
    // For mode 3 the first byte holds the number of data bytes that follow it, see check_kcv3.
    uint8_t aucKcvData[128];
    uint8_t aucKcv[8];
    // Read by PedWriteTIK only, because write_fmt3 refuses TIK destinations.
    uint8_t aucKsn[10];
};
// The raw request is copied straight over the struct, so the size has to match to the byte.
// Single-byte fields leave no padding: 4 + 7 + 2 + 24 + 1 + 128 + 8 + 10 = 184.
static_assert(sizeof(KeyWriteInfo) == 184, "key write record");

// A key record that is wiped when it leaves scope.
struct Rec : PedKeyRecord {
    // Starting from zero leaves the bytes behind a short key and any field a writer does not set
    // at 0 in the stored record.
    Rec() { memset(static_cast<PedKeyRecord *>(this), 0, sizeof(PedKeyRecord)); }
    ~Rec() { PedWipe(static_cast<PedKeyRecord *>(this), sizeof(PedKeyRecord)); }
};
// Scratch space for key material, zeroed on creation and wiped on every way out of scope.
// Functions here return early from many places and rely on this instead of a cleanup step.
template <size_t N>
struct Buf {
    uint8_t b[N] = {};
    ~Buf() { PedWipe(b, N); }
};

// Compares a system property with a value. An unset property reads as the empty default and so
// does not match "1" or "4". The 92 bytes are Android's limit for a property value with its
// terminator.
bool prop_is(const char *name, const char *value) {
    char v[92] = {};
    property_get(name, v, "");
    return strcmp(v, value) == 0;
}

// The TLK slot: 0 empty, -3813 a TLK is stored, or a storage error.
int tlk_slot_empty(const char *who) {
    // The result is turned round: the "key empty" error of the lookup is the good case here, and a
    // found key is the refusal. The text in who is used as a format and needs exactly one %d.
    int r = iCheckIfKeyExist(TYPE_TLK, 0);
    if (r == ERR_PED_KEY_EMPTY) return 0;
    if (r == 0) {
        PedLog(who, r);
        return ERR_PED_SRC_INDEX;
    }
    return r == ERR_PED_STORAGE ? ERR_PED_STORAGE : r;
}

// After a successful write a blank PED becomes normal.
int mark_normal(int r) {
    // Passes r through unchanged, so callers can wrap their last store call in it. A failed write
    // leaves the state alone.
    if (r == 0 && PedRuntimeState() == PED_STATE_BLANK) iPedUpdateStateInfo(PED_STATE_NORMAL, 255);
    return r;
}

// KCV mode 3 under the source key: {key length + data length, the enciphered key, the data}.
int check_kcv3(const char *who, int bound, const uint8_t *enc, int keyLen, const uint8_t *kcvData,
               const uint8_t *expected, const uint8_t *srcKey, int srcLen, int aes) {
    // The callers' bounds of 150 and 158 keep the sum within one length byte and the assembled
    // message within the 256-byte buffer.
    if (keyLen + kcvData[0] > bound) {
        PedLog("ERR: [%s]Array out of bounds error. ucDstKeyLen=%d, aucKcvData[0]=%d!", who, keyLen, kcvData[0]);
        return ERR_PED_KCV_MAC;
    }
    Buf<256> buf;
    // With a 16-byte key and 8 data bytes, byte 0 becomes 24, the enciphered key fills bytes 1 to
    // 16 and the data bytes 17 to 24.
    buf.b[0] = static_cast<uint8_t>(keyLen + kcvData[0]);
    memcpy(buf.b + 1, enc, static_cast<size_t>(keyLen));
    memcpy(buf.b + 1 + keyLen, kcvData + 1, kcvData[0]);
    // The check runs over the enciphered key under the source key, so a wrong value is refused
    // before anything is deciphered.
    return iVerifyKcv(srcLen, srcKey, 3, buf.b, expected, aes);
}

// Works in a fixed order: types, slots and load rules, then the source key, then the check value,
// and the store last. An error found by any check therefore returns before the stores are touched.
int write_fmt3(const KeyWriteInfo &w) {
    PedLog("INFO: Welcome to PedWriteKeyFmt03");
    if (w.ucFmt != 3) return ERR_PED_FORMAT;
    int srcStore = 0, srcSlots = 0, dstStore = 0, dstSlots = 0, r;
    // Without a source index the key is taken in clear, which is accepted only while no TLK is
    // stored.
    const bool withSrc = w.ucSrcKeyIdx != 0;
    if (withSrc) {
        // Translates the type number of the request into the type used for storage and its slot
        // count. All later comparisons and the written record use the storage type.
        if (iGetPedKeyInfo(w.ucSrcKeyType, &srcStore, &srcSlots) != 0) return ERR_PED_KEY_TYPE_ERR;
        if (w.ucSrcKeyIdx > srcSlots) return ERR_PED_SRC_INDEX;
        if (srcStore == TYPE_TIK) return ERR_PED_KEY_TYPE_ERR;
    } else if ((r = tlk_slot_empty("ERR: ERR:iCheckIfKeyExist()= %d")) != 0) {
        return r;
    }
    if (iGetPedKeyInfo(w.ucDstKeyType, &dstStore, &dstSlots) != 0) return ERR_PED_KEY_TYPE_ERR;
    // Slots count from 1 in the record and from 0 in the stores, hence the "- 1" at each store
    // call.
    if (w.ucDstKeyIdx == 0 || w.ucDstKeyIdx > dstSlots) return ERR_PED_DST_INDEX;
    // A TIK needs a KSN and the DUKPT store, which PedWriteTIK handles.
    if (dstStore == TYPE_TIK || dstStore == TYPE_IDK) return ERR_PED_KEY_TYPE_ERR;
    if (withSrc && (r = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, srcStore, dstStore)) != 0) return r;
    // The stores below hold DES keys; AES types go through their own command.
    if (iIsAesKeyType(dstStore) || dstStore == TYPE_AES_TIK) return ERR_PED_KEY_TYPE_ERR;
    const int len = w.ucDstKeyLen;
    if (len != 8 && len != 16 && len != 24) {
        PedLog("ERR: PedWriteKey[ucDstKeyLen]: %d", len);
        return ERR_PED_KEY_LENGTH;
    }
    // An 8-byte key passes only while the TLK slot is empty, even when it comes under a source
    // key. A storage error during this lookup also ends as a length error.
    if (len == 8 && tlk_slot_empty("ERR: ERR:iCheckIfKeyExist()= %d") != 0) {
        PedLog("ERR: PedWriteKey[Cipher][ucDstKeyLen]: %d", len);
        return ERR_PED_KEY_LENGTH;
    }
    // The TLK itself must have 16 or 24 bytes, even on a device that has none yet.
    if (dstStore == TYPE_TLK && len == 8) {
        PedLog("ERR: PedWriteKey[TLK][ucDstKeyLen]: %d", len);
        return ERR_PED_KEY_LENGTH;
    }
    if (w.ucKcvMode > 3) return ERR_PED_KCV_MODE;
    Rec out;
    if (withSrc) {
        // The source record lives in this inner block only, so it is wiped before the new key is
        // checked and stored.
        Rec src;
        r = iReadMkskKey(srcStore, &src, w.ucSrcKeyIdx - 1);
        // An empty source slot is reported as a fault of the enciphering key, while storage errors
        // go to the caller as they are.
        if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
        // The TMK store may also hold a record marked TYPE_SM4_TMK, which is let through. Any
        // other mismatch between record and store is refused.
        if (src.ucKeyType != srcStore && !(srcStore == TYPE_TMK && src.ucKeyType == TYPE_SM4_TMK))
            return ERR_PED_ENC_KEY;
        // A key may not travel under a shorter one: a 16-byte source carries 8 or 16 bytes but not
        // 24.
        if (src.ucKeyLen < len) return ERR_PED_KEY_LENGTH;
        // Mode 3 covers the enciphered value and has to be checked here, while the source key is
        // still at hand. Modes 0 to 2 need the clear key and follow after the decipherment.
        if (w.ucKcvMode == 3) {
            r = check_kcv3("PedWriteKey", 150, w.aucDstKeyValue, len, w.aucKcvData, w.aucKcv, src.aucKey,
                           src.ucKeyLen, 0);
            if (r != 0) return r;
        }
        // The last argument gives the direction, 0 to decipher and 1 to encipher. With the
        // property set to "1" the sent value is enciphered under the source key to obtain the
        // clear key.
        r = iTdes(w.aucDstKeyValue, out.aucKey, len, src.aucKey, src.ucKeyLen,
                  prop_is("rt.app.keyenc.mode", "1") ? 1 : 0);
        if (r != 0) return ERR_PED_KEY_LENGTH;
    } else {
        memcpy(out.aucKey, w.aucDstKeyValue, static_cast<size_t>(len));
    }
    if (w.ucKcvMode <= 2) {
        // The check value must match before the key reaches a store. The final 0 marks the key as
        // DES; write_aes passes 1 at the same place.
        r = iVerifyKcv(len, out.aucKey, w.ucKcvMode, w.aucKcvData, w.aucKcv, 0);
        if (r != 0) return r;
    }
    out.ucKeyID = static_cast<uint8_t>(w.ucDstKeyIdx - 1);
    out.ucKeyType = static_cast<uint8_t>(dstStore);
    out.ucKeyLen = static_cast<uint8_t>(len);
    // This type has a store of its own with a separate write call and does not reach the master
    // and session key store below.
    if (dstStore == TYPE_DF_TDFK) {
        r = iWriteDFKey(TYPE_DF_TDFK, &out, w.ucDstKeyIdx - 1);
        if (r != 0) PedLog("ERR: [PedWriteKey]: iWriteDFKey()=%d.", r);
        return r;
    }
    // A key of this type goes through all the checks above and then ends as success with nothing
    // stored.
    if (dstStore == TYPE_RFU) return 0;
    r = iWriteMkskKey(&out, w.ucDstKeyIdx - 1);
    if (r != 0) {
        PedLog("ERR: [PedWriteKey]: iWriteMkskKey()=%d.", r);
        return r;
    }
    // The erase runs only after the new TLK is stored, so a failed write leaves the other keys as
    // they were. Its result becomes the result of the command.
    if (dstStore == TYPE_TLK) r = iEraseKeysForUpdateTLK();
    return r;
}

// The version-B key-block derivation: counter, usage, separator, algorithm, length in bits.
void derive_kb_key(const uint8_t *src, int srcLen, int usage, uint8_t *out) {
    // Each CMAC yields 8 key bytes, so a 16-byte source takes two rounds and a 24-byte source
    // three. The derived key is as long as its source.
    const int blocks = srcLen == 24 ? 3 : 2;
    for (int i = 0; i < blocks; ++i) {
        // The second block for usage 1 under a 16-byte source is 02 00 01 00 00 00 00 80, where
        // 0x0080 is 128 bits. A 24-byte source sets the algorithm to 1 and the length to 0x00C0,
        // 192 bits.
        uint8_t d[8] = {static_cast<uint8_t>(i + 1), 0, static_cast<uint8_t>(usage), 0, 0,
                        static_cast<uint8_t>(srcLen == 24 ? 1 : 0), 0,
                        static_cast<uint8_t>(srcLen == 24 ? 0xC0 : 0x80)};
        uint8_t mac[16] = {};
        iCMAC(d, 8, src, srcLen, PED_MODE_DES_DEC, mac);
        memcpy(out + 8 * i, mac, 8);
        PedWipe(mac, sizeof mac);
    }
}

int write_fmt4(const uint8_t *blk) {
    // The 64-byte block has 8 clear header bytes, 48 enciphered bytes and an 8-byte MAC. After
    // deciphering, byte 11 is the destination type, 12 the key length, 13 to 36 the key, 37 the
    // check mode, 38 to 45 the check value and 46 to 55 the KSN.
    int srcStore = 0, srcSlots = 0, dstStore = 0, dstSlots = 0;
    if (iGetPedKeyInfo(blk[1], &srcStore, &srcSlots) != 0 || (srcStore != TYPE_TLK && srcStore != TYPE_TMK))
        return ERR_PED_KEY_TYPE_ERR;
    if (blk[2] < 1 || blk[2] > srcSlots) return ERR_PED_SRC_INDEX;
    Rec src;
    int r = iReadMkskKey(srcStore, &src, blk[2] - 1);
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
    // Other lengths are refused because derive_kb_key knows two-part and three-part keys only.
    if (src.ucKeyType != srcStore || (src.ucKeyLen != 16 && src.ucKeyLen != 24)) return ERR_PED_ENC_KEY;
    Buf<24> kbek, kbak;
    // Usage 0 gives the key that enciphers the block, usage 1 the key for its MAC. Using separate
    // keys keeps the source key itself out of both operations.
    derive_kb_key(src.aucKey, src.ucKeyLen, 0, kbek.b);
    derive_kb_key(src.aucKey, src.ucKeyLen, 1, kbak.b);
    Buf<56> clear;
    // The header goes in front of the deciphered part because the MAC is taken over both.
    memcpy(clear.b, blk, 8);
    // The MAC at offset 56 also serves as the initial vector. It is computed over the clear data,
    // so the block has to be deciphered before it can be verified.
    r = iCBC(blk + 56, blk + 8, clear.b + 8, 48, kbek.b, src.ucKeyLen, PED_MODE_DES_DEC);
    if (r != 0) return ERR_PED_FORMAT;
    uint8_t mac[8] = {};
    // The 56 bytes include the header, so a change to the source type, source slot or destination
    // slot also breaks the MAC.
    iCMAC(clear.b, 56, kbak.b, src.ucKeyLen, PED_MODE_DES_DEC, mac);
    uint8_t diff = 0;
    // Differences are collected over all 8 bytes without an early exit, so the run time does not
    // show how many bytes matched.
    for (int i = 0; i < 8; ++i) diff = static_cast<uint8_t>(diff | (mac[i] ^ blk[56 + i]));
    if (diff != 0) return ERR_PED_MAC;
    const uint8_t *c = clear.b;  // offsets as in the block
    // Deciphered fields are used only from here on, after the MAC has matched.
    if (iGetPedKeyInfo(c[11], &dstStore, &dstSlots) != 0 ||
        !(dstStore == TYPE_TIK || (dstStore >= TYPE_TMK && dstStore <= TYPE_TCHDK)))
        return ERR_PED_KEY_TYPE_ERR;
    if (blk[3] < 1 || blk[3] > dstSlots) return ERR_PED_DST_INDEX;
    if ((r = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, srcStore, dstStore)) != 0) return r;
    const int len = c[12];
    // The key has 16 or 24 bytes and is no longer than its source. TYPE_TCHDK takes 24 only, so it
    // cannot be loaded under a 16-byte source.
    if (len > src.ucKeyLen || !(len == 24 || (len == 16 && dstStore != TYPE_TCHDK))) return ERR_PED_KEY_LENGTH;
    const int kcvMode = c[37];
    if (kcvMode > 1) return ERR_PED_KCV_MODE;
    if (dstStore == TYPE_TIK) {
        uint8_t ksn[10];
        memcpy(ksn, c + 46, 10);
        // Sets up the DUKPT group from the initial key and its KSN. The extra record with the
        // check value is written afterwards as a second step.
        r = iDukptKeyInit(blk[3] - 1, len, c + 13, ksn);
        if (r != 0) return r;
        PedDukptExInfo ex;
        memset(&ex, 0, sizeof ex);
        ex.ucGroup = static_cast<uint8_t>(blk[3] - 1);
        // PedGetKcv later reports this stored value instead of computing one. Mode 1 keeps the
        // value from the block, mode 0 computes it by enciphering eight zero bytes under the
        // initial key.
        if (kcvMode == 1) {
            memcpy(ex.aucKcv, c + 38, 8);
        } else {
            uint8_t zero[8] = {};
            iTdes(zero, ex.aucKcv, 8, c + 13, len, 1);
        }
        r = iWriteDukptKeyExInfo(blk[3] - 1, reinterpret_cast<uint8_t *>(&ex));
        // Takes the new initial key back out when its check value cannot be stored, so the group
        // is not left half written.
        if (r != 0) iEraseDukptKey(blk[3] - 1);
        return r;
    }
    if (kcvMode == 1) {
        // Mode 0 carries no check value, and the block MAC alone vouches for the key.
        r = iVerifyKcv(len, c + 13, 1, nullptr, c + 38, 0);
        if (r != 0) return r;
    }
    Rec out;
    out.ucKeyType = static_cast<uint8_t>(dstStore);
    out.ucKeyLen = static_cast<uint8_t>(len);
    memcpy(out.aucKey, c + 13, static_cast<size_t>(len));
    return iWriteMkskKey(&out, blk[3] - 1);
}

}  // namespace

// The first byte selects the record format, and each format checks its own minimum length before
// reading further. Longer input is accepted and the surplus ignored.
extern "C" int PedWriteKey(const uint8_t *rec, uint32_t len) {
    if (!rec || len < 1) return ERR_PED_BAD_ARG;
    if (rec[0] == 3) {
        if (len < sizeof(KeyWriteInfo)) return ERR_PED_BAD_ARG;
        KeyWriteInfo w;
        memcpy(&w, rec, sizeof w);
        int r = write_fmt3(w);
        // The clear copy is wiped whether the write succeeded or not, before the state is updated.
        PedWipe(&w, sizeof w);
        return mark_normal(r);
    }
    if (rec[0] == 4) {
        // These two models do not offer format 4, so the block is refused before its length is
        // looked at.
        if (PedIsModel("KN706") || PedIsModel("KN908")) return ERR_PED_UNSUPPORTED;
        // 8 header bytes, 48 enciphered bytes and 8 MAC bytes.
        if (len < 64) return ERR_PED_BAD_ARG;
        return mark_normal(write_fmt4(rec));
    }
    PedLog("ERR: PedWriteKey ucFmt = %d", rec[0]);
    return ERR_PED_FORMAT;
}

// The caller must supply at least 184 readable bytes, since no length comes with the pointer.
extern "C" int PedWriteTIK(const uint8_t *rec184) {
    KeyWriteInfo w;
    memcpy(&w, rec184, sizeof w);
    // A guard object, because the function returns from many places and the record may hold a
    // clear key.
    struct Wipe {
        KeyWriteInfo *w;
        ~Wipe() { PedWipe(w, sizeof *w); }
    } wipe{&w};
    if (w.ucFmt != 3) return ERR_PED_FORMAT;
    if (w.ucDstKeyType != TYPE_TIK) {
        PedLog("ERR: PedWriteTIK[ucDstKeyType]: %d", w.ucDstKeyType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    if (w.ucDstKeyIdx < 1 || w.ucDstKeyIdx > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    int r;
    const bool withSrc = w.ucSrcKeyIdx != 0;
    if (withSrc) {
        int st = 0, slots = 0;
        // Only a TLK may encipher an initial key here. A format 4 block also accepts a TMK,
        // subject to the load rules.
        if (iGetPedKeyInfo(w.ucSrcKeyType, &st, &slots) != 0 || st != TYPE_TLK) return ERR_PED_KEY_TYPE_ERR;
        if (w.ucSrcKeyIdx > slots) return ERR_PED_SRC_INDEX;
        if ((r = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, st, TYPE_TIK)) != 0) return r;
    } else if ((r = tlk_slot_empty("ERR: iCheckIfKeyExist[TLK]: %d")) != 0) {
        return r;
    }
    const int len = w.ucDstKeyLen;
    // Unlike write_fmt3, this takes no 24-byte keys.
    if (len != 8 && len != 16) return ERR_PED_KEY_LENGTH;
    if (w.ucKcvMode > 3) return ERR_PED_KCV_MODE;
    Buf<24> key;
    if (withSrc) {
        Rec tlk;
        r = iReadMkskKey(TYPE_TLK, &tlk, w.ucSrcKeyIdx - 1);
        if (r != 0) {
            PedLog("ERR: PedWriteTIK[iReadMkskKey]: %d", r);
            return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
        }
        if (tlk.ucKeyType != TYPE_TLK) return ERR_PED_ENC_KEY;
        if (tlk.ucKeyLen < len) return ERR_PED_KEY_LENGTH;
        if (w.ucKcvMode == 3) {
            r = check_kcv3("PedWriteTIK", 150, w.aucDstKeyValue, len, w.aucKcvData, w.aucKcv, tlk.aucKey,
                           tlk.ucKeyLen, 0);
            if (r != 0) {
                // check_kcv3 has already logged the case of too much data, such as 16 + 135 = 151
                // over the bound of 150. Only other failures are logged here.
                if (r != ERR_PED_KCV_MAC || len + w.aucKcvData[0] <= 150)
                    PedLog("ERR: PedWriteTIK[iVerifyKcv %d]; %d", 3, r);
                return r;
            }
        }
        // The direction is fixed to decipher; the property that write_fmt3 consults has no effect
        // here.
        if (iTdes(w.aucDstKeyValue, key.b, len, tlk.aucKey, tlk.ucKeyLen, 0) != 0) return ERR_PED_KEY_LENGTH;
    } else {
        memcpy(key.b, w.aucDstKeyValue, static_cast<size_t>(len));
    }
    if (w.ucKcvMode <= 2) {
        r = iVerifyKcv(len, key.b, w.ucKcvMode, w.aucKcvData, w.aucKcv, 0);
        if (r != 0) {
            PedLog("ERR: PedWriteTIK[iVerifyKcv %d]; %d", w.ucKcvMode, r);
            return r;
        }
    }
    uint8_t ksn[10];
    memcpy(ksn, w.aucKsn, 10);
    r = iDukptKeyInit(w.ucDstKeyIdx - 1, len, key.b, ksn);
    if (r != 0) {
        PedLog("ERR: PedWriteTIK[iDukptKeyInit]: %d", r);
        return r;
    }
    PedDukptExInfo ex;
    memset(&ex, 0, sizeof ex);
    ex.ucGroup = static_cast<uint8_t>(w.ucDstKeyIdx - 1);
    // Stored as sent in the record. PedGetKcv returns these bytes and treats eight zeros as "no
    // check value".
    memcpy(ex.aucKcv, w.aucKcv, 8);
    r = iWriteDukptKeyExInfo(w.ucDstKeyIdx - 1, reinterpret_cast<uint8_t *>(&ex));
    if (r != 0) {
        PedLog("ERR: PedWriteTIK[iWriteDukptKeyExInfo]: %d", r);
        return r;
    }
    return mark_normal(0);
}

// Makes a new key by XOR of a stored key with the caller's variant and stores it under the same
// type, so source and destination share one slot range.
extern "C" int PedWriteKeyVar(uint32_t srcIdx, uint32_t dstIdx, uint32_t keyType, const uint8_t *var,
                              uint32_t varLen) {
    if (keyType < TYPE_TMK || keyType > TYPE_TDK) return ERR_PED_KEY_TYPE_ERR;
    int st = 0, slots = 0;
    iGetPedKeyInfo(static_cast<int>(keyType), &st, &slots);
    // Both sides are the same type, so the rule decides whether this type may have variants at
    // all.
    if (int h = iPedKeyLoadAllowed(PED_LOAD_VARIANT, st, st); h != 0) return h;
    if (srcIdx < 1 || srcIdx > static_cast<uint32_t>(slots)) return ERR_PED_SRC_INDEX;
    if (dstIdx < 1 || dstIdx > static_cast<uint32_t>(slots)) return ERR_PED_DST_INDEX;
    Rec src;
    int r = iReadMkskKey(st, &src, static_cast<int>(srcIdx - 1));
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
    if (src.ucKeyType != st) return ERR_PED_ENC_KEY;
    // The variant must cover the whole key.
    if (!var || varLen < src.ucKeyLen) return ERR_PED_BAD_ARG;
    Rec out;
    out.ucKeyType = src.ucKeyType;
    out.ucKeyLen = src.ucKeyLen;
    // A key byte 0x5A with variant byte 0xFF becomes 0xA5, and a variant of zeros copies the key.
    // The source is fully read before the write, so both indexes may be equal.
    for (int i = 0; i < src.ucKeyLen; ++i) out.aucKey[i] = static_cast<uint8_t>(src.aucKey[i] ^ var[i]);
    return mark_normal(iWriteMkskKey(&out, static_cast<int>(dstIdx - 1)));
}

// Runs one stored key through TDES under another and stores the result with the type and length of
// the target key. No key bytes enter or leave through the parameters.
extern "C" int PedDeriveKey(uint32_t srcType, uint32_t srcIdx, uint32_t tgtType, uint32_t tgtIdx, uint32_t dstIdx,
                            uint32_t mode) {
    int sst = 0, sslots = 0, tst = 0, tslots = 0;
    if (iGetPedKeyInfo(static_cast<int>(srcType), &sst, &sslots) != 0 || sst > TYPE_TDK) return ERR_PED_KEY_TYPE_ERR;
    if (iGetPedKeyInfo(static_cast<int>(tgtType), &tst, &tslots) != 0 || tst > TYPE_TDK) return ERR_PED_KEY_TYPE_ERR;
    if (srcIdx < 1 || srcIdx > static_cast<uint32_t>(sslots)) return ERR_PED_SRC_INDEX;
    if (int h = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, sst, tst); h != 0) return h;
    // The result goes into the store of the target type, so both indexes are held against the same
    // slot count.
    if (tgtIdx < 1 || tgtIdx > static_cast<uint32_t>(tslots) || dstIdx < 1 || dstIdx > static_cast<uint32_t>(tslots))
        return ERR_PED_DST_INDEX;
    // Mode 0 deciphers the target key and mode 1 enciphers it.
    if (mode > 1) return ERR_PED_BAD_ARG;
    Rec src, tgt, out;
    int r = iReadMkskKey(sst, &src, static_cast<int>(srcIdx - 1));
    // An empty slot and a record of another type give the same answer, while other read errors
    // pass through. The target key below follows the same pattern with a different code.
    if (r != 0 || src.ucKeyType != sst) return r != 0 && r != ERR_PED_KEY_EMPTY ? r : ERR_PED_ENC_KEY;
    r = iReadMkskKey(tst, &tgt, static_cast<int>(tgtIdx - 1));
    if (r != 0 || tgt.ucKeyType != tst) return r != 0 && r != ERR_PED_KEY_EMPTY ? r : ERR_PED_KEY_TYPE_ERR;
    // Works on copies of both keys, so dstIdx may equal tgtIdx and replace the target key.
    if (iTdes(tgt.aucKey, out.aucKey, tgt.ucKeyLen, src.aucKey, src.ucKeyLen, static_cast<uint8_t>(mode)) != 0)
        return ERR_PED_KEY_LENGTH;
    out.ucKeyType = static_cast<uint8_t>(tst);
    out.ucKeyLen = tgt.ucKeyLen;
    return mark_normal(iWriteMkskKey(&out, static_cast<int>(dstIdx - 1)));
}

// Derives a key from 8 bytes of caller data enciphered under a 16-byte master key. Mode 0 gives 16
// bytes, mode 1 only the first 8.
extern "C" int PedKeyDiversify(uint8_t srcType, uint8_t srcIdx, uint8_t dstType, uint8_t dstIdx, uint8_t mode,
                               const uint8_t *data) {
    if (srcIdx == 0 || dstIdx == 0 || !data || mode > 1) return ERR_PED_BAD_ARG;
    int sst = 0, sslots = 0, dst = 0, dslots = 0;
    if (iGetPedKeyInfo(srcType, &sst, &sslots) != 0) return ERR_PED_ENC_KEY;
    if (srcIdx > sslots) return ERR_PED_SRC_INDEX;
    if (sst != TYPE_TLK && sst != TYPE_TMK) return ERR_PED_ENC_KEY;
    int r = iGetPedKeyInfo(dstType, &dst, &dslots);
    if (r != 0) return r;
    if (dstIdx > dslots) return ERR_PED_DST_INDEX;
    // The type numbers are compared as ranks: a destination numbered below its source is refused,
    // as is one above TYPE_TDK.
    if (dst > TYPE_TDK || dst < sst) return ERR_PED_KEY_TYPE_ERR;
    if ((r = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, sst, dst)) != 0) return r;
    Rec src, out;
    r = iReadMkskKey(sst, &src, srcIdx - 1);
    if (r != 0 || src.ucKeyType != sst) return r != 0 && r != ERR_PED_KEY_EMPTY ? r : ERR_PED_ENC_KEY;
    if (src.ucKeyLen != 16) return ERR_PED_KEY_LENGTH;
    r = iTdes(data, out.aucKey, 8, src.aucKey, 16, 1);
    if (r == 0 && mode == 0) {
        uint8_t inv[8];
        // The second half enciphers the inverted data, so a data byte 0x12 enters as 0xED and the
        // two halves come from different input.
        for (int i = 0; i < 8; ++i) inv[i] = static_cast<uint8_t>(~data[i]);
        r = iTdes(inv, out.aucKey + 8, 8, src.aucKey, 16, 1);
    }
    if (r != 0) {
        PedLog("[%d]iRet=%d", __LINE__, r);
        return r;
    }
    out.ucKeyType = static_cast<uint8_t>(dst);
    // The length tells readers of the record how much of it is key. In mode 1 the second half was
    // not computed and stays zero.
    out.ucKeyLen = mode == 1 ? 8 : 16;
    return mark_normal(iWriteMkskKey(&out, dstIdx - 1));
}

// Takes a 4-byte head of format, source type, source slot and destination slot, followed by a
// TR-31 key block. At least 13 bytes must follow the head.
extern "C" int PedInjectKeyBlock(const uint8_t *rec, uint32_t recLen) {
    if (!rec || recLen < 17 || recLen > 255) return ERR_PED_BAD_ARG;
    if (rec[0] != 8) {
        PedLog("ERR: PedInjectKeyBlock ucFormat = %d", rec[0]);
        return ERR_PED_BAD_ARG;
    }
    const int kt = rec[1];
    if (kt != TYPE_TLK && kt != TYPE_TMK && kt != TYPE_AES_TLK && kt != TYPE_AES_TMK) {
        PedLog("ERR: PedInjectKeyBlock ucKeyType = %d", kt);
        return ERR_PED_KEY_TYPE_ERR;
    }
    int st = 0, slots = 0;
    int r = iGetPedKeyInfo(kt, &st, &slots);
    if (r != 0) {
        PedLog("ERR: PedInjectKeyBlock [iGetPedKeyInfo] iRet = %d", r);
        return ERR_PED_KEY_TYPE_ERR;
    }
    // Byte 2 is the slot of the key that protects the block, with the limit taken from its own
    // type.
    if (rec[2] == 0 || rec[2] > slots) {
        PedLog("ERR: PedInjectKeyBlock ucSrcKeyIdx = %d, iRet = %d", rec[2], ERR_PED_SRC_INDEX);
        return ERR_PED_SRC_INDEX;
    }
    // Only zero is refused here, because the head does not name a destination type whose slot
    // count could be compared.
    if (rec[3] == 0) {
        PedLog("ERR: PedInjectKeyBlock ucDstKeyIdx = %d", rec[3]);
        return ERR_PED_DST_INDEX;
    }
    Rec kbpk;
    // AES and DES master keys sit in separate stores, each with its own read call.
    if (iIsAesKeyType(st)) {
        r = iReadAesKey(st, &kbpk, rec[2] - 1);
        if (r != 0) PedLog("ERR: PedInjectKeyBlock [iReadAesKey] iRet = %d", r);
    } else {
        r = iReadMkskKey(st, &kbpk, rec[2] - 1);
        if (r != 0) PedLog("ERR: PedInjectKeyBlock [iReadMkskKey] iRet = %d", r);
    }
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
    // The record must carry the type that was asked for, so a key is not used in another role than
    // the one it was stored for.
    if (kbpk.ucKeyType != st) {
        PedLog("ERR: PedInjectKeyBlock pstSrcMksk->ucValid=%d : %d", kbpk.ucKeyType, st);
        return ERR_PED_ENC_KEY;
    }
    uint8_t ksn[12], kcv[8];
    // The block starts behind the 4-byte head, so a record of 84 bytes passes on 80. The KSN and
    // check value it returns are not handed to the caller.
    r = s_PedWriteTr31Key(static_cast<int>(recLen - 4), rec + 4, st, kbpk.ucKeyLen, kbpk.aucKey, rec[3], ksn, kcv);
    if (r != 0) PedLog("ERR: PedInjectKeyBlock [s_PedWriteTr31Key] iRet = %d", r);
    return mark_normal(r);
}

extern "C" int PedGetKcv(uint32_t keyType, uint32_t keyIdx, uint32_t dataLen, uint32_t kcvMode, const uint8_t *data,
                         uint8_t *kcv, uint32_t *kcvLen) {
    *kcvLen = 0;
    // Mode 0 enciphers one block with TDES, mode 3 computes a MAC over the data, and mode 4
    // enciphers one block with SM4.
    if (kcvMode != 0 && kcvMode != 3 && kcvMode != 4) return ERR_PED_KCV_MODE;
    if ((kcvMode == 3 || kcvMode == 4) && dataLen % 16 != 0) return ERR_PED_BAD_ARG;
    int st = 0, slots = 0;
    // The SM4 types bypass iGetPedKeyInfo, so their number serves as the storage type and the slot
    // count is set here.
    const bool sm4 = keyType >= 50 && keyType <= 54;
    if (keyType == TYPE_IDK) {
        st = TYPE_IDK;
        slots = 1;
    } else if (sm4) {
        st = static_cast<int>(keyType);
        slots = 100;
    } else if (iGetPedKeyInfo(static_cast<int>(keyType), &st, &slots) != 0) {
        return ERR_PED_KEY_TYPE_ERR;
    }
    const bool aes = iIsAesKeyType(st) != 0;
    // AES keys have a MAC check value only.
    if (aes && kcvMode != 3) return ERR_PED_BAD_ARG;
    if (!aes && !(st == TYPE_TIK || (st >= TYPE_TLK && st <= TYPE_TCHDK) || st == TYPE_IDK || st == TYPE_AES_TIK ||
                  sm4))
        return ERR_PED_KEY_TYPE_ERR;
    if (keyIdx < 1 || keyIdx > static_cast<uint32_t>(slots)) return ERR_PED_KEY_INDEX;
    // SM4 encipherment applies to the SM4 types and the identity key; other keys are refused
    // before they are read.
    if (kcvMode == 4 && !sm4 && st != TYPE_IDK) {
        PedLog("ERR: PedGetKcv ucPedKeyType=%02x, KcvMode = %02x", keyType, kcvMode);
        return ERR_PED_KEY_TYPE_ERR;
    }
    if (st == TYPE_TIK) {
        uint8_t ex[48];
        int r = iReadDukptKeyExInfo(static_cast<int>(keyIdx - 1), ex);
        if (r != 0) return r;
        static const uint8_t zero[8] = {};
        // The record starts with the group byte, so the check value sits at offset 1. All zeros
        // means none was stored with the key.
        if (memcmp(ex + 1, zero, 8) == 0) return ERR_PED_NO_DUKPT_KCV;
        memcpy(kcv, ex + 1, 8);
        *kcvLen = 8;
        return 0;
    }
    if (st == TYPE_AES_TIK) {
        int keyLen = 0;
        uint8_t ksn[12];
        // Takes the index counted from 1, unlike the other read calls here, which take it from 0.
        int r = PedGetKcvAesDukpt(static_cast<int>(keyIdx), &keyLen, ksn, kcv);
        if (r != 0) {
            PedLog("ERR: PedGetKcv [PedGetKcvAesDukpt] iRet = %d", r);
            return r;
        }
        *kcvLen = 8;
        return 0;
    }
    Rec key;
    int r;
    if (st == TYPE_IDK)
        r = iReadIdKey(&key, 0);
    else if (sm4)
        r = iReadSM4Key(st, static_cast<int>(keyIdx - 1), &key);
    else if (aes)
        r = iReadAesKey(st, &key, static_cast<int>(keyIdx - 1));
    else
        r = iReadMkskKey(st, &key, static_cast<int>(keyIdx - 1));
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    // A request with type 37 that maps to the AES TDK store is let through even if the record
    // carries another type.
    if (key.ucKeyType != st && !(st == TYPE_AES_TDK && keyType == 37)) return ERR_PED_KEY_TYPE_ERR;
    Buf<16> full;
    // The identity key's record keeps its state byte before the key.
    const uint8_t *kb = st == TYPE_IDK ? key.aucKey + 1 : key.aucKey;
    static const uint8_t zero8[8] = {};
    // Data shorter than one block is replaced by eight zero bytes, the usual input for a DES check
    // value.
    const uint8_t *in = data && dataLen >= 8 ? data : zero8;
    if (kcvMode == 0) {
        r = iTdes(in, full.b, 8, kb, key.ucKeyLen, 1);
    } else if (kcvMode == 3) {
        static const uint8_t none[1] = {0};
        r = iGetMac(kb, key.ucKeyLen, data ? data : none, static_cast<int>(dataLen), 3, aes ? 1 : 0, full.b);
    } else {
        static const uint8_t zero16[16] = {};
        r = SM4(data && dataLen >= 16 ? data : zero16, 16, nullptr, kb, full.b, 1);
    }
    if (r != 0) return r;
    // Only a short prefix leaves the device: 5 bytes for AES keys, otherwise 3, or 4 when the
    // property asks for it. The rest is wiped with the buffer. The two DUKPT types returned 8
    // bytes earlier.
    uint32_t n = aes ? 5 : 3;
    if (!aes && prop_is("persist.sys.kcv.len", "4")) n = 4;
    memcpy(kcv, full.b, n);
    *kcvLen = n;
    return 0;
}

namespace {

// The write record of command 31.
struct AesKeyWriteInfo {
    uint8_t ucFmt;
    uint8_t ucSrcKeyType;
    uint8_t ucSrcKeyIdx;
    uint8_t ucDstKeyIdx;
    uint8_t aucRfu[7];
    uint8_t ucDstKeyType;
    uint8_t ucDstKeyLen;
    // Always 32 bytes wide. Shorter keys stand at the front.
    uint8_t aucDstKeyValue[32];
    uint8_t ucKcvMode;
    uint8_t aucKcvData[128];
    uint8_t aucKcv[8];
};
// Same reason as for the other write record: 4 + 7 + 2 + 32 + 1 + 128 + 8 = 182, without a KSN at
// the end.
static_assert(sizeof(AesKeyWriteInfo) == 182, "AES key write record");

// One path for two hierarchies. With legacy set, AES keys arrive under a DES TLK or TMK and are
// deciphered with TDES; otherwise the source must be an AES TMK.
int write_aes(const AesKeyWriteInfo &w, bool legacy) {
    PedLog("INFO: Welcome to PedWriteAesKey");
    if (w.ucFmt != 3) return ERR_PED_FORMAT;
    int srcStore = 0, srcSlots = 0, dstStore = 0, dstSlots = 0, r;
    const bool withSrc = w.ucSrcKeyIdx != 0;
    if (withSrc) {
        if (iGetPedKeyInfo(w.ucSrcKeyType, &srcStore, &srcSlots) != 0) return ERR_PED_ENC_KEY;
        if (legacy ? (srcStore != TYPE_TLK && srcStore != TYPE_TMK) : srcStore != TYPE_AES_TMK)
            return ERR_PED_ENC_KEY;
        if (w.ucSrcKeyIdx > srcSlots) return ERR_PED_SRC_INDEX;
    } else if (legacy && (r = tlk_slot_empty("ERR: iCheckIfKeyExist()= %d")) != 0) {
        return r;
    }
    if (iGetPedKeyInfo(w.ucDstKeyType, &dstStore, &dstSlots) != 0) return ERR_PED_KEY_TYPE_ERR;
    // An AES TMK can be loaded only outside legacy mode.
    if (!(dstStore == TYPE_AES_TDK || dstStore == TYPE_AES_TPK || dstStore == TYPE_AES_TAK ||
          (!legacy && dstStore == TYPE_AES_TMK)))
        return ERR_PED_KEY_TYPE_ERR;
    if (w.ucDstKeyIdx < 1 || w.ucDstKeyIdx > dstSlots) return ERR_PED_DST_INDEX;
    if (withSrc && (r = iPedKeyLoadAllowed(PED_LOAD_UNDER_KEY, srcStore, dstStore)) != 0) return r;
    const int len = w.ucDstKeyLen;
    if (len != 16 && len != 24 && len != 32) {
        PedLog("ERR: PedWriteAesKey[ucDstKeyLen]: %d", len);
        return ERR_PED_KEY_LENGTH;
    }
    if (w.ucKcvMode > 3) return ERR_PED_KCV_MODE;
    Rec out;
    if (withSrc) {
        Rec src;
        r = legacy ? iReadMkskKey(srcStore, &src, w.ucSrcKeyIdx - 1) : iReadAesKey(srcStore, &src, w.ucSrcKeyIdx - 1);
        if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_ENC_KEY : r;
        if (src.ucKeyType != srcStore) return ERR_PED_ENC_KEY;
        if (w.ucKcvMode == 3) {
            // Both bounds leave room for 126 data bytes behind the longest key: 24 + 126 = 150 and
            // 32 + 126 = 158.
            r = check_kcv3(legacy ? "PedWriteKey" : "PedWriteAesKey", legacy ? 150 : 158, w.aucDstKeyValue, len,
                           w.aucKcvData, w.aucKcv, src.aucKey, src.ucKeyLen, legacy ? 0 : 1);
            if (r != 0) return r;
        }
        if (legacy)
            r = iTdes(w.aucDstKeyValue, out.aucKey, len, src.aucKey, src.ucKeyLen, 0);
        else
            r = iECB(w.aucDstKeyValue, out.aucKey, 32, src.aucKey, src.ucKeyLen, PED_MODE_AES_DEC);
        if (r != 0) return ERR_PED_KEY_LENGTH;
    } else {
        memcpy(out.aucKey, w.aucDstKeyValue, static_cast<size_t>(len));
    }
    // AES works on 16-byte blocks, so the whole 32-byte field is deciphered even for a 24-byte
    // key. The 8 bytes behind such a key are padding and are cleared here, so they do not end up
    // in the stored record.
    memset(out.aucKey + len, 0, sizeof out.aucKey - static_cast<size_t>(len));
    if (w.ucKcvMode <= 2) {
        r = iVerifyKcv(len, out.aucKey, w.ucKcvMode, w.aucKcvData, w.aucKcv, 1);
        if (r != 0) return r;
    }
    out.ucKeyType = static_cast<uint8_t>(dstStore);
    out.ucKeyLen = static_cast<uint8_t>(len);
    return iWriteAesKey(&out, w.ucDstKeyIdx - 1);
}

}  // namespace

// The caller must supply 182 readable bytes. The property is read on each call, so a change takes
// effect with the next write.
extern "C" int PedWriteAesKeyCmd(const uint8_t *rec182) {
    AesKeyWriteInfo w;
    memcpy(&w, rec182, sizeof w);
    int r = write_aes(w, prop_is("persist.sys.ped.waes.legacy", "1"));
    PedWipe(&w, sizeof w);
    return mark_normal(r);
}
