// The AES DUKPT commands of component 64: the payload decoders and the MAC, PIN-block and data
// operations under the working key of the current transaction.
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_pinblock.h"
#include "ped_api/ped_api.h"
#include "ped_core/ped_pin.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_mksk.h"
#include "payload_cursor.h"
#include "ped_log.h"

namespace {

// Bounds the data of commands 73 and 75. The parser applies it before PedAesDukptCommand casts the
// length to int, and the MAC and data functions apply it again because they can be called
// directly.
constexpr int kMaxData = 8192;

// Owner of one derived key. The destructor wipes it, so each return after the derivation, early
// errors included, clears the key from the stack.
struct WorkKey {
    uint8_t key[32] = {};
    int len = 0;
    ~WorkKey() { PedWipe(key, sizeof key); }
};

void put_le32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

using Cursor = ped_api_detail::ByteCursor;
using ped_api_detail::le32;

// Command 70 loads in clear: only while the terminal's TLK slot is empty.
int clear_load_allowed(void) {
    // The error code is the good case here: ERR_PED_KEY_EMPTY allows the load, 0 means a TLK is
    // present and becomes ERR_PED_SRC_INDEX. Other codes pass through, so a failed look-up refuses
    // the load as well.
    int r = iCheckIfKeyExist(TYPE_TLK, 0);
    if (r == ERR_PED_KEY_EMPTY) return 0;
    if (r == 0) {
        PedLog("ERR: iCheckIfKeyExist[TLK]: %d", r);
        return ERR_PED_SRC_INDEX;
    }
    return r;
}

}  // namespace

// Splits a payload into q by command number. The pointer fields keep what the cursor returned,
// without a copy, so payload must stay valid while q is in use; the PAN and the PIN-length list
// are copied. Single reads are not checked: the cursor's ok flag is tested once at the end.
extern "C" int PedParseAesDukptReq(uint32_t command, const uint8_t *payload, uint32_t len, PedAesDukptReq *q) {
    if (!q || (!payload && len != 0)) return ERR_PED_BAD_ARG;
    memset(q, 0, sizeof *q);
    q->uiCommand = command;
    Cursor c{payload, len};
    switch (command) {
        case 70:
            q->pucInfo = c.take(sizeof(PedAesTikWriteInfo));
            break;
        case 71:
        case 72:
            q->ucGroup = c.u8();
            break;
        case 73:
            q->ucGroup = c.u8();
            q->uiDataLen = c.u32();
            // The limit is tested before the bytes are taken. A payload too short to hold the
            // length itself falls through to the final check and gets the same error.
            if (c.ok && q->uiDataLen > kMaxData) return ERR_PED_BAD_ARG;
            q->pucData = c.take(q->uiDataLen);
            q->ucKeyType = c.u8();
            q->ucMode = c.u8();
            break;
        case 74: {
            q->ucGroup = c.u8();
            uint8_t n = c.u8();
            // Both counts come from the payload and are bounded before they size a memcpy into the
            // arrays of q.
            if (n > 128) return ERR_PED_BAD_ARG;
            const uint8_t *pan = c.take(n);
            if (pan) memcpy(q->acPan, pan, n);
            n = c.u8();
            if (n > 64) return ERR_PED_BAD_ARG;
            const uint8_t *lens = c.take(n);
            if (lens) memcpy(q->acExpPinLen, lens, n);
            q->ucKeyType = c.u8();
            q->ucMode = c.u8();
            q->uiTimeoutMs = c.u32();
            break;
        }
        case 75:
            q->ucGroup = c.u8();
            q->ucSelector = c.u8();
            q->pucIv = c.take(16);
            q->uiDataLen = c.u32();
            if (c.ok && q->uiDataLen > kMaxData) return ERR_PED_BAD_ARG;
            q->pucData = c.take(q->uiDataLen);
            q->ucKeyType = c.u8();
            q->ucMode = c.u8();
            break;
        default:
            return ERR_PED_UNSUPPORTED;
    }
    return c.ok ? 0 : ERR_PED_BAD_ARG;
}

