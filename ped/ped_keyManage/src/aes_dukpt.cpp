// AES DUKPT key store: the originator of ANSI X9.24-3 (2017) over the key file.
#include "ped_keyManage/ped_aes_dukpt.h"

#include <string.h>

#include <mutex>
#include <string>

#include "ped_alg/ped_cipher.h"
#include "ped_alg/ped_keytypes.h"
#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_util.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_formats.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_log.h"

namespace {

// Keeps each AES DUKPT group as one information record followed by 32 future-key registers, every
// 48-byte record closed by a CRC and enciphered on its own. A load derives all registers from the
// initial key and sets the counter to 1. A key request picks the register of the counter's lowest
// set bit, derives a working key from it and counts the use, but leaves the counter alone. The
// increase call then empties that register, refills the ones below it and moves the counter on, so
// callers run it between transactions. One recursive lock covers these steps, which lets them call
// each other.
constexpr int kRec = 48;
constexpr int kGroupSize = PED_AES_DUKPT_GROUP_SIZE;

// Read-modify-writes of a group's records do not interleave (one lock for the store).
std::recursive_mutex g_mu;
using Lock = std::lock_guard<std::recursive_mutex>;

int info_at(int g) { return g * kGroupSize; }
// The information record comes first, so register 2 of group 0 starts at 48 + 2 * 48 = 144.
int future_at(int g, int reg) { return g * kGroupSize + kRec + reg * kRec; }

uint32_t crc_of(const uint8_t *rec) { return CalcCRC(rec, kRec - 4, 0); }
// Seal after the last change to a record: the CRC covers the first 44 bytes and sits little-endian
// in the last four.
void seal(uint8_t *rec) { PedPutLe32(crc_of(rec), rec + kRec - 4); }

// The transaction counter is big-endian inside the KSN, unlike the use counts and the CRC, which
// are little-endian.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(uint32_t v, uint8_t *p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The storage key of one operation, read from the registers when first needed and wiped at the
// end: a command-74 key takes three records through it (two read, one written).
struct OneSek {
    PedSekRecord k;
    int state = 1;  // 1 not read yet, else iSekRead's result
    ~OneSek() { PedWipe(&k, sizeof k); }
    // iSekEncode / iSekDecode of one record with the key read once (a failed read logs the line
    // they log).
    int code(const uint8_t *in, uint8_t *out, bool encode) {
        // A failed read stays in state, so later records of the same operation return that error
        // without trying the registers again.
        if (state == 1) {
            state = iSekRead(&k);
            if (state != 0) PedLog("ERR: %s[iSekRead]: %d", encode ? "iSekEncode" : "iSekDecode", state);
        }
        return state != 0 ? state : iSekCodeWith(&k, kRec, in, out, encode ? 1 : 0);
    }
};

// Without a shared key the call falls back to iSekEncode, which obtains the storage key for this
// record alone.
int sek_encode(OneSek *sek, const uint8_t *in, uint8_t *out) {
    return sek ? sek->code(in, out, true) : iSekEncode(kRec, in, out);
}
int sek_decode(OneSek *sek, const uint8_t *in, uint8_t *out) {
    return sek ? sek->code(in, out, false) : iSekDecode(kRec, in, out);
}

// Seals the caller's buffer in place, then stores only the enciphered copy. Storage errors all
// come back as ERR_PED_FILE_OP, while cipher errors keep their own code.
int put(int at, uint8_t *rec, OneSek *sek = nullptr) {
    seal(rec);
    uint8_t enc[kRec];
    int r = sek_encode(sek, rec, enc);
    if (r == 0 && iPedStorageWrite(PED_AES_DUKPT_FILE, at, kRec, enc) != 0) r = ERR_PED_FILE_OP;
    return r;
}

// The emptied records of a group (plain), information record first.
void empty_group(int g, uint8_t *plain, bool withIds) {
    memset(plain, 0xFF, kGroupSize);
    for (int i = 0; i <= PED_AES_DUKPT_REGS; ++i) {
        uint8_t *rec = plain + i * kRec;
        // The state byte sits at 1 in the information record but at 2 in a register, whose byte 1
        // is its index. Record 5 of the group is therefore register 4.
        if (withIds) {
            rec[0] = static_cast<uint8_t>(g);
            if (i == 0) {
                rec[1] = PED_KEY_TYPE_EMPTY;
            } else {
                rec[1] = static_cast<uint8_t>(i - 1);
                rec[2] = PED_KEY_TYPE_EMPTY;
            }
        }
        // The CRC has to come last because it covers the group, index and state bytes set above.
        seal(rec);
    }
}

// Enciphers a whole group record by record and writes it into path.
int write_group(const char *path, int g, uint8_t *plain, bool forInit) {
    // All 33 records are enciphered before the single write, so a cipher failure leaves the file
    // as it was. With forInit the key must have been loaded by iReadSekForInit beforehand.
    uint8_t enc[kGroupSize];
    int r = 0;
    for (int i = 0; i <= PED_AES_DUKPT_REGS && r == 0; ++i)
        r = forInit ? iSekEncodeForInit(kRec, plain + i * kRec, enc + i * kRec)
                    : iSekEncode(kRec, plain + i * kRec, enc + i * kRec);
    if (r != 0) return r;
    return iPedStorageWrite(path, info_at(g), kGroupSize, enc) != 0 ? ERR_PED_FILE_OP : 0;
}

int popcount32(uint32_t c) {
    int n = 0;
    // Each pass clears the lowest set bit, so 1011 in binary takes three passes and gives 3.
    for (; c; c &= c - 1) ++n;
    return n;
}

int lowest_bit(uint32_t c) {
    int p = 0;
    // Zero has no set bit and would keep the loop below running past bit 31; it gives 0, the same
    // as an input of 1. An input of 12 gives 2.
    if (c == 0) return 0;
    while (!(c & (1u << p))) ++p;
    return p;
}

int set_state(int g, uint8_t state) {
    uint8_t rec[kRec];
    int r = iReadAesDukptInfo(g, rec);
    if (r != 0 && r != ERR_PED_DUKPT_EXHAUSTED) {
        PedLog("ERR: iWriteAesDukptValid [iReadAesDukptInfo] iRet = %d", r);
        return r;
    }
    // An exhausted group counts as already done: nothing is written, whatever state was asked for.
    if (r == ERR_PED_DUKPT_EXHAUSTED) return 0;
    rec[1] = state;
    r = iWriteAesDukptInfo(g, rec);
    if (r != 0) PedLog("ERR: iWriteAesDukptValid [iWriteAesDukptInfo] iRet = %d", r);
    return r;
}

// The checks of iReadAesDukptInfo and iReadAesFutureKey on records already read, with the storage
// key of the operation (nullptr: read for this record alone).
// The information record of group g read at enc (enciphered) into rec, and checked.
int open_info(int g, const uint8_t *enc, uint8_t *rec, OneSek *sek) {
    int r = sek_decode(sek, enc, rec);
    if (r != 0) {
        PedLog("ERR: iReadAesDukptInfo[iSekDecode]: %d", r);
        return r;
    }
    // Empty is decided on the state byte alone, ahead of the group and CRC checks, so an emptied
    // record reports as empty whatever its other bytes hold.
    if (rec[1] == PED_KEY_TYPE_EMPTY) return ERR_PED_KEY_EMPTY;
    if (rec[0] != g) {
        PedLog("ERR: iReadAesDukptInfo ucGroupID=%d : %d", rec[0], g);
        return ERR_PED_DUKPT_GROUP;
    }
    if (rec[1] == PED_AES_DUKPT_EXHAUSTED) {
        PedLog("ERR: iReadAesDukptInfo dukpt overflow key ");
        return ERR_PED_DUKPT_EXHAUSTED;
    }
    if (crc_of(rec) != PedLe32(rec + 44)) {
        PedLog("ERR: iReadAesDukptInfo crc inconsistent");
        return ERR_PED_CHECK_MISMATCH;
    }
    return 0;
}

// Future-key register reg of group g read at enc (enciphered), checked, its key and length out.
int open_future(int g, int reg, const uint8_t *enc, int *keyLen, uint8_t *key, OneSek *sek) {
    PedAesDukptFutureKey f;
    int r = sek_decode(sek, enc, reinterpret_cast<uint8_t *>(&f));
    if (r == 0) {
        // Only a loaded register may give a key. An empty one gets its own code without a log
        // line, since callers can meet it in normal use, and other states count as a mismatch.
        if (f.ucState != PED_AES_DUKPT_LOADED) {
            if (f.ucState != PED_KEY_TYPE_EMPTY) PedLog("ERR: iReadAesFutureKey ucValid = %d", f.ucState);
            r = f.ucState == PED_KEY_TYPE_EMPTY ? ERR_PED_KEY_EMPTY : ERR_PED_CHECK_MISMATCH;
        } else if (f.ucGroup != g) {
            PedLog("ERR: iReadAesFutureKey ucGroupID = %d", f.ucGroup);
            r = ERR_PED_DUKPT_GROUP;
        } else if (crc_of(reinterpret_cast<uint8_t *>(&f)) != PedLe32(f.aucCrc)) {
            PedLog("ERR: iReadAesFutureKey crc inconsistent");
            r = ERR_PED_CHECK_MISMATCH;
        } else if (f.ucIndex != reg || iKeyLen2Type(f.ucKeyLen) < 0) {
            // The index check catches a valid record of the same group sitting in the wrong
            // register. The length must map to a key type before it is used as the copy size
            // below.
            r = ERR_PED_CHECK_MISMATCH;
        } else {
            if (keyLen) *keyLen = f.ucKeyLen;
            if (key) memcpy(key, f.aucKey, f.ucKeyLen);
        }
    }
    // The deciphered key is wiped on failure paths too, which is why the checks above set r
    // instead of returning.
    PedWipe(&f, sizeof f);
    return r;
}

// Holds a plain key and wipes it when the scope ends, so early returns need no cleanup of their
// own.
struct Wiped {
    uint8_t b[64];
    ~Wiped() { PedWipe(b, sizeof b); }
};

}  // namespace

