// Record manager: single-record and list files of the catalogue, driven by two tables.
#include "core/filemng.h"

#include <string.h>

#include <algorithm>

#include "core/redo.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/vqfile.h"

BuyTypeRecord BuyTypes[BUYTYPE_CAP];
int BuyTypeCount;
ChargeGroupRecord _ChargeGroups[CHARGEGROUP_CAP];
int ChargeGroupCount;
ChargeServiceRecord _ChargeServices[CHARGESERVICE_CAP];
int ChargeServiceCount;
PaymentGroupRecord _PaySrvcGroups[PAYGROUP_CAP];
int PaySrvcGroupCount;
PaymentServiceRecord _PaymentService[PAYSERVICE_CAP];
int PaymentServiceCount;
PaymentParameterRecord _PaymentParam[PAYPARAM_CAP];
int PaymentParamCount;
ParameterListItem _PaymentParamList[PAYPARAMLIST_CAP];
int PaymentParamListCount;
TopupGroupRecord _TopupGroups[TOPUPGROUP_CAP];
int TopupGroupCount;
TopupServiceRecord _TopupServices[TOPUPSERVICE_CAP];
int TopupServiceCount;
PurchaseIdRecord _PurchaseIdsInfo[PURCHASEID_CAP];
int PurchaseIdsCount;

TmsServerInfo sTmsParam;
TmsUpdateState sTmsData;
TmsLinkSettings _TmsLocalConfig;
PosAuthorization _PosAuth;

