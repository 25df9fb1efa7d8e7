// MAC, data-cipher, TDES DUKPT, RSA and card-reader key commands of component 64: stored keys are
// used, never handed out.
#include <string.h>

#include <mutex>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_key_usage.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mac.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_rsa.h"
#include "ped_api/ped_pci.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_keyManage/ped_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_msr.h"
#include "ped_keyManage/ped_rsa_sm.h"
#include "ped_log.h"

namespace {

// Besides the MAC commands, this bounds the data of PedDukptDes and PedSymCalcDukpt, which
// therefore take four times as much per call as PedDes and PedAes with kMaxCipherData.
constexpr uint32_t kMaxMacData = 8192;

// The key-usage table names the DUKPT layer's working-key variants.
constexpr bool same_variant(int a, int b) { return a == b; }
// iPedDukptKeyFor hands back a PED_DUKPT_VAR_* number that goes to iDukptGetWorkKey as it is, with
// no translation between them. If the two sets of numbers drifted apart, a command would work
// under the wrong variant, so the build stops instead.
static_assert(same_variant(PED_DUKPT_VAR_PIN, DUKPT_KEY_PIN) && same_variant(PED_DUKPT_VAR_MAC_REQ, DUKPT_KEY_MAC_REQ) &&
                  same_variant(PED_DUKPT_VAR_MAC_RESP, DUKPT_KEY_MAC_RESP) &&
                  same_variant(PED_DUKPT_VAR_DATA_REQ, DUKPT_KEY_DATA_REQ) &&
                  same_variant(PED_DUKPT_VAR_DATA_RESP, DUKPT_KEY_DATA_RESP) &&
                  same_variant(PED_DUKPT_VAR_MAC_AS_DATA, DUKPT_KEY_MAC_AS_DATA),
              "DUKPT variants");
constexpr uint32_t kMaxCipherData = 2048;
// Commands count keys from 1 and the key files from 0. An index is checked against 1 to 100 before
// 1 is subtracted, since an unsigned 0 would wrap round.
constexpr uint32_t kWorkKeys = 100;
constexpr int kRsaSlots = 10;

// A key record that starts as zeros and is wiped when it leaves scope, so each early return in the
// commands below clears the key without code of its own.
struct Rec : PedKeyRecord {
    Rec() { memset(static_cast<PedKeyRecord *>(this), 0, sizeof(PedKeyRecord)); }
    ~Rec() { PedWipe(static_cast<PedKeyRecord *>(this), sizeof(PedKeyRecord)); }
};
// The zeroing matters for writes as well as for secrecy: PedWriteRsaKey fills only part of
// aucKeyInfo, and PedReadRsaKey later finds the end of that text by its first zero byte.
struct RsaRec : PedRsaKeyRecord {
    RsaRec() { memset(static_cast<PedRsaKeyRecord *>(this), 0, sizeof(PedRsaKeyRecord)); }
    ~RsaRec() { PedWipe(static_cast<PedRsaKeyRecord *>(this), sizeof(PedRsaKeyRecord)); }
};
// A derived DUKPT key and its length, both filled by iDukptGetWorkKey. The commands declare it
// after their lock, so it is destroyed first and the key is wiped while the mutex is still held.
struct WorkKey {
    uint8_t key[24] = {};
    int len = 0;
    ~WorkKey() { PedWipe(key, sizeof key); }
};

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// Writes byte by byte, the inverse of le32, so neither alignment nor the host's byte order
// matters.
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads a fixed DES key by its index from 1, which the caller must have checked. An empty slot and
// a key of another type give the same error, so a caller cannot tell them apart; other read errors
// pass through unchanged.
int read_mksk(int type, uint32_t idx, Rec *rec) {
    int r = iReadMkskKey(type, rec, static_cast<int>(idx - 1));
    if (r == ERR_PED_KEY_EMPTY) return ERR_PED_KEY_TYPE_ERR;
    if (r != 0) return r;
    return rec->ucKeyType == type ? 0 : ERR_PED_KEY_TYPE_ERR;
}

// One block mode by the mode's low nibble pair: ECB, CBC, OFB, then CFB8 (DES) or CTR (AES).
int run_mode(int nibble, uint8_t *iv, const uint8_t *in, uint8_t *out, int len, const uint8_t *key, int keyLen,
             bool aes) {
    // The low bit is the direction, 0 to decrypt and 1 to encrypt, which needs each encrypt
    // constant to be its decrypt constant plus 1. The remaining bits pick the block mode: nibble 3
    // gives 3 >> 1 = 1, CBC, with low bit 1, encrypt.
    const uint8_t mb = static_cast<uint8_t>((aes ? PED_MODE_AES_DEC : PED_MODE_DES_DEC) + (nibble & 1));
    switch (nibble >> 1) {
        case 0:
            return iECB(in, out, len, key, keyLen, mb);
        case 1:
            return iCBC(iv, in, out, len, key, keyLen, mb);
        case 2:
            return iOFB(iv, in, out, len, key, keyLen, mb);
        default:
            // Reached with nibbles 6 and 7, for which PedDes and PedAes accept lengths that are
            // not whole blocks. The DUKPT commands stop at 5 and never get here.
            return aes ? iCTR(iv, in, out, len, key, keyLen, mb) : iCFB8(iv, in, out, len, key, keyLen, mb);
    }
}

bool rsa_slot_ok(uint32_t idx) { return idx >= 1 && idx <= static_cast<uint32_t>(kRsaSlots); }

}  // namespace