// The top three bits of the mode byte choose the key usage and the low five the MAC method: 0x43
// gives family 0x40, a verification key, and macMode 3. ksn goes to the key derivation, and mac
// must have room for 32 bytes.
extern "C" int PedGetMacAesDukpt(int group1, const uint8_t *data, int len, int keyType, int mode, uint8_t *ksn,
                                 uint8_t *mac) {
    PedLog("INFO: Welcom to PedGetMacAesDukpt GroupIdx=%d, DataInLen=%d, KeyType=%d, Mode=%d", group1, len, keyType,
           mode);
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if ((!data && len > 0) || !ksn || !mac || len < 0 || len > kMaxData) return ERR_PED_BAD_ARG;
    // Empty data is accepted with macMode 3 only, once per family; 0x25 with len 0 is refused.
    if (len == 0 && mode != 0x23 && mode != 0x43 && mode != 0x63) return ERR_PED_BAD_ARG;
    const int family = mode & 0xE0, macMode = mode & 0x1F;
    int usage;
    if (family == 0x20)
        usage = AES_DUKPT_USE_MAC_BOTH;
    else if (family == 0x40)
        usage = AES_DUKPT_USE_MAC_VER;
    else if (family == 0x60)
        usage = AES_DUKPT_USE_MAC_GEN;
    else
        usage = -1;
    // Leaves macMode 0 to 3 and 5. A mode without a family, such as 0x03, ends here through usage
    // -1.
    if (usage < 0 || macMode == 4 || macMode > 5) {
        PedLog("ERR: PedGetMacAesDukpt Mode = 0x%x", mode);
        return ERR_PED_BAD_ARG;
    }
    WorkKey w;
    // Groups count from 1 in the command and from 0 in the key store, hence the minus one.
    int r = iAesDukptGetKey(group1 - 1, usage, keyType, &w.len, w.key, ksn);
    if (r != 0) {
        PedLog("ERR: PedGetMacAesDukpt [iAesDukptGetKey] iRet = %d", r);
        return r;
    }
    if (keyType > 7) {
        PedLog("ERR: PedGetMacAesDukpt KeyType=%d", keyType);
        return ERR_PED_BAD_ARG;
    }
    // Key types 5 to 7 go with macMode 5 alone: type 6 passes with mode 0x65 and is refused with
    // 0x61.
    if (keyType >= 5 && macMode != 5) {
        PedLog("ERR: PedGetMacAesDukpt KeyType=%d, ucMacMode=%d", keyType, macMode);
        return ERR_PED_BAD_ARG;
    }
    // The reply field is a fixed 32 bytes, so a shorter MAC is followed by zeros and not by stale
    // memory.
    memset(mac, 0, 32);
    static const uint8_t kEmpty[1] = {0};
    // kEmpty gives iGetMac a non-null pointer when the caller passed null with length 0.
    r = iGetMac(w.key, w.len, data ? data : kEmpty, len, macMode, keyType >= 2 ? 1 : 0, mac);
    if (r != 0) {
        PedLog("ERR: PedGetMacAesDukpt iGetMac KeyType=%d, ucMacMode=%d, iRet = %d", keyType, macMode, r);
        memset(mac, 0, 32);
    }
    return r;
}