extern "C" {

// Builds the 16-byte derivation block: usage code, algorithm, key length in bits, KSN bytes 4 to 7
// and the counter. The counter is a separate argument because registers are derived for values the
// stored KSN has not reached yet.
void PedAesDukptData(int usage, int workType, const uint8_t *ksn, uint32_t counter, uint8_t *d) {
    static const uint16_t kUsage[10] = {0x0002, 0x1000, 0x2000, 0x2001, 0x2002,
                                        0x3000, 0x3001, 0x3002, 0x8000, 0x8001};
    // A usage outside 0 to 9 gets the code FFFF here instead of an error, so callers check the
    // range first.
    const uint16_t u = usage >= 0 && usage <= 9 ? kUsage[usage] : 0xFFFF;
    // Types from 5 up share algorithm number 5; bytes 6 and 7 carry the length, so 128 bits become
    // 00 80.
    const int alg = workType >= 5 ? 5 : workType;
    const int bits = iKeyType2Len(workType);
    d[0] = 1;
    d[1] = 1;
    d[2] = static_cast<uint8_t>(u >> 8);
    d[3] = static_cast<uint8_t>(u);
    d[4] = 0;
    d[5] = static_cast<uint8_t>(alg);
    d[6] = static_cast<uint8_t>(bits >> 8);
    d[7] = static_cast<uint8_t>(bits);
    memcpy(d + 8, ksn + 4, 4);
    put_be32(counter, d + 12);
}

// Enciphers the derivation block under the source key once per 16 output bytes, numbering the
// blocks from 1. Only types 2 to 4 can be a source, and out must have room for the whole target
// key.
int iDeriveKey(const uint8_t *key, int keyType, int workType, const uint8_t *data16, uint8_t *out) {
    int srcBits = iKeyType2Len(keyType);
    if (srcBits < 0 || keyType < 2 || keyType > 4) {
        PedLog("ERR: iDeriveKey [iKeyType2Len] enSrcKeyType = %d", keyType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    int bits = iKeyType2Len(workType);
    if (bits < 0) {
        PedLog("ERR: iDeriveKey [iKeyType2Len] enDstKeyType = %d", workType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    // Worked on as a copy, because byte 1 is overwritten with the block number and the caller's
    // data stays unchanged.
    uint8_t d[16], blk[16];
    memcpy(d, data16, 16);
    int done = 0;
    for (int counter = 1; done < bits / 8; ++counter) {
        d[1] = static_cast<uint8_t>(counter);
        s_AesBlockCached(d, blk, key, srcBits / 8, 1);
        // The last block may be cut short: a 192-bit key takes 16 bytes from block 1 and 8 from
        // block 2.
        int n = bits / 8 - done < 16 ? bits / 8 - done : 16;
        memcpy(out + done, blk, static_cast<size_t>(n));
        done += n;
    }
    PedWipe(blk, sizeof blk);
    return 0;
}

// The derived key keeps the type of its parent, so a group holds keys of one length throughout.
// The counter must be the value at which the new register will be used.
int iDeriveFutureKey(const uint8_t *key, int keyType, const uint8_t *ksn, uint32_t counter, uint8_t *out) {
    uint8_t d[16];
    PedAesDukptData(AES_DUKPT_USE_DERIVE, keyType, ksn, counter, d);
    int r = iDeriveKey(key, keyType, keyType, d, out);
    if (r != 0) PedLog("ERR: iDeriveFutureKey [iDeriveKey] iRet = %d", r);
    return r;
}

int iReadAesDukptInfo(int g, uint8_t *rec) {
    if (g < 0 || g >= PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!rec) return ERR_PED_BAD_ARG;
    Lock l(g_mu);
    uint8_t enc[kRec];
    int r = iPedStorageRead(PED_AES_DUKPT_FILE, info_at(g), kRec, enc);
    if (r != 0) {
        PedLog("ERR: iReadAesDukptInfo[iPedStorageRead]: %d", r);
        return ERR_PED_FILE_OP;
    }
    return open_info(g, enc, rec, nullptr);
}

int iWriteAesDukptInfo(int g, uint8_t *rec) {
    if (g < 0 || g >= PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!rec) return ERR_PED_BAD_ARG;
    Lock l(g_mu);
    // Group byte and CRC are both set in the caller's buffer, so a record that was read, changed
    // and passed back needs no preparation.
    rec[0] = static_cast<uint8_t>(g);
    return put(info_at(g), rec);
}

int iReadAesDukptKsn(int g, int *keyLen, uint8_t *ksn) {
    uint8_t rec[kRec];
    int r = iReadAesDukptInfo(g, rec);
    if (r == 0) {
        // The outputs are touched only on success, and either pointer may be null when the caller
        // does not want that value.
        if (keyLen) *keyLen = rec[2];
        if (ksn) memcpy(ksn, rec + 4, 12);
    }
    return r;
}

// Registers run opposite to counter bits: register 31 serves bit 0 and register 0 serves bit 31.
int iReadAesFutureKey(int g, int reg, int *keyLen, uint8_t *key) {
    if (g < 0 || g >= PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (reg < 0 || reg >= PED_AES_DUKPT_REGS) return ERR_PED_KEY_INDEX;
    Lock l(g_mu);
    uint8_t enc[kRec];
    if (iPedStorageRead(PED_AES_DUKPT_FILE, future_at(g, reg), kRec, enc) != 0) return ERR_PED_FILE_OP;
    return open_future(g, reg, enc, keyLen, key, nullptr);
}

int iWriteAesDukptFutureKey(int g, int reg, int keyLen, const uint8_t *key) {
    if (g < 0 || g >= PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (reg < 0 || reg >= PED_AES_DUKPT_REGS) return ERR_PED_KEY_INDEX;
    if (keyLen != 0 && iKeyLen2Type(keyLen) < 0) return ERR_PED_KEY_LENGTH;
    Lock l(g_mu);
    uint8_t rec[kRec];
    // A length of 0 empties the register: the record stays all FF apart from its CRC, and key is
    // not read.
    memset(rec, 0xFF, sizeof rec);
    if (keyLen != 0) {
        memset(rec, 0, sizeof rec);
        rec[0] = static_cast<uint8_t>(g);
        rec[1] = static_cast<uint8_t>(reg);
        rec[2] = PED_AES_DUKPT_LOADED;
        rec[3] = static_cast<uint8_t>(keyLen);
        memcpy(rec + 4, key, static_cast<size_t>(keyLen));
    }
    int r = put(future_at(g, reg), rec);
    PedWipe(rec, sizeof rec);
    return r;
}

// Takes a group number from 1, while the record functions above count from 0. The whole group is
// overwritten, so no old register outlives its information record.
int PedEraseAesDukpt(int group1) {
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    Lock l(g_mu);
    uint8_t plain[kGroupSize];
    empty_group(group1 - 1, plain, true);
    int r = write_group(PED_AES_DUKPT_FILE, group1 - 1, plain, false);
    vPedLog("PED ERASE %s[%d], ret=%d", s_GetKeyTypeName(TYPE_AES_TIK), group1, r);
    if (r != 0) PedLog("INFO: PedEraseAesDukpt failed, iRet = %d", r);
    return r;
}

int PedWriteAesTIK(const PedAesTikWriteInfo *in) {
    if (!in) return ERR_PED_BAD_ARG;
    // A tampered PED refuses the load before any argument is looked at.
    if (int gate = iPedKeyLoadsOpen(); gate != 0) return gate;
    if (in->ucFmt != 3) return ERR_PED_FORMAT;
    if (in->ucDstKeyType != TYPE_AES_TIK) {
        PedLog("ERR: PedWriteAesTIK ucDstKeyType = %d", in->ucDstKeyType);
        return ERR_PED_KEY_TYPE_ERR;
    }
    if (in->ucDstKeyIdx < 1 || in->ucDstKeyIdx > PED_AES_DUKPT_GROUPS) {
        PedLog("ERR: PedWriteAesTIK ucDstKeyIdx = %d", in->ucDstKeyIdx);
        return ERR_PED_DUKPT_GROUP;
    }
    if (in->ucSrcKeyIdx != 0) {
        PedLog("ERR: PedWriteAesTIK ucSrcKeyIdx = %d", in->ucSrcKeyIdx);
        return ERR_PED_SRC_INDEX;
    }
    const int len = in->ucDstKeyLen;
    if (iKeyLen2Type(len) < 0) {
        PedLog("ERR: PedWriteAesTIK ucDstKeyLen = %d", len);
        return ERR_PED_KEY_LENGTH;
    }
    // Mode 0 skips the comparison, 5 compares an AES encipherment of a zero block and 6 a CMAC
    // over one.
    if (in->ucKcvMode != 0 && in->ucKcvMode != 5 && in->ucKcvMode != 6) {
        PedLog("ERR: PedWriteAesTIK ucKcvMode = %d", in->ucKcvMode);
        return ERR_PED_KCV_MODE;
    }
    const int g = in->ucDstKeyIdx - 1;
    const uint8_t *key = in->aucDstKeyValue;
    uint8_t zero[16] = {}, kcv[16];
    int r;
    // The check value is computed in mode 0 too, because it is stored with the group and
    // PedGetKcvAesDukpt returns it later.
    if (in->ucKcvMode == 5) {
        r = iECB(zero, kcv, 16, key, len, PED_MODE_AES_ENC);
        if (r != 0) PedLog("ERR: PedWriteAesTIK [iECB] iRet=%d", r);
    } else {
        r = iCMAC(zero, 16, key, len, PED_MODE_AES_DEC, kcv);
        if (r != 0) PedLog("ERR: PedWriteAesTIK [iCMAC] iRet=%d", r);
    }
    if (r != 0) return ERR_PED_BAD_ARG;
    // The first three bytes decide. This happens before the lock and any write, so a wrong check
    // value leaves the group's present key in place.
    if (in->ucKcvMode != 0 && memcmp(kcv, in->aucKcvValue, 3) != 0) {
        PedLog("ERR: PedWriteAesTIK KCV is inconsistent");
        return ERR_PED_KCV_MAC;
    }
    Lock l(g_mu);
    uint8_t ksn[12];
    memcpy(ksn, in->aucKsn, 8);
    // The KSN is 8 bytes from the caller plus a counter starting at 1, since a register is chosen
    // by a set bit and 0 has none.
    put_be32(1, ksn + 8);
    const int type = iKeyLen2Type(len);
    // The whole group is staged (information record, 32 future keys) and written in one run.
    struct Staged {
        uint8_t b[kGroupSize];
        ~Staged() { PedWipe(b, sizeof b); }
    } st;
    memset(st.b, 0, sizeof st.b);
    for (int i = 0; i < PED_AES_DUKPT_REGS && r == 0; ++i) {
        uint8_t *rec = st.b + kRec + i * kRec;
        // Register i gets the key for the counter with only bit 31 - i set: register 31 for
        // counter 1, register 30 for 2, register 0 for 80000000 hex.
        r = iDeriveFutureKey(key, type, ksn, 1u << (31 - i), rec + 4);
        if (r != 0) {
            PedLog("ERR: iAesDukptInit [iDeriveFutureKey] ucKeyLen=%d, iRet = %d", len, r);
            break;
        }
        rec[0] = static_cast<uint8_t>(g);
        rec[1] = static_cast<uint8_t>(i);
        rec[2] = PED_AES_DUKPT_LOADED;
        rec[3] = static_cast<uint8_t>(len);
        seal(rec);
    }
    if (r == 0) {
        uint8_t *rec = st.b;
        rec[0] = static_cast<uint8_t>(g);
        rec[1] = PED_AES_DUKPT_LOADED;
        rec[2] = static_cast<uint8_t>(len);
        memcpy(rec + 4, ksn, 12);
        memcpy(rec + 16, kcv, 8);
        seal(rec);
        // The information record is staged last, so a derivation failure skips this write
        // entirely.
        r = write_group(PED_AES_DUKPT_FILE, g, st.b, false);
        if (r != 0) PedLog("ERR: iAesDukptInit [iWriteAesFutureKey] ucFutureKeyID=%d, iRet = %d", 0, r);
    }
    if (r != 0) PedLog("ERR: PedWriteAesTIK [iAesDukptInit] iRet = %d", r);
    vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(TYPE_AES_TIK), g + 1, r);
    // A failed load leaves an empty group, not old information over new future keys.
    if (r != 0) PedEraseAesDukpt(g + 1);
    PedWipe(kcv, sizeof kcv);
    return r;
}

int iAesDukptGetKey(int g, int usage, int workType, int *keyLen, uint8_t *key, uint8_t *ksnOut) {
    if (g < 0 || g >= PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!keyLen || !key || !ksnOut) return ERR_PED_BAD_ARG;
    Lock l(g_mu);
    // The group's records in one read, and one read of the registers for the three records the
    // key takes (the information record and the future key read, the information record written).
    uint8_t enc[kGroupSize];
    int r = iPedStorageRead(PED_AES_DUKPT_FILE, info_at(g), kGroupSize, enc);
    if (r != 0) {
        PedLog("ERR: iReadAesDukptInfo[iPedStorageRead]: %d", r);
        return ERR_PED_FILE_OP;
    }
    OneSek sek;
    uint8_t rec[kRec];
    r = open_info(g, enc, rec, &sek);
    if (r != 0) return r;
    PedAesDukptInfo *info = reinterpret_cast<PedAesDukptInfo *>(rec);
    // The counts of all three kinds share one limit per counter value. A total of 255 still passes
    // and becomes 256, so the 257th request is refused until PedIncreaseKsnAesDukpt clears the
    // counts.
    if (le16(info->aucPinUses) + le16(info->aucMacUses) + le16(info->aucDataUses) > 255) return ERR_PED_DUKPT_LIMIT;
    const uint32_t counter = be32(info->aucKsn + 8);
    // Counter 6 is 110 in binary: its lowest set bit is 1, so register 30 is used, which was
    // filled for counter 6 when the counter left 4.
    const int p = lowest_bit(counter);
    Wiped fk, wk;
    int flen = 0;
    r = open_future(g, 31 - p, enc + kRec + (31 - p) * kRec, &flen, fk.b, &sek);
    if (r != 0) {
        PedLog("ERR: iAesDukptGetKey [iReadAesFutureKey] iRet = %d", r);
        return r;
    }
    // The working key may not be stronger than the register key. With d = 3, types 0 to 3, 5 and 6
    // pass, while 4 and 7 are refused.
    const int d = iKeyLen2Type(flen);
    if ((workType >= 0 && workType <= 4 && workType > d) || (workType >= 5 && workType <= 7 && workType > d + 3) ||
        workType < 0 || workType > 7) {
        PedLog("ERR: iAesDukptGetKey ucLen=%d, enKeyType=%d, ucDeriveKeyType=%d", flen, workType, d);
        return ERR_PED_KEY_TYPE_ERR;
    }
    // Usages 0, 8 and 9 have codes in PedAesDukptData but are not given out as working keys.
    if (usage < 1 || usage > 7) return ERR_PED_BAD_ARG;
    // Usage 1 counts as PIN, 2 to 4 as MAC and 5 to 7 as data.
    uint8_t *use = usage == 1 ? info->aucPinUses : usage <= 4 ? info->aucMacUses : info->aucDataUses;
    // Changes only the copy in memory; it reaches the file with the put below, so a failed
    // derivation spends no use.
    PedPutLe16(static_cast<uint16_t>(le16(use) + 1), use);
    uint8_t data[16];
    PedAesDukptData(usage, workType, info->aucKsn, counter, data);
    r = iDeriveKey(fk.b, d, workType, data, wk.b);
    if (r != 0) {
        PedLog("ERR: iAesDukptGetKey [iDeriveKey] iRet = %d", r);
        return r;
    }
    // The use is on disk before the key leaves.
    rec[0] = static_cast<uint8_t>(g);  // as iWriteAesDukptInfo
    r = put(info_at(g), rec, &sek);
    if (r != 0) {
        PedLog("ERR: iAesDukptGetKey [iWriteAesDukptInfo] iRet = %d", r);
        return r;
    }
    *keyLen = iKeyType2Len(workType) / 8;
    memcpy(key, wk.b, static_cast<size_t>(*keyLen));
    // The KSN goes out with the counter the key was made for, which the other side needs to derive
    // the same key.
    memcpy(ksnOut, info->aucKsn, 12);
    return 0;
}

int PedIncreaseKsnAesDukpt(int group1) {
    PedLog("INFO: PedIncreaseKsnAesDukpt GroupIdx=%d", group1);
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    const int g = group1 - 1;
    Lock l(g_mu);
    uint8_t rec[kRec];
    int r = iReadAesDukptInfo(g, rec);
    if (r != 0) {
        PedLog("ERR: PedIncreaseKsnAesDukpt [iReadAesDukptKsn] iRet = %d", r);
        return r;
    }
    const uint8_t *ksn = rec + 4;
    const uint32_t c = be32(ksn + 8);
    const int p = lowest_bit(c);
    const uint32_t s = 1u << p;
    Wiped cur;
    int flen = 0;
    r = iReadAesFutureKey(g, 31 - p, &flen, cur.b);
    if (r != 0) {
        PedLog("ERR: PedIncreaseKsnAesDukpt [iReadAesFutureKey] ucFutureKeyID=%d, iRet = %d", 31 - p, r);
        return r;
    }
    const int type = iKeyLen2Type(flen);
    // Counters with more than 16 set bits are skipped. 1FFFE hex has 16, so its lowest bit 2 is
    // added and gives 20000, passing over 1FFFF with its 17.
    const uint32_t next = popcount32(c) <= 15 ? c + 1 : c + s;
    // The sum wraps to 0 after the last usable counter, FFFF0000 hex plus 10000. The group is then
    // marked exhausted, and later reads of its information record report that.
    if (next == 0) {
        set_state(g, PED_AES_DUKPT_EXHAUSTED);
        PedLog("ERR: PedIncreaseKsnAesDukpt [iGetNextTransactionCnt] iRet = %d", ERR_PED_DUKPT_EXHAUSTED);
        return ERR_PED_DUKPT_EXHAUSTED;
    }
    // The emptied current register and the refilled ones below it are neighbours: staged and
    // written in one run.
    struct Staged {
        uint8_t b[PED_AES_DUKPT_REGS * kRec];
        ~Staged() { PedWipe(b, sizeof b); }
    } st;
    const int first = 31 - p;
    // The first staged record empties the register just used, so its key cannot be derived from
    // again.
    memset(st.b, 0xFF, kRec);
    seal(st.b);
    int reg = first + 1;
    // Refills every register below with a key derived from the used one. Leaving counter 8,
    // register 28 is emptied and 29, 30 and 31 get the keys for 12, 10 and 9. An odd counter has
    // nothing below it.
    for (uint32_t b = s >> 1; b != 0; b >>= 1, ++reg) {
        uint8_t *rec = st.b + (reg - first) * kRec;
        memset(rec, 0, kRec);
        r = iDeriveFutureKey(cur.b, type, ksn, c + b, rec + 4);
        if (r != 0) {
            PedLog("ERR: PedIncreaseKsnAesDukpt [iDeriveFutureKey] ucKeyLen=%d, iRet = %d", flen, r);
            return r;
        }
        rec[0] = static_cast<uint8_t>(g);
        rec[1] = static_cast<uint8_t>(reg);
        rec[2] = PED_AES_DUKPT_LOADED;
        rec[3] = static_cast<uint8_t>(flen);
        seal(rec);
    }
    // One emptied register plus the refilled ones, which makes 4 records when leaving counter 8
    // and 1 for an odd counter.
    const int count = reg - first;
    uint8_t enc[PED_AES_DUKPT_REGS * kRec];
    for (int i = 0; i < count && r == 0; ++i) r = iSekEncode(kRec, st.b + i * kRec, enc + i * kRec);
    if (r == 0 && iPedStorageWrite(PED_AES_DUKPT_FILE, future_at(g, first), count * kRec, enc) != 0)
        r = ERR_PED_FILE_OP;
    if (r != 0) {
        PedLog("ERR: PedIncreaseKsnAesDukpt [iWriteAesFutureKey] ucKeyLen=%d, iRet = %d", flen, r);
        return r;
    }
    // The counter moves only after the registers are stored. If work stops in between, the old
    // counter still points at the emptied register, so key requests fail instead of using a spent
    // key.
    put_be32(next, rec + 12);
    rec[1] = PED_AES_DUKPT_LOADED;
    // Clears the three two-byte use counts ahead of the CRC, as the limit applies to each counter
    // value afresh.
    memset(rec + 38, 0, 6);
    r = iWriteAesDukptInfo(g, rec);
    if (r != 0) PedLog("ERR: iWriteAesDukptKsn [iWriteAesDukptInfo] iRet = %d", r);
    if (r != 0) PedLog("ERR: PedIncreaseKsnAesDukpt [iWriteAesDukptKsn] iRet = %d", r);
    return r;
}

int PedGetKsnAesDukpt(int group1, uint8_t *ksn) {
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    if (!ksn) return ERR_PED_BAD_ARG;
    return iReadAesDukptKsn(group1 - 1, nullptr, ksn);
}

int PedGetKcvAesDukpt(int group1, int *keyLen, uint8_t *ksn, uint8_t *kcv) {
    if (group1 < 1 || group1 > PED_AES_DUKPT_GROUPS) return ERR_PED_DUKPT_GROUP;
    uint8_t rec[kRec];
    int r = iReadAesDukptInfo(group1 - 1, rec);
    if (r != 0) {
        // An empty group is an ordinary answer here and is returned without a log line.
        if (r != ERR_PED_KEY_EMPTY) PedLog("ERR: PedGetKcvAesDukpt [iReadAesDukptInfo] iRet=%d", r);
        return r;
    }
    if (keyLen) *keyLen = rec[2];
    if (ksn) memcpy(ksn, rec + 4, 12);
    // These are the 8 bytes kept at load time, from the ECB form if the key was loaded with mode 5
    // and from the CMAC otherwise.
    if (kcv) memcpy(kcv, rec + 16, 8);
    return 0;
}

// Writes the template only and does not load the storage key itself, so iReadSekForInit has to run
// first. Unlike iAesDukptFileInit it puts group and index numbers into the empty records.
int iCalcInitAesDukptKey(void) {
    const std::string tmpl = std::string(PED_AES_DUKPT_FILE) + PED_TEMPLATE_SUFFIX;
    uint8_t plain[kGroupSize];
    int r = 0;
    for (int g = 0; g < PED_AES_DUKPT_GROUPS && r == 0; ++g) {
        empty_group(g, plain, true);
        r = write_group(tmpl.c_str(), g, plain, true);
    }
    if (r != 0) {
        PedLog("ERR: iCalcInitAesDukptKey [iPedStorageWrite] : %d", r);
        PedLog("INFO: iCalcInitAesDukptKey failed, iRet = %d", r);
    }
    return r;
}

int iAesDukptFileInit(void) {
    // If the first call succeeds the file is left as it is, so loaded groups survive a restart.
    if (iPedStorageInit(PED_AES_DUKPT_FILE, 0) == 0) return 0;
    const std::string tmpl = std::string(PED_AES_DUKPT_FILE) + PED_TEMPLATE_SUFFIX;
    if (iPedStorageInit(PED_AES_DUKPT_FILE, 1) != 0 || iPedStorageInit(tmpl.c_str(), 1) != 0) {
        PedLog("ERR: iAesDukptFileInit [iPedStorageInit] iRet = %d", ERR_PED_FILE_OP);
        return ERR_PED_FILE_OP;
    }
    // Has to precede the loop, since write_group enciphers with this key. If it fails, the loop is
    // skipped and the error returned.
    int r = iReadSekForInit();
    uint8_t plain[kGroupSize];
    for (int g = 0; g < PED_AES_DUKPT_GROUPS && r == 0; ++g) {
        // Without numbers every record is FF up to its CRC, so all groups look alike in plain
        // form.
        empty_group(g, plain, false);
        r = write_group(PED_AES_DUKPT_FILE, g, plain, true);
        // The template can be written from the same plain buffer because write_group enciphers
        // into a buffer of its own.
        if (r == 0) r = write_group(tmpl.c_str(), g, plain, true);
        if (r != 0) PedLog("ERR: iAesDukptFileInit [iPedStorageWrite] : %d", r);
    }
    if (r != 0) {
        PedLog("INFO: iAesDukptFileInit failed, remove AES DUKPT file");
        return r;
    }
    PedLog("INFO: iAesDukptFileInit init AES DUKPT file done");
    return 0;
}

}  // extern "C"