namespace {

// ---- single-record files ----

enum class Pre {
    None,     // any size; a short read fails
    Whole,    // the file must hold at least the record (checked before opening)
    PosAuth,  // at least POSAUTH_MIN_SIZE bytes; up to the record size is read
    SmallOk,  // smaller than the record (or missing): success with a zero record
};

struct SingleFile {
    const char *name;
    uint32_t size;
    const char *tag;  // stamped before writing; nullptr: written as supplied
    Pre pre;
    bool exact_write;  // the write leaves exactly the record (no old tail)
};

constexpr SingleFile kAppInfo{FN_APPINFO, sizeof(AppInfoRecord), nullptr, Pre::None, false};
constexpr SingleFile kTmsInfo{FN_TMSINFO, sizeof(TmsServerInfo), REC_TAG_V1, Pre::None, false};
constexpr SingleFile kTmsData{FN_TMSDATA, sizeof(TmsUpdateState), REC_TAG_V1, Pre::None, false};
constexpr SingleFile kTmsLocal{FN_TMSLOCALCONFIG, sizeof(TmsLinkSettings), REC_TAG_V1, Pre::Whole,
                               false};
constexpr SingleFile kTermConfig{FN_TERMCONFIG, sizeof(TerminalConfig), REC_TAG_V1, Pre::Whole,
                                 false};
constexpr SingleFile kPosAuth{FN_POSAUTH, sizeof(PosAuthorization), REC_TAG_V2, Pre::PosAuth,
                              false};
constexpr SingleFile kTrnSerial{FN_TRNSERIAL, sizeof(SerialNumberRecord), nullptr, Pre::None,
                                false};
constexpr SingleFile kConfigSerial{FN_CONFIGSERIAL, sizeof(SerialNumberRecord), nullptr, Pre::None,
                                   false};
constexpr SingleFile kValidation{FN_ACCOUNTVALIDATION, sizeof(AccountValidationRecord), REC_TAG_V1,
                                 Pre::SmallOk, true};
constexpr SingleFile kPaySrvcFirst{FN_PAYSERVICE, sizeof(PaymentServiceRecord), REC_TAG_V2,
                                   Pre::None, false};

// Reads the record; `global` (when given) receives a copy after a good read. With
// keep_on_short the record is not cleared again after a short read (the serial files).
int single_read(const SingleFile &f, void *rec, void *global = nullptr,
                bool keep_on_short = false) {
    if (!rec) return 0;
    memset(rec, 0, f.size);
    uint32_t want = f.size;
    if (f.pre != Pre::None) {
        uint32_t have = VqGetfilesize(f.name);
        switch (f.pre) {
            case Pre::Whole:
                if (have < f.size) return 0;
                break;
            case Pre::PosAuth:
                if (have < POSAUTH_MIN_SIZE) return 0;
                if (have < want) want = have;
                break;
            case Pre::SmallOk:
                if (have < f.size) return 1;
                break;
            case Pre::None:
                break;
        }
    }
    int fd = Vqopen(f.name, VQ_MODE_RW);
    if (fd < 0) return 0;
    int r = Vqseek(fd, 0, 0) == 0 ? Vqread(fd, rec, want) : -1;
    Vqclose(fd);
    if (r != static_cast<int>(want)) {
        if (!keep_on_short) memset(rec, 0, f.size);
        return 0;
    }
    if (global && global != rec) memcpy(global, rec, f.size);
    return 1;
}

// Stamps the tag and replaces the file crash-safely; `global` receives a copy when written.
int single_write(const SingleFile &f, void *rec, void *global = nullptr) {
    if (!rec) return 0;
    if (f.tag) memcpy(rec, f.tag, REC_TAG_SIZE);
    int r =
        f.exact_write ? VqReplaceFile(f.name, rec, f.size) : VqReplaceFileHead(f.name, rec, f.size);
    if (r != 0) return 0;
    if (global && global != rec) memcpy(global, rec, f.size);
    return 1;
}

// ---- list files ----

enum class Rule {
    Plain,        // a short read fails
    ShortEnds,    // a short read ends the list with success (F30, F32)
    WholeTagged,  // a partial record fails, and every record must carry the tag (F9V2)
};

struct ListFile {
    const char *name;
    uint32_t size;
    const char *tag;
    Rule rule;
    bool delete_when_empty;  // an update without records leaves no file (F18, F26)
};

constexpr ListFile kBuyList{FN_BUYLIST, sizeof(BuyListRecord), REC_TAG_V1, Rule::ShortEnds, false};
constexpr ListFile kWifi{FN_WIFINETWORK, sizeof(WifiNetworkRecord), REC_TAG_V1, Rule::ShortEnds,
                         false};
constexpr ListFile kBuyType{FN_BUYTYPE, sizeof(BuyTypeRecord), REC_TAG_V1, Rule::Plain, false};
constexpr ListFile kPurchaseId{FN_PURCHASEID, sizeof(PurchaseIdRecord), REC_TAG_V1, Rule::Plain,
                               false};
constexpr ListFile kChargeGroup{FN_CHARGEGROUP, sizeof(ChargeGroupRecord), REC_TAG_V1, Rule::Plain,
                                false};
constexpr ListFile kChargeService{FN_CHARGESERVICE, sizeof(ChargeServiceRecord), REC_TAG_V1,
                                  Rule::Plain, false};
constexpr ListFile kTopupGroup{FN_TOPUPGROUP, sizeof(TopupGroupRecord), REC_TAG_V1, Rule::Plain,
                               false};
constexpr ListFile kTopupService{FN_TOPUPSERVICE, sizeof(TopupServiceRecord), REC_TAG_V1,
                                 Rule::Plain, false};
constexpr ListFile kPayGroup{FN_PAYGROUP, sizeof(PaymentGroupRecord), REC_TAG_V1, Rule::Plain,
                             false};
constexpr ListFile kPayService{FN_PAYSERVICE, sizeof(PaymentServiceRecord), REC_TAG_V2,
                               Rule::WholeTagged, false};
constexpr ListFile kPayParam{FN_PAYPARAM, sizeof(PaymentParameterRecord), REC_TAG_V1, Rule::Plain,
                             false};
constexpr ListFile kPayParamList{FN_PAYPARAMLIST, sizeof(ParameterListItem), REC_TAG_V1,
                                 Rule::Plain, false};
constexpr ListFile kAccounts{FN_TERMACCOUNTS, sizeof(TerminalAccountRecord), REC_TAG_V1,
                             Rule::Plain, true};
constexpr ListFile kWallets{FN_WALLET, sizeof(WalletRecord), REC_TAG_V1, Rule::Plain, true};

int list_read(const ListFile &f, void *arr, int *count, int capacity) {
    if (!arr || !count) return 0;
    if (capacity < 0) capacity = 0;
    auto *out = static_cast<uint8_t *>(arr);
    memset(out, 0, static_cast<size_t>(capacity) * f.size);
    *count = 0;
    uint32_t have = VqGetfilesize(f.name);
    if (have < f.size) return 1;  // missing, empty or smaller than one record: no records
    if (f.rule == Rule::WholeTagged && have % f.size != 0) return 0;
    int fd = Vqopen(f.name, VQ_MODE_RW);
    if (fd < 0) return 0;
    // The records that fit go straight into the array with one read; a record read only in part
    // is cleared again, as is every record from the first with a wrong tag on.
    const uint32_t want = std::min<uint32_t>(have / f.size, static_cast<uint32_t>(capacity));
    const int got = want ? Vqpread(fd, out, want * f.size, 0) : 0;
    Vqclose(fd);
    const uint32_t whole = got > 0 ? static_cast<uint32_t>(got) / f.size : 0;
    if (got > 0) memset(out + static_cast<size_t>(whole) * f.size, 0, static_cast<size_t>(got) - whole * f.size);
    for (uint32_t i = 0; i < whole; ++i) {
        if (f.rule == Rule::WholeTagged && memcmp(out + static_cast<size_t>(i) * f.size, f.tag, REC_TAG_SIZE) != 0) {
            memset(out + static_cast<size_t>(i) * f.size, 0, static_cast<size_t>(whole - i) * f.size);
            return 0;
        }
        ++*count;
    }
    if (whole < want) return f.rule == Rule::ShortEnds ? 1 : 0;
    return 1;
}

int list_write(const ListFile &f, void *arr, int count) {
    if (!arr || count <= 0) {
        if (f.delete_when_empty) Vqremove(f.name);
        return 0;
    }
    uint64_t total = static_cast<uint64_t>(count) * f.size;
    if (total > 0x7FFFFFFFu) return 0;
    auto *p = static_cast<uint8_t *>(arr);
    for (int i = 0; i < count; ++i)
        memcpy(p + static_cast<size_t>(i) * f.size, f.tag, REC_TAG_SIZE);
    return VqReplaceFile(f.name, p, static_cast<uint32_t>(total)) == 0 ? 1 : 0;
}

int list_count(const ListFile &f) {
    return static_cast<int>(VqGetfilesize(f.name) / f.size);
}

}  // namespace