// MAC under a stored TAK. The length is zeroed before any check, so a failed call reports no MAC
// bytes. With alg 1 the key's own length goes to iGetMac; alg 0 insists on an 8-byte key.
extern "C" int PedGetMac(uint32_t keyIdx, const uint8_t *data, uint32_t len, uint32_t mode, uint32_t alg,
                         uint8_t *mac, uint32_t *macLen) {
    *macLen = 0;
    if (!data || len < 1 || len > kMaxMacData || !(mode <= 3 || mode == 5)) return ERR_PED_BAD_ARG;
    if (keyIdx < 1 || keyIdx > kWorkKeys) return ERR_PED_KEY_INDEX;
    if (alg > 1) {
        PedLog("ERR: PedGetMac invalid Algorithm=%d", alg);
        return ERR_PED_BAD_ARG;
    }
    Rec k;
    int r = read_mksk(TYPE_TAK, keyIdx, &k);
    if (r != 0) return r;
    // Single DES only on a single-length key: half a longer key would fall to a 2^56 search.
    if (alg == 0 && k.ucKeyLen != 8) return ERR_PED_KEY_LENGTH;
    // The whole 32 bytes are cleared whatever the mode, so the caller's buffer must be that large
    // even when only 8 bytes are reported. A failure clears them again, leaving no partial MAC
    // behind.
    memset(mac, 0, 32);
    r = iGetMac(k.aucKey, k.ucKeyLen, data, static_cast<int>(len), static_cast<int>(mode), 0, mac);
    if (r != 0) {
        PedLog("ERR: PedGetMac [iGetMac] iRet = %d", r);
        memset(mac, 0, 32);
        return r;
    }
    *macLen = mode == 5 ? 32 : 8;
    return 0;
}