// The key is derived before the PIN is asked for, so a missing key fails before the cardholder
// types anything. block must hold 16 bytes in all modes.
extern "C" int PedGetPinAesDukpt(int group1, const char *pan, const char *expPinLen, int keyType, int mode,
                                 uint32_t timeoutMs, uint8_t *ksn, uint8_t *block) {
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!pan || !expPinLen || !ksn || !block) return ERR_PED_BAD_ARG;
    if (keyType < 0 || keyType > 4 || mode < 0x20 || mode > 0x24 || timeoutMs > 300000) {
        PedLog("ERR: PedGetPinAesDukpt KeyType=%d, Mode=0x%x, TimeoutMs=%lu", keyType, mode,
               static_cast<unsigned long>(timeoutMs));
        return ERR_PED_BAD_ARG;
    }
    // Mode 0x24 runs on AES and needs key types 2 to 4; modes 0x20 to 0x23 use TDES and need type
    // 0 or 1.
    if ((mode == 0x24 && keyType < 2) || (mode != 0x24 && keyType > 1)) {
        PedLog("ERR: PedGetPinAesDukpt KeyType=%d, Mode=0x%x", keyType, mode);
        return ERR_PED_BAD_ARG;
    }
    int r = iPedCheckPinInputInterval(0);
    if (r != 0) return r;
    WorkKey w;
    r = iAesDukptGetKey(group1 - 1, AES_DUKPT_USE_PIN, keyType, &w.len, w.key, ksn);
    if (r != 0) {
        PedLog("ERR: PedGetPinAesDukpt [iAesDukptGetKey] iRet = %d", r);
        return r;
    }
    // Holds the PIN text and the ISO 4 fields together, so one destructor wipes both on each way
    // out.
    struct Pin {
        char text[33] = {};
        uint8_t fields[32] = {};
        ~Pin() { PedWipe(this, sizeof *this); }
    } pin;
    r = iPedInputPin(expPinLen, pin.text, timeoutMs == 0 ? 30000 : timeoutMs, nullptr, 12);
    if (r != 0) {
        PedLog("ERR: PedGetPinAesDukpt [iPedInputPin] iRet = %d", r);
        return r;
    }
    // The TDES path writes 8 bytes only; clearing all 16 leaves the second half of the reply field
    // zero.
    memset(block, 0, 16);
    if (mode == 0x24) {
        r = iMakeIso4PinFields(pan, pin.text, pin.fields);
        if (r != 0) {
            PedLog("ERR: PedGetPinAesDukpt [iMakePlainPin] ucPinMode=%d,iRet=%d", mode, r);
            return r;
        }
        uint8_t t[16];
        // The first 16-byte field is enciphered, XORed with the second one and enciphered again,
        // so the block depends on both under the same key.
        s_AesBlockCached(pin.fields, t, w.key, w.len, 1);
        for (int i = 0; i < 16; ++i) t[i] ^= pin.fields[16 + i];
        s_AesBlockCached(t, block, w.key, w.len, 1);
        PedWipe(t, sizeof t);
        return 0;
    }
    // The length has to be taken now, because iMakePlainPin overwrites the text with the plain
    // block that is enciphered below. The format number is the mode's offset from 0x20: 0x23 asks
    // for format 3.
    const int pinLen = static_cast<int>(strlen(pin.text));
    r = iMakePlainPin(pan, mode - 0x20, pinLen, reinterpret_cast<unsigned char *>(pin.text));
    if (r != 0) {
        PedLog("ERR: PedGetPinAesDukpt [iMakePlainPin] ucPinMode=%d,iRet=%d", mode, r);
        return r;
    }
    return iTdes(reinterpret_cast<unsigned char *>(pin.text), block, 8, w.key, w.len, 1);
}

