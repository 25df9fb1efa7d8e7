// RSA, SM4 and SM2 key stores.
#include "ped_keyManage/ped_rsa_sm.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "keystore_internal.h"
#include "ped_alg/ped_mem.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_err.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_log.h"
#include "syscore/termroot.h"

using ped_ks::kRsa;
using ped_ks::kSm;
using ped_ks::kSm2;

extern "C" {

// Records lie back to back in slot order, so slot 3 starts at byte 3 * 1280 = 3840. The slot goes
// to ReadRecord beside the offset.
int iReadRsaKey(PedRsaKeyRecord *rec, int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    return ped_ks::ReadRecord(PED_RSA_FILE, slot * 1280, slot, kRsa, reinterpret_cast<uint8_t *>(rec), "iReadRsaKey");
}

int iWriteRsaKey(PedRsaKeyRecord *rec, int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    if (!rec) return ERR_PED_BAD_ARG;
    // Stamps the slot into the caller's own record, so the stored ID agrees with the position
    // whatever the caller had set.
    rec->ucKeyID = static_cast<uint8_t>(slot);
    int r = ped_ks::WriteRecord(PED_RSA_FILE, slot * 1280, kRsa, reinterpret_cast<uint8_t *>(rec), false);
    // Writing an empty record leaves no entry in the key log. Logged slots count from 1, so slot 0
    // appears as [1].
    if (rec->ucKeyType != PED_KEY_TYPE_EMPTY)
        vPedLog("PED WRITE %s[%d], ret=%d", s_GetRsaKeyTypeName(rec->ucKeyType), slot + 1, r);
    return r;
}

// Erasing means writing an enciphered empty record over the slot; the file keeps its size and the
// other slots are not touched.
int iEraseRsaKey(int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    auto *rec = static_cast<uint8_t *>(PedMalloc(1280, 0));
    if (!rec) return ERR_PED_NO_MORE_BUF;
    ped_ks::EmptyRecord(kRsa, slot, rec);
    int r = ped_ks::WriteRecord(PED_RSA_FILE, slot * 1280, kRsa, rec, false);
    PedFree(rec, 1280);
    return r;
}

// Types 51 to 53 and TYPE_SM4_TWK select the same file and offset, so they are views of one set of
// 100 slots and not separate stores.
int iReadSM4Key(int type, int slot, PedKeyRecord *rec) {
    const char *path;
    if (type == TYPE_SM4_TMK)
        path = PED_TMK_FILE;
    else if ((type >= 51 && type <= 53) || type == TYPE_SM4_TWK)
        path = PED_SM4_TWK_FILE;
    else
        return ERR_PED_KEY_TYPE_ERR;
    if (slot < 0 || slot > 99) return ERR_PED_KEY_INDEX;
    return ped_ks::ReadRecord(path, slot * 48, slot, kSm, reinterpret_cast<uint8_t *>(rec), "iReadSM4Key");
}

// Type and slot both come from the record, so the caller must set ucKeyType and ucKeyID first.
// TYPE_SM4_TWK, which reading accepts, is refused here: a stored working key has to carry its
// specific type. Since 51 to 53 share the slots, writing type 52 to slot 4 replaces a type 51 key
// there.
int iWriteSM4Key(PedKeyRecord *rec) {
    if (!rec) return ERR_PED_BAD_ARG;
    const char *path;
    int type = rec->ucKeyType;
    if (type == TYPE_SM4_TMK)
        path = PED_TMK_FILE;
    else if (type >= 51 && type <= 53)
        path = PED_SM4_TWK_FILE;
    else
        return ERR_PED_KEY_TYPE_ERR;
    int slot = rec->ucKeyID;
    if (slot > 99) return ERR_PED_KEY_INDEX;
    int r = ped_ks::WriteRecord(path, slot * 48, kSm, reinterpret_cast<uint8_t *>(rec), false);
    if (r != 0) PedLog("ERR: iWriteSM4Key[iPedStorageWrite]: %d", r);
    vPedLog("PED WRITE %s[%d], ret=%d", s_GetKeyTypeName(type), slot + 1, r);
    return r;
}

// Builds all 100 enciphered empty records in memory and writes them at once, so a failed encoding
// leaves the file as it was.
int s_PedInitSm4File(const char *path) {
    if (!path) return ERR_PED_BAD_ARG;
    auto *all = static_cast<uint8_t *>(PedMalloc(4800, 0));
    if (!all) return ERR_PED_NO_MORE_BUF;
    int r = 0;
    for (int s = 0; s < 100 && r == 0; ++s) {
        uint8_t rec[48];
        ped_ks::EmptyRecord(kSm, s, rec);
        r = iSekEncode(48, rec, all + s * 48);
    }
    if (r == 0) r = iPedStorageWrite(path, 0, 4800, all);
    PedFree(all, 4800);
    // Compares just the length of the live path, so a template path, which is the live path plus a
    // suffix, matches too. Each file owns 100 table entries: 630 to 729 for this one and 930 to
    // 1029 for the next.
    if (r == 0 && strncmp(path, PED_SM4_TMK_FILE, strlen(PED_SM4_TMK_FILE)) == 0) PedKcvTabReset(630, 100);
    if (r == 0 && strncmp(path, PED_SM4_TWK_FILE, strlen(PED_SM4_TWK_FILE)) == 0) PedKcvTabReset(930, 100);
    return r;
}

int iReadSm2Key(PedSm2KeyRecord *rec, int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    return ped_ks::ReadRecord(PED_SM2_FILE, slot * 272, slot, kSm2, reinterpret_cast<uint8_t *>(rec), "iReadSm2Key");
}

// Like the RSA writer it overwrites ucKeyID in the caller's record, but it logs empty records as
// well.
int iWriteSm2Key(PedSm2KeyRecord *rec, int slot) {
    if (slot < 0 || slot > 19) return ERR_PED_KEY_INDEX;
    if (!rec) return ERR_PED_BAD_ARG;
    rec->ucKeyID = static_cast<uint8_t>(slot);
    int r = ped_ks::WriteRecord(PED_SM2_FILE, slot * 272, kSm2, reinterpret_cast<uint8_t *>(rec), false);
    vPedLog("PED WRITE %s[%d], ret=%d", s_GetRsaKeyTypeName(rec->ucKeyType), slot + 1, r);
    return r;
}

// Stops at the first failed write; slots before it are already empty by then, and the later ones
// keep their keys.
int iEraseSm2Keys(void) {
    int r = 0;
    for (int s = 0; s < 20 && r == 0; ++s) {
        uint8_t rec[272];
        ped_ks::EmptyRecord(kSm2, s, rec);
        r = ped_ks::WriteRecord(PED_SM2_FILE, s * 272, kSm2, rec, false);
    }
    return r;
}

// Certificate keys use the SM2 record layout in a file of their own with 10 slots, not 20.
int iReadSm2CertKey(PedSm2KeyRecord *rec, int slot) {
    if (slot < 0 || slot > 9) return ERR_PED_KEY_INDEX;
    return ped_ks::ReadRecord(PED_SM2_CERT_FILE, slot * 272, slot, kSm2, reinterpret_cast<uint8_t *>(rec),
                              "iReadSm2CertKey");
}

int iWriteSm2CertKey(PedSm2KeyRecord *rec, int slot) {
    if (slot < 0 || slot > 9) return ERR_PED_KEY_INDEX;
    if (!rec) return ERR_PED_BAD_ARG;
    rec->ucKeyID = static_cast<uint8_t>(slot);
    return ped_ks::WriteRecord(PED_SM2_CERT_FILE, slot * 272, kSm2, reinterpret_cast<uint8_t *>(rec), false);
}

// Stores the 32-byte hash as 64 hex digits without a terminator; a null hash writes 64 zero bytes.
// The result runs against the habit of the other functions here: 64 means success and 0 failure.
int iPedSM2SetCertHash(const unsigned char *hash) {
    char text[64];
    if (hash) {
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 32; ++i) {
            // The high half comes first, so 0x3F is written as '3' and 'F'.
            text[2 * i] = kHex[hash[i] >> 4];
            text[2 * i + 1] = kHex[hash[i] & 15];
        }
    } else {
        memset(text, 0, sizeof text);
    }
    int fd = term_open(PED_SM2_CERT_HASH_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        PedLog("iPedSM2SetCertHash[fopen] fail !");
        return 0;
    }
    ssize_t n = write(fd, text, sizeof text);
    close(fd);
    // A short write counts as a failure too. The file was truncated on opening, so the old hash is
    // gone in that case.
    if (n != static_cast<ssize_t>(sizeof text)) {
        PedLog("iPedSM2SetCertHash[fwrite] fail !iRet = %d", static_cast<int>(n));
        return 0;
    }
    return static_cast<int>(n);
}