extern "C" int PedDes(uint32_t keyIdx, const uint8_t *iv8, const uint8_t *data, uint32_t len, uint32_t mode,
                      uint32_t alg, uint8_t *out) {
    // The low nibble holds block mode and direction, and 128 added to it selects the TCHDK instead
    // of the TDK. Mode 131 is 128 + 3: CBC encryption under the TCHDK.
    const uint32_t nibble = mode & 0x0F;
    if (!data || len < 1 || len > kMaxCipherData || (nibble != 6 && nibble != 7 && len % 8 != 0)) {
        PedLog("ERR: PedDes[DataInLen: %d]", len);
        return ERR_PED_BAD_ARG;
    }
    if (keyIdx < 1 || keyIdx > kWorkKeys) return ERR_PED_KEY_INDEX;
    const bool chd = mode >= 128;
    // The upper range ends at 133, so the TCHDK works in ECB, CBC and OFB but not in CFB8. This
    // check also stops modes such as 22, whose nibble 6 let them past the length rule above.
    if (!(mode <= 7 || (mode >= 128 && mode <= 133))) return ERR_PED_BAD_ARG;
    if (chd) {
        // The interval check comes before the key is read, so a refusal here leaves the TCHDK
        // untouched in storage.
        int r = iPedCheckPinInputInterval(5);
        if (r != 0) {
            PedLog("ERR: PedDes [iPedCheckPinInputInterval] iRet = %d", r);
            return r;
        }
    }
    if (alg > 1) {
        PedLog("ERR: PedDes invalid Algorithm=%d", alg);
        return ERR_PED_BAD_ARG;
    }
    Rec k;
    int r = read_mksk(chd ? TYPE_TCHDK : TYPE_TDK, keyIdx, &k);
    if (r != 0) return r;
    if (alg == 0) {
        // Single DES is offered in ECB only, nibbles 0 and 1, and the nibble then serves directly
        // as the direction argument of iDes.
        if (nibble > 1) {
            PedLog("ERR: PedDes invalid Algorithm=%d, Mode=%d", alg, mode);
            return ERR_PED_BAD_ARG;
        }
        if (k.ucKeyLen != 8) return ERR_PED_KEY_LENGTH;
        r = iDes(data, out, static_cast<int>(len), k.aucKey, static_cast<uint8_t>(nibble));
        if (r != 0) {
            PedLog("ERR: PedDes iDes iRet=%d, Mode=%d", r, mode);
            return ERR_PED_BAD_ARG;
        }
        return 0;
    }
    // Working on a copy keeps the caller's vector unchanged, and a null vector means eight zero
    // bytes.
    uint8_t iv[8] = {};
    if (iv8) memcpy(iv, iv8, 8);
    r = run_mode(static_cast<int>(nibble), iv, data, out, static_cast<int>(len), k.aucKey, k.ucKeyLen, false);
    if (r != 0) {
        PedLog("ERR: PedDes Mode=%d, iRet=%d", mode, r);
        // A mode that fails part way may have written some blocks, so the output is cleared before
        // the error is returned.
        PedWipe(out, len);
        return ERR_PED_BAD_ARG;
    }
    return 0;
}