// ---- single-record files ----

int fileMng_ReadAppInfo(AppInfoRecord *rec) {
    return single_read(kAppInfo, rec);
}
// The records without a tag are written as supplied, so they may be const.
int fileMng_UpdateAppInfo(const AppInfoRecord *rec) {
    return single_write(kAppInfo, const_cast<AppInfoRecord *>(rec));
}

int fileMng_ReadTmsInfo(TmsServerInfo *rec) {
    return single_read(kTmsInfo, rec);
}
int fileMng_UpdateTmsInfo(TmsServerInfo *rec) {
    return single_write(kTmsInfo, rec);
}
int fileMng_RemoveTmsInfo(void) {
    return Vqremove(FN_TMSINFO);
}

int fileMng_ReadTmsData(TmsUpdateState *rec) {
    return single_read(kTmsData, rec);
}
int fileMng_UpdateTmsData(TmsUpdateState *rec) {
    return single_write(kTmsData, rec);
}
int fileMng_RemoveTmsData(void) {
    return Vqremove(FN_TMSDATA);
}

int fileMng_ReadTmsLocalConfig(TmsLinkSettings *rec) {
    return single_read(kTmsLocal, rec, &_TmsLocalConfig);
}
int fileMng_UpdateTmsLocalConfig(TmsLinkSettings *rec) {
    return single_write(kTmsLocal, rec, &_TmsLocalConfig);
}
int fileMng_RemoveTmsLocalConfig(void) {
    return Vqremove(FN_TMSLOCALCONFIG);
}
int fileMng_checkTmsLocalConfigFile(void) {
    return Vqfexist(FN_TMSLOCALCONFIG) == 0 ? 1 : 0;
}

// F2.DAT is read and written through a copy: the record in memory is only replaced whole, under
// the UI lock (TermConfig_Replace), so that the threads reading it never meet a partial write.
int fileMng_ReadTerminalConfig(TerminalConfig *rec) {
    if (!rec) return 0;
    TerminalConfig got;
    const int r = single_read(kTermConfig, &got);
    if (rec != _TermConfig) memcpy(rec, &got, sizeof got);
    // A good read is the record in memory; a failed one into it leaves it cleared.
    if (r || rec == _TermConfig) TermConfig_Replace(&got);
    return r;
}
int fileMng_UpdateTerminalConfig(TerminalConfig *rec) {
    if (!rec) return 0;
    TerminalConfig put = *rec;
    const int r = single_write(kTermConfig, &put);
    // The tag is stamped into the caller's record also when the write fails.
    if (rec != _TermConfig) memcpy(rec, &put, sizeof put);
    if (r || rec == _TermConfig) TermConfig_Replace(&put);
    return r;
}
int fileMng_RemoveTerminalConfig(void) {
    return Vqremove(FN_TERMCONFIG);
}
int fileMng_checkTerminalConfigFile(void) {
    return Vqfexist(FN_TERMCONFIG) == 0 ? 1 : 0;
}