// Mode 0 and 1 are ECB, 2 and 3 are CBC; the odd ones encipher. iv must be non-null even for ECB,
// which does not use it.
extern "C" int PedCalcAesDukpt(int group1, int selector, const uint8_t *iv, const uint8_t *data, int len, int keyType,
                               int mode, uint8_t *ksn, uint8_t *out) {
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!iv || !data || !ksn || !out || len < 1 || len > kMaxData || len % 8 != 0 || keyType < 0 || keyType > 4 ||
        mode < 0 || mode > 3)
        return ERR_PED_BAD_ARG;
    int usage;
    // Selector 1 serves both directions, 4 only enciphering and 5 only deciphering. Selector 4
    // with mode 2 therefore ends in ERR_PED_BAD_ARG before a key is derived.
    if (selector == 1)
        usage = AES_DUKPT_USE_ENC_BOTH;
    else if (selector == 4 && (mode == 1 || mode == 3))
        usage = AES_DUKPT_USE_ENC;
    else if (selector == 5 && (mode == 0 || mode == 2))
        usage = AES_DUKPT_USE_DEC;
    else
        return ERR_PED_BAD_ARG;
    WorkKey w;
    int r = iAesDukptGetKey(group1 - 1, usage, keyType, &w.len, w.key, ksn);
    if (r != 0) {
        PedLog("ERR: PedCalcAesDukpt [iAesDukptGetKey] iRet = %d", r);
        return r;
    }
    const bool enc = mode == 1 || mode == 3;
    const uint8_t cmode = keyType <= 1 ? (enc ? PED_MODE_DES_ENC : PED_MODE_DES_DEC)
                                        : (enc ? PED_MODE_AES_ENC : PED_MODE_AES_DEC);
    r = mode <= 1 ? iECB(data, out, len, w.key, w.len, cmode) : iCBC(iv, data, out, len, w.key, w.len, cmode);
    if (r != 0) {
        PedLog("ERR: PedCalcAesDukpt data calc KeyType=%d, Mode=%d iRet=%d", keyType, mode, r);
        // Partial output of a failed run is erased, and the cipher's own code survives only in the
        // log.
        PedWipe(out, static_cast<size_t>(len));
        return ERR_PED_BAD_ARG;
    }
    return 0;
}

// Runs one command and returns the reply length. The reply is the little-endian result, a 12-byte
// KSN field at offset 4 and the output at offset 16, so ans needs up to 16 + 8192 bytes.
extern "C" uint32_t PedAesDukptCommand(uint32_t command, const uint8_t *payload, uint32_t len, uint8_t *ans) {
    PedAesDukptReq q;
    int r = PedParseAesDukptReq(command, payload, len, &q);
    uint32_t n = 4;
    if (r == 0) {
        switch (command) {
            case 70: {
                PedAesTikWriteInfo info;
                // A local copy gives the structure proper alignment, which a pointer into payload
                // bytes need not have, and it can be wiped after the load.
                memcpy(&info, q.pucInfo, sizeof info);
                // Source index 0 marks a load in clear and needs the empty TLK slot; other indexes
                // skip that test.
                r = info.ucSrcKeyIdx == 0 ? clear_load_allowed() : 0;
                if (r == 0) r = PedWriteAesTIK(&info);
                PedWipe(&info, sizeof info);
                break;
            }
            case 71:
                r = PedGetKsnAesDukpt(q.ucGroup, ans + 4);
                n += 12;
                break;
            case 72:
                r = PedIncreaseKsnAesDukpt(q.ucGroup);
                break;
            case 73:
                r = PedGetMacAesDukpt(q.ucGroup, q.pucData, static_cast<int>(q.uiDataLen), q.ucKeyType, q.ucMode,
                                      ans + 4, ans + 16);
                n += 12 + 32;
                break;
            case 74:
                r = PedGetPinAesDukpt(q.ucGroup, q.acPan, q.acExpPinLen, q.ucKeyType, q.ucMode, q.uiTimeoutMs,
                                      ans + 4, ans + 16);
                n += 12 + 16;
                break;
            case 75:
                r = PedCalcAesDukpt(q.ucGroup, q.ucSelector, q.pucIv, q.pucData, static_cast<int>(q.uiDataLen),
                                    q.ucKeyType, q.ucMode, ans + 4, ans + 16);
                n += 12 + q.uiDataLen;
                break;
        }
    }
    // After an error the reply shrinks to the result word, whatever length the case had added.
    if (r != 0) n = 4;
    put_le32(ans, static_cast<uint32_t>(r));
    return n;
}