// The AES counterpart of PedDes, with the same mode numbers but 16-byte blocks and CTR in place of
// CFB8. Here the mode range and the interval check come before the length checks, so a bad length
// under the TCHDK is reported only once the interval check has passed.
extern "C" int PedAes(uint32_t keyIdx, uint8_t *iv16, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *out) {
    if (!(mode <= 7 || (mode >= 128 && mode <= 133))) return ERR_PED_BAD_ARG;
    const bool chd = mode >= 128;
    if (chd) {
        int r = iPedCheckPinInputInterval(5);
        if (r != 0) {
            PedLog("ERR: PedAes [iPedCheckPinInputInterval] iRet = %d", r);
            return r;
        }
    }
    const uint32_t nibble = mode & 0x0F;
    if (!data || len < 1 || len > kMaxCipherData) {
        PedLog("ERR: PedAes[DataInLen: %d]", len);
        return ERR_PED_BAD_ARG;
    }
    if (nibble != 6 && nibble != 7 && len % 16 != 0) {
        PedLog("ERR: PedAes[DataInLen: %d][Mode: %d]", len, mode);
        return ERR_PED_BAD_ARG;
    }
    if (keyIdx < 1 || keyIdx > kWorkKeys) return ERR_PED_KEY_INDEX;
    Rec k;
    int r = iReadAesKey(chd ? TYPE_AES_TCHDK : TYPE_AES_TDK, &k, static_cast<int>(keyIdx - 1));
    if (r != 0) {
        PedLog("ERR: PedAes [iReadAesKey] KeyIdx=%d, iRet = %d", keyIdx, r);
        // An empty slot is reported as a wrong key type, matching what read_mksk does for the DES
        // keys.
        return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    }
    const bool typeOk = chd ? k.ucKeyType == TYPE_AES_TCHDK : (k.ucKeyType == TYPE_AES_TDK || k.ucKeyType == 37);
    if (!typeOk) {
        PedLog("ERR: PedAes ucValid = %d", k.ucKeyType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    // The caller's own vector is passed on, not a copy as in PedDes, so whatever the block mode
    // does to it is visible to the caller.
    r = run_mode(static_cast<int>(nibble), iv16, data, out, static_cast<int>(len), k.aucKey, k.ucKeyLen, true);
    if (r != 0) {
        PedWipe(out, len);
        return ERR_PED_BAD_ARG;
    }
    return 0;
}

extern "C" int PedGetMacAes(uint32_t keyIdx, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *mac) {
    // Clearing before the checks means that even a refused argument leaves 32 zero bytes, unlike
    // PedGetMac, which leaves the buffer alone until the key has been read.
    memset(mac, 0, 32);
    // Mode 3 alone accepts an empty message.
    if ((len == 0 && mode != 3) || len > kMaxMacData || !(mode == 0 || mode == 1 || mode == 3 || mode == 5))
        return ERR_PED_BAD_ARG;
    if (keyIdx < 1 || keyIdx > kWorkKeys) return ERR_PED_KEY_INDEX;
    Rec k;
    int r = iReadAesKey(TYPE_AES_TAK, &k, static_cast<int>(keyIdx - 1));
    if (r != 0) {
        PedLog("ERR: PedGetMacAes [iReadAesKey] iRet=%d", r);
        return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    }
    if (k.ucKeyType != TYPE_AES_TAK) return ERR_PED_KEY_TYPE_ERR;
    static const uint8_t none[1] = {0};
    r = iGetMac(k.aucKey, k.ucKeyLen, data ? data : none, static_cast<int>(len), static_cast<int>(mode), 1, mac);
    if (r != 0) {
        PedLog("ERR: PedGetMacAes [iGetMac] iRet=%d", r);
        memset(mac, 0, 32);
    }
    return r;
}

// One mode number carries two choices: the range picks the key selector and the offset picks the
// MAC mode. Mode 65 gives selector 1 and MAC mode 65 - 64 = 1; 32 to 34 give selector 0.
extern "C" int PedGetMacDukpt(uint32_t group, const uint8_t *data, uint32_t len, uint32_t mode, uint8_t *mac8,
                              uint8_t *ksn10) {
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!data || len < 1 || len > kMaxMacData) return ERR_PED_BAD_ARG;
    int kind = 0, macMode;
    unsigned sel;
    if (mode >= 32 && mode <= 34) {
        sel = 0;
        macMode = static_cast<int>(mode - 32);
    } else if (mode >= 64 && mode <= 66) {
        sel = 1;
        macMode = static_cast<int>(mode - 64);
    } else {
        return ERR_PED_BAD_ARG;
    }
    if (iPedDukptKeyFor(PED_DUKPT_USE_MAC, sel, 1, &kind) != 0) return ERR_PED_BAD_ARG;
    // Held from the derivation to the end of the MAC, so no other thread that takes this mutex can
    // come between them. It is recursive, so code called from here may take it again on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock(PedDukptMutex());
    WorkKey w;
    int r = iDukptGetWorkKey(static_cast<int>(group - 1), kind, &w.len, w.key, ksn10);
    if (r != 0) return r;
    // iGetMac is given a 32-byte buffer as elsewhere, while the caller's holds 8, so the result
    // goes through a local one and is copied only on success.
    uint8_t mac[32] = {};
    r = iGetMac(w.key, w.len, data, static_cast<int>(len), macMode, 0, mac);
    if (r == 0) memcpy(mac8, mac, 8);
    return r;
}

extern "C" int PedDukptDes(uint32_t group, uint32_t keyType, const uint8_t *iv, const uint8_t *data, uint32_t len,
                           uint32_t mode, uint8_t *out, uint8_t *ksn10) {
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!data || len < 1 || len > kMaxMacData || len % 8 != 0 || keyType > 4 || mode > 5) return ERR_PED_BAD_ARG;
    // The direction is worked out before the key because it takes part in choosing the variant. It
    // must agree with run_mode, where an odd mode also encrypts.
    const bool enc = (mode & 1) != 0;
    int variant = 0;
    if (iPedDukptKeyFor(PED_DUKPT_USE_DATA, keyType, enc ? 1 : 0, &variant) != 0) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> lock(PedDukptMutex());
    WorkKey w;
    int r = iDukptGetWorkKey(static_cast<int>(group - 1), variant, &w.len, w.key, ksn10);
    if (r != 0) return r;
    uint8_t ivb[8] = {};
    if (iv) memcpy(ivb, iv, 8);
    r = run_mode(static_cast<int>(mode), ivb, data, out, static_cast<int>(len), w.key, w.len, false);
    if (r != 0) {
        PedWipe(out, len);
        return ERR_PED_BAD_ARG;
    }
    return 0;
}

