// PED start-up initialisation, formatting, the erase groups and the self check (see
// ped_core/ped_init.h).
#include "ped_keyManage/ped_init.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ped_alg/ped_mem.h"
#include "ped_alg/ped_random.h"
#include "ped_core/ped_bbl.h"
#include "ped_core/ped_hooks.h"
#include "ped_core/ped_neighbours.h"
#include "ped_core/ped_state.h"
#include "ped_core/ped_status.h"
#include "ped_core/ped_storage.h"
#include "ped_keyManage/ped_aes_dukpt.h"
#include "ped_keyManage/ped_keyfiles.h"
#include "ped_keyManage/ped_mksk.h"
#include "ped_keyManage/ped_msr.h"
#include "ped_keyManage/ped_templates.h"
#include "ped_log.h"

namespace {

const char *const kSec = "/data/security/";

std::string sec(const char *name) { return std::string(kSec) + name; }

// Copies the templates of the named key files over them (the full file sizes).
int erase_group(const char *const *names, int count) {
    // Receives the number of entries in the table, which also supplies the template path and size
    // for each match.
    int n = 0;
    const PedKeyFileInfo *files = PedKeyFiles(&n);
    std::vector<const char *> src, dst;
    std::vector<int> len;
    for (int i = 0; i < count; ++i) {
        std::string want = sec(names[i]);
        for (int k = 0; k < n; ++k)
            if (want == files[k].path) {
                src.push_back(files[k].tmpl);
                dst.push_back(files[k].path);
                len.push_back(files[k].size);
            }
    }
    return iCopyKeyFile(src.data(), dst.data(), len.data(), static_cast<int>(dst.size()));
}

// Optional modules register through PedHooksTable; an absent one counts as success.
int hook(int (*fn)(void)) { return fn ? fn() : 0; }

// Makes sure the SM4 and SM2 files exist. With a header version that s_PedCheckVersion rates below
// zero it creates them, builds their templates, copies these over the live files and then raises
// the version; otherwise it just runs the storage check on the six files.
int s_ExtFilesCheck() {
    PedStateRecord hdr;
    int r = s_PedReadHeader(&hdr);
    if (r != 0) return r;
    // One byte longer than the header field, because the field may be filled to its end without a
    // terminator.
    char version[sizeof hdr.szVersion + 1] = {0};
    memcpy(version, hdr.szVersion, sizeof hdr.szVersion);
    static const char *const kExt[] = {"SM4_TMK_DATA_init_keys", "SM4_TWK_DATA_init_keys", "SM2_DATA_init_keys",
                                       "SM4_TMK_DATA", "SM4_TWK_DATA", "SM2_DATA"};
    if (s_PedCheckVersion(version) < 0) {
        for (const char *f : kExt)
            if ((r = iPedStorageInit(sec(f).c_str(), 1)) != 0) return r;
        // Has to precede the SM2 template maker, which enciphers its records through
        // iSekEncodeForInit.
        if ((r = iReadSekForInit()) != 0) return r;
        if ((r = s_CalcInitKeysSm2()) != 0) return r;
        if ((r = s_CalcInitKeysSm4()) != 0) return r;
        // Depends on the order of kExt: entries 0 to 2 are the templates and 3 to 5 the live files
        // in the same sequence.
        std::string t[3] = {sec(kExt[0]), sec(kExt[1]), sec(kExt[2])};
        std::string k[3] = {sec(kExt[3]), sec(kExt[4]), sec(kExt[5])};
        const char *src[3] = {t[0].c_str(), t[1].c_str(), t[2].c_str()};
        const char *dst[3] = {k[0].c_str(), k[1].c_str(), k[2].c_str()};
        // Whole file sizes: 100 SM4 records of 48 bytes make 4800, and 20 SM2 records of 272 bytes
        // make 5440.
        const int sizes[3] = {4800, 4800, 5440};
        if ((r = iCopyKeyFile(src, dst, sizes, 3)) != 0) return r;
        memset(hdr.szVersion, 0, sizeof hdr.szVersion);
        memcpy(hdr.szVersion, "1.3", 3);
        PedPutLe16(100, hdr.aucCapacity3);
        PedPutLe16(100, hdr.aucCapacity3 + 2);
        PedPutLe16(20, hdr.aucCapacity3 + 4);
        // The header is written last. If an earlier step fails, the old version stays on storage
        // and the next start goes through the upgrade again.
        return s_PedWriteHeader(&hdr);
    }
    for (const char *f : kExt)
        if ((r = iPedStorageInit(sec(f).c_str(), 0)) != 0) return r;
    return 0;
}

// Turns the state text of the header back into its number by trying each known text. The numbers
// from PED_STATE_BLANK to PED_STATE_TAMPERED must stay consecutive, and callers recognise a
// failure by the negative result.
int s_PedReadState() {
    PedStateRecord hdr;
    int r = s_PedReadHeader(&hdr);
    if (r != 0) return r;
    for (int s = PED_STATE_BLANK; s <= PED_STATE_TAMPERED; ++s)
        if (strncmp(hdr.szState, PedStateText(s), sizeof hdr.szState) == 0) return s;
    return -3821;
}

}  // namespace