static int empty_sm2_certs(void) {
    int r = 0;
    for (int s = 0; s < 10; ++s) {
        PedSm2KeyRecord rec;
        // iWriteSm2CertKey then puts the slot number into ucKeyID, the one field that does not
        // stay 0xFF.
        memset(&rec, 0xFF, sizeof rec);
        r = iWriteSm2CertKey(&rec, s);
        if (r != 0) break;
    }
    // Runs even if a slot could not be written, so the hash of the former certificates is cleared
    // with them; r still reports the slot error.
    iPedSM2SetCertHash(nullptr);
    return r;
}

// An existing file is kept unless reset is nonzero. When the check fails, the file is created and
// its slots are filled in either case, since a new file holds no valid records yet.
int iPedSM2CertInit(int reset) {
    PedLog("INFO: Welcome to iPedSM2CertInit !");
    if (iPedStorageInit(PED_SM2_CERT_FILE, 0) == 0) return reset ? empty_sm2_certs() : 0;
    PedLog("INFO: iPedSM2CertInit %s not exist, create ...", PED_SM2_CERT_FILE);
    int r = iPedStorageInit(PED_SM2_CERT_FILE, 1);
    if (r != 0) {
        PedLog("ERR: iPedSM2CertInit[iPedStorageInit] ret = %d, file=%s", r, PED_SM2_CERT_FILE);
        return r;
    }
    return empty_sm2_certs();
}

}  // extern "C"