extern "C" int PedGetDukptKsn(uint32_t group, uint8_t *ksn10) {
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    int keyLen = 0;
    return iReadDukptKsn(static_cast<int>(group - 1), &keyLen, ksn10);
}

extern "C" int PedDukptIncreaseKsn(uint32_t group) {
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    return iDukptIncreaseKsn(static_cast<int>(group - 1));
}

// Stores a plain RSA key from a fixed layout: modulus bits at 0, modulus at 4, exponent bits at
// 516, exponent at 520, info length at 1032 and info from 1036. Both numbers fill 512-byte fields
// whatever their size.
extern "C" int PedWriteRsaKey(uint32_t idx, const uint8_t *rec, uint32_t recLen) {
    if (!rsa_slot_ok(idx)) return ERR_PED_KEY_INDEX;
    if (!rec || recLen < 1036) return ERR_PED_BAD_ARG;
    const uint32_t modBits = le32(rec), expBits = le32(rec + 516), infoLen = le32(rec + 1032);
    // An exponent as long as the modulus marks a private key, and 32 bits a public one;
    // PedReadRsaKey relies on that difference. infoLen is bounded before it is added to 1036, so
    // the sum cannot overflow: 128 bytes of info need a record of 1,164.
    if (modBits < 1 || modBits > 4096 || (expBits != modBits && expBits != 32) || infoLen > 128 ||
        recLen < 1036 + infoLen)
        return ERR_PED_BAD_ARG;
    RsaRec k;
    k.ucKeyID = static_cast<uint8_t>(idx - 1);
    k.ucKeyType = TYPE_RSA;
    memcpy(k.aucModulusBits, rec, 4);
    memcpy(k.aucModulus, rec + 4, 512);
    memcpy(k.aucExponentBits, rec + 516, 4);
    memcpy(k.aucExponent, rec + 520, 512);
    memcpy(k.aucKeyInfo, rec + 1036, infoLen);
    return iWriteRsaKey(&k, static_cast<int>(idx - 1));
}

// Returns a public key in the layout PedWriteRsaKey takes, followed by four zero bytes. The
// caller's buffer must hold up to 1,040 + 128 = 1,168 bytes.
extern "C" int PedReadRsaKey(uint32_t idx, uint8_t *out, uint32_t *outLen) {
    *outLen = 0;
    if (!rsa_slot_ok(idx)) return ERR_PED_KEY_INDEX;
    RsaRec k;
    int r = iReadRsaKey(&k, static_cast<int>(idx - 1));
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    if (k.ucKeyType != TYPE_RSA) return ERR_PED_KEY_TYPE_ERR;
    if (le32(k.aucExponentBits) == le32(k.aucModulusBits)) return ERR_PED_KEY_INDEX;  // private key
    // The info length is not stored, so it is recovered from the zero padding. Info that contains
    // a zero byte comes back cut at that point.
    const uint32_t infoLen = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(k.aucKeyInfo), 128));
    memcpy(out, k.aucModulusBits, 4);
    memcpy(out + 4, k.aucModulus, 512);
    memcpy(out + 516, k.aucExponentBits, 4);
    memcpy(out + 520, k.aucExponent, 512);
    put_le32(out + 1032, infoLen);
    memcpy(out + 1036, k.aucKeyInfo, infoLen);
    memset(out + 1036 + infoLen, 0, 4);
    *outLen = 1040 + infoLen;
    return 0;
}