extern "C" {

// Runs all start-up steps even after a failure, so one bad file does not keep the others from
// being set up. The outcome is collected in result, which is 0 or -1; the cause of a failure is
// found in the log alone.
int iPedInit(void) {
    int result = 0;
    PedLog("INFO: Welcome to iPedInit");
    PedRuntimeStateReset();
    s_PedTimersInit();
    PedSetPinIntervalWindowMs(120000);
    PedSetPinOption(0, -1);
    PedSetPinOption(1, -1);
    // iFormatPedWith requires the flag to be 0, so formatting is refused after a start until the
    // flag is cleared.
    PedSetAdminFlag(255);
    int r = iSekVerify();
    if (r != 0) {
        PedLog("ERR: iPedInit[iSekVerify]= %d", r);
        result = -1;
    }
    static const char *const kMust[] = {"TLK_DATA", "TMK_DATA", "TWK_DATA", "RFU_DATA", "DUKPT_DATA",
                                        "RSA_DATA", "AES_DATA", "TLK_DATA_init_keys", "TMK_DATA_init_keys",
                                        "TWK_DATA_init_keys", "RFU_DATA_init_keys", "DUKPT_DATA_init_keys",
                                        "RSA_DATA_init_keys", "AES_DATA_init_keys", "ped_config"};
    for (const char *f : kMust) {
        std::string p = sec(f);
        // The second argument 0 checks an existing file; formatting passes 1 to create it anew.
        if ((r = iPedStorageInit(p.c_str(), 0)) != 0) {
            PedLog("ERR: iPedInit[iPedStorageInit(%s, 0)]= %d", p.c_str(), r);
            // A failed file check goes to vAttackTrigger, and start-up counts as failed only if
            // that returns nonzero.
            if (vAttackTrigger(1, 6) != 0) result = -1;
        }
    }
    PedHooks *h = PedHooksTable();
    if ((r = iPedAesLkMkInit()) != 0) {
        PedLog("ERR: iPedInit[iPedAesLkMkInit]: %d", r);
        result = -1;
    }
    if ((r = iAesDukptFileInit()) != 0) {
        PedLog("ERR: iPedInit[iAesDukptFileInit]: %d", r);
        result = -1;
    }
    if ((r = hook(h->iPedRkiInit)) != 0) {
        PedLog("ERR: iPedInit[iPedRkiInit]: %d", r);
        result = -1;
    }
    if ((r = hook(h->iPedLkiL3Init)) != 0) {
        PedLog("ERR: iPedInit[iPedLkiL3Init]: %d", r);
        result = -1;
    }
    // A failure here is logged without affecting the result, as is one of the card reader further
    // down.
    if ((r = hook(h->CurveAuthInit)) != 0) PedLog("ERR: iPedInit[CurveAuthInit]: %d", r);
    uint8_t feature = 0;
    s_PedGetKeyFeature(&feature);
    if ((r = s_ExtFilesCheck()) != 0) {
        PedLog("ERR: iPedInit[s_ExtFilesCheck] : %d", r);
        if (vAttackTrigger(1, 6) != 0) result = -1;
    }
    if ((r = iInitMkskKcvTab()) != 0) {
        PedLog("ERR: iPedInit[iInitMkskKcvTab]: %d", r);
        result = -1;
    }
    int state = s_PedReadState();
    PedLog("INFO: iPedInit[s_PedReadState]: %d", state);
    if (state < 0) {
        PedLog("ERR: iPedInit[s_PedReadState]: %d", state);
        result = -1;
    } else {
        // The runtime state is set only from a state that was recognised; otherwise it stays as
        // PedRuntimeStateReset left it.
        PedSetRuntimeState(static_cast<uint8_t>(state));
    }
    char msr[PROP_VALUE_MAX] = {0};
    // The reader is initialised only on devices where this property has a value.
    if (property_get("ro.fac.msr", msr, "") > 0 && msr[0]) {
        if ((r = iPedMsrInit()) != 0) PedLog("ERR: iPedInit[iPedMsrInit]: %d", r);
    }
    PedLog("INFO: Welcome to s_PedChangLogToTxt");
    static const char *const kOld[3][2] = {{"/data/tmp/ped_log", PED_LOG_FILE},
                                           {"/data/tmp/ped_tamper_log", PED_TAMPER_LOG_FILE},
                                           {"/data/tmp/ped_tamper_reg_status_log", PED_TAMPER_REG_LOG_FILE}};
    for (auto &o : kOld) iChangLogToTxt(o[0], o[1]);
    return result;
}

int iFormatPed(int state) { return iFormatPedWith(state, nullptr); }

// Rebuilds the whole key store in a fixed order: new storage key, config file with the admin
// passwords carried over, key files, header, modules, templates, and last the live files from
// these templates. A null option pointer, or an option outside its accepted range, selects the
// default. There is no rollback, so an early return leaves the steps before it in place.
int iFormatPedWith(int state, const PedFormatOptions *o) {
    PedLog("INFO: Welcome to iFormatPed, admin=%x", PedAdminFlag());
    if (PedAdminFlag() != 0) {
        PedLog("ERR: [iFormatPed] ERR_PED_NEED_ADMIN!");
        return -3822;
    }
    // Admin rights lapse when either timer has run down to 0. The flag is put back to 255, so the
    // next call fails at the first check.
    if (s_ulPedTimerCheck(PED_ADMIN_TIMER_B) == 0 || s_ulPedTimerCheck(PED_ADMIN_TIMER_A) == 0) {
        PedSetAdminFlag(255);
        PedLog("ERR: [iFormatPed] Timeout and ERR_PED_NEED_ADMIN!");
        return -3822;
    }
    // An unknown state is refused here, before anything on storage has changed.
    if (!PedStateText(state)) {
        PedLog("ERR: PED Format Fail");
        vPedFormatErrorInfoThenInfiniteLoop();
        return -3821;
    }
    PedTimerSet(PED_ADMIN_TIMER_A, 60000);
    uint8_t key[32];
    int keyLen = 24;
    // Accepts the three lengths that fit the buffer, 32 being the largest; with any other length
    // the supplied key is passed over and 24 random bytes serve instead.
    if (o && o->sek && (o->sekLen == 16 || o->sekLen == 24 || o->sekLen == 32)) {
        keyLen = o->sekLen;
        memcpy(key, o->sek, static_cast<size_t>(keyLen));
    } else if (OsGetRandom(key, 24) != 0) {
        PedLog("ERR: [iFormatPed] iSekWrite()=%d", -3821);
        return -3821;
    }
    PedSekRecord rec;
    PedSekRecordMake(&rec, key, keyLen);
    // The plain key now lives on in the record alone, which is wiped as soon as it is written.
    PedWipe(key, sizeof key);
    int r = iSekWrite(&rec);
    PedWipe(&rec, sizeof rec);
    if (r != 0) {
        PedLog("ERR: [iFormatPed] iSekWrite()=%d", r);
        return -3821;
    }
    // Room for two password records of 36 bytes each, main and copy. They are read now because the
    // config file holding them is recreated below.
    uint8_t pwd[72];
    r = iPedCheckupAdminPwd(pwd, pwd + 36);
    if (r != 0 && r != -3844) {
        // Damaged or unreadable records: the defaults take their place.
        PedDefaultAdminPwdRecord(pwd);
        memcpy(pwd + 36, pwd, 36);
    }
    // Also has to be read before the config file is recreated; a non-negative option then
    // overrides it.
    uint8_t feature = 0;
    s_PedGetKeyFeature(&feature);
    if (o && o->keyFeature >= 0) feature = static_cast<uint8_t>(o->keyFeature);
    if ((r = iPedStorageInit(PED_CONFIG_FILE, 1)) != 0) {
        PedLog("ERR: iFormatPed[iPedStorageInit[CONFIG]]= %d", r);
        vPedFormatErrorInfoThenInfiniteLoop();
        return r;
    }
    // A failure is logged and formatting goes on, unlike the file creation above, which ends it.
    if ((r = iPedStorageWrite(PED_CONFIG_FILE, 0, sizeof pwd, pwd)) != 0)
        PedLog("ERR: iFormatPed[iPedStorageWrite[CONFIG PWD]]= %d", r);
    PedWipe(pwd, sizeof pwd);
    const char *paths[32];
    int sizes[32];
    int n = PedFormatList(paths, sizes, 32);
    for (int i = 0; i < n; ++i)
        if ((r = iPedStorageInit(paths[i], 1)) != 0) {
            PedLog("ERR: iFormatPed[iPedStorageInit(%s, 1)]= %d", paths[i], r);
            vPedFormatErrorInfoThenInfiniteLoop();
            return r;
        }
    if ((r = iInitMkskKcvTab()) != 0) PedLog("ERR: iFormatPed[iInitMkskKcvTab]= %d", r);

    PedStateRecord hdr;
    memset(&hdr, 0, sizeof hdr);
    snprintf(hdr.szState, sizeof hdr.szState, "%s", PedStateText(state));
    memcpy(hdr.szVersion, "1.3", 3);
    static const uint16_t kCapacity[12] = {10, 100, 100, 100, 20, 1, 10, 10, 30, 5, 5, 5};
    // Each capacity takes two bytes, so entry i sits at offset 2 * i: entry 4, the value 20, goes
    // to bytes 8 and 9.
    for (int i = 0; i < 12; ++i) PedPutLe16(kCapacity[i], hdr.aucCapacity + 2 * i);
    char sn[PROP_VALUE_MAX] = {0};
    // The device property supplies the serial number only when the options give none.
    if (o && o->serialNumber) snprintf(sn, sizeof sn, "%s", o->serialNumber);
    else property_get("ro.fac.sn", sn, "");
    snprintf(hdr.szSn, sizeof hdr.szSn, "%s", sn);
    PedPutLe16(100, hdr.aucCapacity2);
    PedPutLe16(100, hdr.aucCapacity3);
    PedPutLe16(100, hdr.aucCapacity3 + 2);
    PedPutLe16(20, hdr.aucCapacity3 + 4);
    hdr.ucKeyFeature = feature;
    OsGetRandom(hdr.aucFiller, sizeof hdr.aucFiller);
    if ((r = s_PedWriteHeader(&hdr)) != 0) {
        PedLog("ERR: iFormatPed[iPedStorageWrite [PED Header]]: %d", r);
        return r;
    }
    if ((r = s_FillKeyFiles()) != 0) return r;
    PedHooks *h = PedHooksTable();
    if ((r = hook(h->PedRkiEraseKeys)) != 0) {
        PedLog("ERR: [iPedFormat]PedRkiEraseKeys: %d", r);
        return r;
    }
    // The result of this hook is ignored, and that of CurveAuthFormat is just logged; the erase
    // hook above and iPedDFInit below end the formatting when they fail.
    hook(h->LkiKeyDelete);
    if ((r = hook(h->CurveAuthFormat)) != 0) PedLog("ERR: iPedFormat[CurveAuthFormat]: %d", r);
    // Takes an argument, so it can't go through hook() and needs its own null check.
    if (h->iPedDFInit && (r = h->iPedDFInit(1)) != 0) {
        PedLog("ERR: iPedFormat[iPedDFInit]: %d", r);
        return r;
    }
    // The templates must be built before iEraseAllKeyFiles, which copies them over the live files;
    // the other way round, the live files would receive the old templates.
    if ((r = PedRunTemplateMakers()) != 0) {
        PedLog("ERR: [iPedFormat]s_CalcInitKeys: %d", r);
        return r;
    }
    if ((r = iEraseAllKeyFiles()) != 0) PedLog("ERR: [iFormated]iEraseKeyFile(AllKeys)=%d", r);
    iBblWriteLockFlag();
    // Set near the end, so a format that returned early leaves the former runtime state in force.
    PedSetRuntimeState(static_cast<uint8_t>(state));
    s_PedTamperLog(2, 0);
    vPedLogRecord(2, 0);
    return 0;
}

// Covers every file PedFormatList names and passes no source list, in contrast to erase_group,
// which names a template for each file.
int s_FillKeyFiles(void) {
    const char *paths[32];
    int sizes[32];
    int n = PedFormatList(paths, sizes, 32);
    return iCopyKeyFile(nullptr, paths, sizes, n);
}

int iEraseAllKeyFiles(void) {
    static const char *const k[] = {"TLK_DATA", "TMK_DATA",     "TWK_DATA",     "RFU_DATA",     "DUKPT_DATA",
                                    "RSA_DATA", "AES_DATA",     "AES_TLK_DATA", "AES_TMK_DATA", "SM4_TMK_DATA",
                                    "SM4_TWK_DATA", "SM2_DATA", "AES_DUKPT_DATA"};
    // The count is written by hand and must follow the list: a larger one reads past the array, a
    // smaller one leaves key files unerased.
    int r = erase_group(k, 13);
    vPedLog("PED ERASE PCI KEY FILES, ret=%d", r);
    return r;
}

// The same as the full erase without RSA_DATA and SM2_DATA, so the asymmetric keys survive.
int iEraseSymKeyFiles(void) {
    static const char *const k[] = {"TLK_DATA",     "TMK_DATA",     "TWK_DATA",     "RFU_DATA",
                                    "DUKPT_DATA",   "AES_DATA",     "AES_TLK_DATA", "AES_TMK_DATA",
                                    "SM4_TMK_DATA", "SM4_TWK_DATA", "AES_DUKPT_DATA"};
    return erase_group(k, 11);
}

// TLK_DATA is not in the list, so the loading key itself is left as it is.
int iEraseKeysForUpdateTLK(void) {
    static const char *const k[] = {"TMK_DATA", "TWK_DATA", "DUKPT_DATA", "AES_DATA", "SM4_TMK_DATA", "SM4_TWK_DATA"};
    int r = erase_group(k, 6);
    vPedLog("PED ERASE KEY FILES FOR UPDATE TLK, ret=%d", r);
    return r;
}

int iEraseKeysForRkiunbind(void) {
    static const char *const k[] = {"TMK_DATA", "TWK_DATA", "DUKPT_DATA"};
    int r = erase_group(k, 3);
    if (r == 0) PedKcvTabReset(30, 200);
    PedLog("INFO: PedRkiUnbind erase keys iRet = %d", r);
    return r;
}

// Verifies the storage key first, then checks the TLK, TMK and TWK records in that order and stops
// at the first error. The update argument is handed on to iCheckupMksk unchanged.
int iPedSelfCheckup(int update) {
    PedLog("INFO: Welcome to iPedSelfCheckup");
    int r = iSekVerify();
    if (r != 0) {
        PedLog("ERR: iSekVerify ret %d", r);
        return r;
    }
    static const struct {
        int type;
        const char *name;
    } kTypes[] = {{1, "TYPE_TLK"}, {2, "TYPE_TMK"}, {160, "TYPE_TWK"}};
    for (auto &t : kTypes) {
        r = iCheckupMksk(update, t.type);
        // -3801 does not count as an error, and the check moves on to the next type.
        if (r != 0 && r != -3801) {
            PedLog("ERR: iCheckupMksk[%s] ret %d", t.name, r);
            return r;
        }
    }
    return 0;
}

}  // extern "C"