int fileMng_ReadPosAuth(PosAuthorization *rec) {
    return single_read(kPosAuth, rec);
}
int fileMng_UpdatePosAuth(PosAuthorization *rec) {
    return single_write(kPosAuth, rec);
}
int fileMng_RemovePosAuth(void) {
    return Vqremove(FN_POSAUTH);
}

int fileMng_ReadTrnSerial(char *serial7) {
    return single_read(kTrnSerial, serial7, nullptr, true);
}
int fileMng_UpdateTrnSerial(const char *serial7) {
    return single_write(kTrnSerial, const_cast<char *>(serial7));
}
int fileMng_ReadConfigTrnSerial(char *serial7) {
    return single_read(kConfigSerial, serial7, nullptr, true);
}
int fileMng_UpdateConfigTrnSerial(const char *serial7) {
    return single_write(kConfigSerial, const_cast<char *>(serial7));
}

int fileMng_ReadTermAccountsValidationInfo(AccountValidationRecord *rec) {
    return single_read(kValidation, rec);
}
int fileMng_UpdateTermAccountsValidationInfo(AccountValidationRecord *rec) {
    return single_write(kValidation, rec);
}
int fileMng_RemoveTermAccountsValidationInfo(void) {
    return Vqremove(FN_ACCOUNTVALIDATION);
}

int FileMng_SavePaymentServiceFile(PaymentServiceRecord *rec) {
    return single_write(kPaySrvcFirst, rec);
}

int fileMng_ReadKeys(void *buf, int offset, int length) {
    if (!buf || offset < 0 || length < 0) return 0;
    int fd = Vqopen(FN_KEYS, VQ_MODE_RW);
    if (fd < 0) return 0;
    int r = Vqseek(fd, offset, 0) == offset ? Vqread(fd, buf, static_cast<uint32_t>(length)) : -1;
    Vqclose(fd);
    return r == length ? 1 : 0;
}

int fileMng_UpdateKeys(const void *data, int length) {
    if (!data || length < 0) return 0;
    return VqReplaceFileHead(FN_KEYS, data, static_cast<uint32_t>(length)) == 0 ? 1 : 0;
}

// ---- list files ----

#define LIST_FUNCS(Suffix, Type, file)                              \
    int fileMng_Read##Suffix(Type *arr, int *count, int capacity) { \
        return list_read(file, arr, count, capacity);               \
    }                                                               \
    int fileMng_Update##Suffix(Type *arr, int count) {              \
        return list_write(file, arr, count);                        \
    }                                                               \
    int fileMng_Remove##Suffix(void) {                              \
        return Vqremove(file.name);                                 \
    }

LIST_FUNCS(BuyList, BuyListRecord, kBuyList)
LIST_FUNCS(WifiNetwork, WifiNetworkRecord, kWifi)
LIST_FUNCS(BuyType, BuyTypeRecord, kBuyType)
LIST_FUNCS(PurchaseId, PurchaseIdRecord, kPurchaseId)
LIST_FUNCS(ChargeGroup, ChargeGroupRecord, kChargeGroup)
LIST_FUNCS(ChargeService, ChargeServiceRecord, kChargeService)
LIST_FUNCS(TopupGroup, TopupGroupRecord, kTopupGroup)
LIST_FUNCS(TopupService, TopupServiceRecord, kTopupService)
LIST_FUNCS(PaymentGroup, PaymentGroupRecord, kPayGroup)
LIST_FUNCS(PaymentService, PaymentServiceRecord, kPayService)
LIST_FUNCS(PaymentParameter, PaymentParameterRecord, kPayParam)
LIST_FUNCS(PaymentParaList, ParameterListItem, kPayParamList)
LIST_FUNCS(TermAccountsInfo, TerminalAccountRecord, kAccounts)
LIST_FUNCS(TermWalletInfo, WalletRecord, kWallets)

int fileMng_GetTermAccountsRecordCount(void) {
    return list_count(kAccounts);
}
int fileMng_GetTermWalletInfoRecordsCount(void) {
    return list_count(kWallets);
}

// ---- charge ring files: plain deletes ----

int fileMng_RemoveChargeRepository(void) {
    return Redo_RemoveFile(FN_CHARGEREPOSITORY);
}
int fileMng_RemoveChargeCard(void) {
    return Redo_RemoveFile(FN_CHARGECARD);
}
int fileMng_RemoveLastChargeId(void) {
    return Redo_RemoveFile(FN_LASTCHARGEID);
}
int fileMng_RemoveLastNotSendedChargeId(void) {
    return Redo_RemoveFile(FN_NOTSENDEDCHARGEID);
}