extern "C" int PedRsaRecover(uint32_t idx, const uint8_t *data, uint32_t len, uint8_t *out, uint8_t *info128) {
    if (!rsa_slot_ok(idx)) return ERR_PED_KEY_INDEX;
    if (!data || len < 1 || len > 512) return ERR_PED_BAD_ARG;
    RsaRec k;
    int r = iReadRsaKey(&k, static_cast<int>(idx - 1));
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    if (k.ucKeyType != TYPE_RSA) return ERR_PED_KEY_TYPE_ERR;
    // Bits are rounded up to whole bytes: 2,048 bits give 256 and a 32-bit exponent gives 4. The
    // limits that follow keep the pointer arithmetic below inside the 512-byte fields.
    const uint32_t modBytes = (le32(k.aucModulusBits) + 7) / 8, expBytes = (le32(k.aucExponentBits) + 7) / 8;
    if (modBytes < 1 || modBytes > 512 || expBytes < 1 || expBytes > 512) return ERR_PED_FORMAT;
    if (len != modBytes) {
        PedLog("ERR: DataInLen: %d != iModulus: %d", len, modBytes);
        return ERR_PED_BAD_ARG;
    }
    // The numbers sit at the right-hand end of their fields, so the leading padding is skipped: a
    // 256-byte modulus starts at offset 256 and a 4-byte exponent at 508.
    r = RSARecoverData(k.aucModulus + 512 - modBytes, static_cast<int>(modBytes), k.aucExponent + 512 - expBytes,
                       static_cast<int>(expBytes), data, out);
    if (r != 0) {
        PedLog("ERR: PedRsaRecover[RsaRecover]: %d", r);
        return ERR_PED_FORMAT;
    }
    memcpy(info128, k.aucKeyInfo, 128);
    return 0;
}

// Keeps an opaque blob in an RSA slot by splitting it over the modulus and exponent fields. Its
// own type stops PedReadRsaKey and PedRsaRecover from treating the pieces as a key, though it
// shares slots 1 to 10 with the plain keys.
extern "C" int PedWriteCipherRsaKey(uint32_t idx, const uint8_t *blob, uint32_t len) {
    if (!rsa_slot_ok(idx)) return ERR_PED_KEY_INDEX;
    if (!blob || len < 1 || len > 1024) return ERR_PED_KEY_LENGTH;
    RsaRec k;
    k.ucKeyID = static_cast<uint8_t>(idx - 1);
    k.ucKeyType = TYPE_RSA_CIPHER;
    const uint32_t first = len > 512 ? 512 : len, rest = len - first;
    // The bit counts serve as the lengths of the two pieces. A blob of 700 bytes is stored as 512
    // and 188, recorded as 4,096 and 1,504 bits; one of 512 or less leaves the second count 0.
    put_le32(k.aucModulusBits, first * 8);
    memcpy(k.aucModulus, blob, first);
    put_le32(k.aucExponentBits, rest * 8);
    memcpy(k.aucExponent, blob + first, rest);
    return iWriteRsaKey(&k, static_cast<int>(idx - 1));
}

