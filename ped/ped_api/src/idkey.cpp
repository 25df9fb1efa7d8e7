// The identity key: a 16-byte key that the terminal makes itself and keeps in slot 0 of its own
// file, a one-way state flag, export under the deployment's RSA public key and SM4 under the key.
// Two properties mirror the key's state and check value for other programs.
#include <stdio.h>
#include <string.h>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_alg/ped_rsa.h"
#include "ped_api/ped_df_ecc.h"
#include "ped_core/ped_deploy.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_df_idk.h"
#include "ped_log.h"
#include "syscore/properties.h"

namespace {

constexpr int kIdKeyLen = 16;
// Erasing covers all ten slots, while the identity key itself lives in slot 0.
constexpr int kIdSlots = 10;
constexpr int kExportModulusLen = 256;
constexpr int kExportExponentLen = 4;
constexpr int kCalcMax = 1024;

const char kStateProp[] = "persist.sys.snkey.state";
const char kKcvProp[] = "persist.sys.snkey.kcv";

void set_state_prop(int state) {
    // Twelve bytes hold the longest int, -2147483648, with its terminator.
    char text[12];
    snprintf(text, sizeof text, "%d", state);
    property_set(kStateProp, text);
}

// The first three bytes of the key's TDES encipherment of zeros, as upper-case hex.
void set_kcv_prop(const uint8_t *key16) {
    static const uint8_t zero[8] = {};
    uint8_t enc[8];
    // The text stays 000000 when there is no key or the encipherment fails. Otherwise a result
    // starting A1 0B 3C is published as A10B3C.
    char text[8] = "000000";
    if (key16 && iECB(zero, enc, 8, key16, kIdKeyLen, PED_MODE_DES_ENC) == 0)
        snprintf(text, sizeof text, "%02X%02X%02X", enc[0], enc[1], enc[2]);
    PedWipe(enc, sizeof enc);
    property_set(kKcvProp, text);
}

int hex_nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The export public key from the deployment values: modulus, then exponent.
bool export_key(uint8_t *modulus, uint8_t *exponent) {
    constexpr int kBytes = kExportModulusLen + kExportExponentLen;
    char text[2 * kBytes + 2];
    // Exactly 520 hex digits are required: 512 for the modulus and 8 for the exponent.
    if (PedDeployValue(PED_IDK_EXPORT_KEY_NAME, text, sizeof text) != 2 * kBytes) return false;
    // Digits are decoded into a local buffer first, so modulus and exponent stay untouched if a
    // bad digit turns up halfway.
    uint8_t raw[kBytes];
    for (int i = 0; i < kBytes; ++i) {
        int hi = hex_nibble(text[2 * i]), lo = hex_nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        raw[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    memcpy(modulus, raw, kExportModulusLen);
    memcpy(exponent, raw + kExportModulusLen, kExportExponentLen);
    return true;
}

}  // namespace

extern "C" {

// Overwrites whatever slot 0 holds. In the record aucKey[0] is the state and the 16 key bytes
// follow at 1 to 16, which is why the other functions here pass aucKey + 1 as the key.
int s_iGenIDKey(void) {
    PedKeyRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.ucKeyType = TYPE_IDK;
    rec.ucKeyLen = kIdKeyLen;
    rec.aucKey[0] = 0;  // state: generated
    int r = OsGetRandom(rec.aucKey + 1, kIdKeyLen);
    if (r == 0) r = iWriteIdKey(&rec, 0);
    // The properties follow the stored record, so they change only once the write has succeeded.
    if (r == 0) {
        set_state_prop(0);
        set_kcv_prop(rec.aucKey + 1);
    }
    PedWipe(&rec, sizeof rec);
    return r;
}

// State 1 is the only one accepted, so this function cannot take a key back to 0; generating a new
// key does that. Key index 1 stands for slot 0.
int PedSetIdKeyState(int keyIdx, int state) {
    if (state != 1) return ERR_PED_BAD_ARG;
    if (keyIdx != 1) return ERR_PED_KEY_INDEX;
    PedKeyRecord rec;
    int r = iReadIdKey(&rec, 0);
    if (r != 0) {
        PedLog("ERR: PedSetIdKeyState [iReadIdKey] ret = %d", r);
        return r;
    }
    // Repeating the call succeeds without another write to storage.
    if (rec.aucKey[0] == 1) {
        PedWipe(&rec, sizeof rec);
        return 0;
    }
    // Only the state byte changes; the record just read is written back with its key bytes intact.
    rec.aucKey[0] = 1;
    r = iWriteIdKey(&rec, 0);
    PedWipe(&rec, sizeof rec);
    if (r != 0) {
        PedLog("ERR: PedSetIdKeyState [iWriteIdKey] ret = %d", r);
        return r;
    }
    set_state_prop(1);
    return 0;
}

// On failure *state is left as it was, so the return value must be checked first.
int PedGetIdKeyState(int keyIdx, uint8_t *state) {
    if (!state) return ERR_PED_BAD_ARG;
    if (keyIdx != 1) return ERR_PED_KEY_INDEX;
    PedKeyRecord rec;
    int r = iReadIdKey(&rec, 0);
    if (r != 0) {
        PedLog("ERR: PedGetIdKeyState [iReadIdKey] ret = %d", r);
        return r;
    }
    *state = rec.aucKey[0];
    PedWipe(&rec, sizeof rec);
    return 0;
}

// Returns k on success, not 0, so callers test for a negative result.
int iEmePkcs1v1_5Encode(int blockType, int k, const uint8_t *msg, int msgLen, uint8_t *block) {
    // Below 11 bytes no block has room for its header, eight padding bytes and the separator.
    if (k < 11 || msgLen < 0 || k - 11 < msgLen || !msg || !block) return ERR_PED_BAD_ARG;
    if (blockType != 1 && blockType != 2) return ERR_PED_BAD_ARG;
    // For k = 256 and a 16-byte message, pad is 237: the header takes bytes 0 and 1, padding 2 to
    // 238, the zero separator 239 and the message 240 to 255.
    const int pad = k - msgLen - 3;
    block[0] = 0x00;
    block[1] = static_cast<uint8_t>(blockType);
    if (blockType == 1) {
        memset(block + 2, 0xFF, static_cast<size_t>(pad));
    } else {
        int r = OsGetRandom(block + 2, pad);
        if (r != 0) return r;
        // A zero inside the padding would be taken for the separator when the block is decoded,
        // and the message would seem to start too early.
        for (int i = 0; i < pad; ++i)
            if (block[2 + i] == 0) block[2 + i] = 0xFF;
    }
    block[k - msgLen - 1] = 0x00;
    memcpy(block + k - msgLen, msg, static_cast<size_t>(msgLen));
    return k;
}

int PedExportKey(int keyIdx, uint8_t *out, int option) {
    if (!out || option != 0) return ERR_PED_BAD_ARG;
    if (keyIdx != 1) return ERR_PED_KEY_INDEX;
    uint8_t modulus[kExportModulusLen], exponent[kExportExponentLen];
    // Checked before the identity key is touched, so a terminal without an export key does not
    // generate one as a side effect.
    if (!export_key(modulus, exponent)) {
        PedLog("ERR: PedExportKey no export key");
        return ERR_PED_BAD_ARG;
    }
    PedKeyRecord rec;
    int r = iReadIdKey(&rec, 0);
    // Only an empty slot leads to a new key. Any other read error is returned, because generating
    // then could replace a key that exists.
    if (r == ERR_PED_KEY_EMPTY) {
        r = s_iGenIDKey();
        if (r != 0) {
            PedLog("ERR: PedExportKey [s_iGenIDKey] ret = %d", r);
            return r;
        }
        r = iReadIdKey(&rec, 0);
    }
    if (r != 0) {
        PedLog("ERR: PedExportKey [iReadIdKey] ret = %d", r);
        return r;
    }
    uint8_t block[kExportModulusLen];
    // Caps the stored length at 16, so a record with an odd length cannot make the encoder read
    // past the key bytes.
    const int len = rec.ucKeyLen <= kIdKeyLen ? rec.ucKeyLen : kIdKeyLen;
    r = iEmePkcs1v1_5Encode(2, kExportModulusLen, rec.aucKey + 1, len, block);
    PedWipe(&rec, sizeof rec);
    if (r < 0) {
        PedLog("ERR: PedExportKey [iEmePkcs1v1_5Encode] ret = %d", r);
        PedWipe(block, sizeof block);
        return r;
    }
    // out must have room for 256 bytes, the length of the modulus.
    r = OsRSA(modulus, kExportModulusLen, exponent, kExportExponentLen, block, out);
    if (r < 0) PedLog("ERR: PedExportKey [RSARecover] ret = %d", r);
    PedWipe(block, sizeof block);
    return r;
}

// Takes 1 to 1024 bytes. A null iv means sixteen zero bytes, and mode is handed to SM4 unchanged
// after the check for 1 or 3. The state flag is not consulted.
int PedIdKeyCalc(int keyIdx, const uint8_t *iv, const uint8_t *data, int len, uint8_t *out, int mode) {
    if (!data || len <= 0 || !out) return ERR_PED_BAD_ARG;
    if (mode != 1 && mode != 3) return ERR_PED_BAD_ARG;
    if (keyIdx != 1) return ERR_PED_KEY_INDEX;
    if (len > kCalcMax) return ERR_PED_BAD_ARG;
    PedKeyRecord rec;
    int r = iReadIdKey(&rec, 0);
    if (r != 0) {
        PedLog("ERR: PedIdKeyCalc [iReadIdKey] ret = %d", r);
        return r;
    }
    static const uint8_t zero[16] = {};
    r = SM4(data, len, iv ? iv : zero, rec.aucKey + 1, out, mode);
    PedWipe(&rec, sizeof rec);
    return r;
}

int iPedEraseIdKeys(int generate) {
    int r = iPedStorageInit(PED_IDK_FILE, 0);
    // The second form of the call is tried only when the first fails, as in PedIdKeyInit.
    if (r != 0) r = iPedStorageInit(PED_IDK_FILE, 1);
    if (r != 0) {
        PedLog("ERR: iPedEraseIdKeys [iPedStorageInit %s]", PED_IDK_FILE);
        return r;
    }
    for (int s = 0; s < kIdSlots; ++s) {
        PedKeyRecord rec;
        // Fills the whole record, type and length included, with 0xFF, so no byte of the old key
        // remains in what is written.
        memset(&rec, 0xFF, sizeof rec);
        r = iWriteIdKey(&rec, s);
        if (r != 0) {
            PedLog("ERR: erasing TIDK i=%d, iRet=%d", s, r);
            break;
        }
    }
    if (generate) {
        s_iGenIDKey();
    } else {
        // With no new key, both properties return to their defaults, 0 and 000000. The other
        // branch leaves them to s_iGenIDKey, which sets them from the key it stores.
        set_state_prop(0);
        set_kcv_prop(nullptr);
    }
    vPedLog("PED ERASE KEY FILE[%s] ret=%d", "TYPE_IDK", r);
    return r;
}

int PedIdKeyInit(void) {
    // A store that opens is left alone, so keys survive a restart. Only after the fallback call
    // are the slots filled with 0xFF, and no key is made at that point: PedExportKey does it when
    // it finds the slot empty.
    if (iPedStorageInit(PED_IDK_FILE, 0) == 0) return 0;
    int r = iPedStorageInit(PED_IDK_FILE, 1);
    if (r != 0) {
        PedLog("ERR: PedIdKeyInit [iPedStorageInit %s]", PED_IDK_FILE);
        return r;
    }
    return iPedEraseIdKeys(0);
}

}  // extern "C"