// Joins the two pieces again and returns the blob's length, not 0, on success. The caller's buffer
// must hold up to 1,024 bytes.
extern "C" int PedReadCipherRsaKey(uint32_t idx, uint8_t *out) {
    if (!rsa_slot_ok(idx)) return ERR_PED_KEY_INDEX;
    RsaRec k;
    int r = iReadRsaKey(&k, static_cast<int>(idx - 1));
    if (r != 0) return r == ERR_PED_KEY_EMPTY ? ERR_PED_KEY_TYPE_ERR : r;
    if (k.ucKeyType != TYPE_RSA_CIPHER) {
        PedLog("ERR: PedReadCipherRsaKey[stRsaKey.ucValid]: %x", k.ucKeyType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    const uint32_t first = le32(k.aucModulusBits) / 8, rest = le32(k.aucExponentBits) / 8;
    // The counts come from storage, so they are bounded by the field sizes before they are used as
    // copy lengths.
    if (first > 512 || rest > 512) return ERR_PED_FORMAT;
    memcpy(out, k.aucModulus, first);
    memcpy(out + first, k.aucExponent, rest);
    return static_cast<int>(first + rest);
}

extern "C" int PedMsrKeyEncDec(uint32_t keyMode, const uint8_t *iv16, const uint8_t *data, uint32_t len,
                               uint32_t cipherMode, uint8_t *out, uint8_t *serial10) {
    // Cipher modes 0 to 7 and 16 to 23 pass, with the gap between them refused, and data must be
    // whole 8-byte blocks.
    if (keyMode > 1 || cipherMode > 23 || (cipherMode >= 8 && cipherMode <= 15) || !data || len < 1 ||
        len > kMaxCipherData || len % 8 != 0)
        return ERR_PED_BAD_ARG;
    if (PedMsrKeyValid() != 0) {
        PedLog("ERR: [s_PedReadMsrKey] msr_key_valid = %d", PedMsrKeyValid());
        return ERR_PED_READER_KEY;
    }
    // Key mode 1 passes the argument check but is turned down here with a reader-key error, so
    // only key mode 0 reaches iPedMsrKeyDes.
    if (keyMode == 1) {
        PedLog("ERR: [s_PedReadMsrKey] iKeyType shouldn't equal to TRK_FIXED ERR!");
        return ERR_PED_READER_KEY;
    }
    int r = iPedMsrKeyDes(static_cast<int>(keyMode), iv16, static_cast<int>(len), data, out,
                          static_cast<int>(cipherMode), serial10);
    if (r != 0) {
        PedLog("ERR: PedMsrKeyEncDec[iPedMsrKeyDes]: %d", r);
        PedWipe(out, len);
    }
    return r;
}

// Modes 0 to 5 are TDES and go to PedDukptDes whole; 16 to 21 are the same six operations with
// AES, so mode 19 becomes 3, CBC encryption.
extern "C" int PedSymCalcDukpt(uint32_t group, uint32_t keyType, const uint8_t *iv16, const uint8_t *data,
                               uint32_t len, uint32_t mode, uint8_t *out, uint8_t *ksn10) {
    if (mode <= 5) return PedDukptDes(group, keyType, iv16, data, len, mode, out, ksn10);
    if (group < 1 || group > PED_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (mode < 16 || mode > 21 || !data || len < 1 || len > kMaxMacData || len % 8 != 0 || keyType > 4)
        return ERR_PED_BAD_ARG;
    const uint32_t m = mode - 16;
    const bool enc = (m & 1) != 0;
    int variant = 0;
    if (iPedDukptKeyFor(PED_DUKPT_USE_DATA, keyType, enc ? 1 : 0, &variant) != 0) return ERR_PED_BAD_ARG;
    // ECB and CBC need whole AES blocks, while OFB, m 4 and 5, keeps the 8-byte rule above: 24
    // bytes pass in mode 20 but not in mode 18. Checking this first means no key is derived for a
    // request that will be refused.
    if (len % 16 != 0 && m < 4) return ERR_PED_BAD_ARG;
    std::lock_guard<std::recursive_mutex> lock(PedDukptMutex());
    WorkKey w;
    int r = iDukptGetWorkKey(static_cast<int>(group - 1), variant, &w.len, w.key, ksn10);
    if (r != 0) return r;
    // The derived key is used directly as an AES key, so just the 16 and 24 byte lengths can go
    // on.
    if (w.len != 16 && w.len != 24) return ERR_PED_KEY_LENGTH;
    uint8_t iv[16] = {};
    if (iv16) memcpy(iv, iv16, 16);
    r = run_mode(static_cast<int>(m), iv, data, out, static_cast<int>(len), w.key, w.len, true);
    if (r != 0) {
        PedLog("ERR: PedSymCalcDukpt [des/aes] return iRet = %d\n", r);
        PedWipe(out, len);
        return r == PED_ERR_KEY_LEN ? ERR_PED_KEY_LENGTH : ERR_PED_BAD_ARG;
    }
    return 0;
}
