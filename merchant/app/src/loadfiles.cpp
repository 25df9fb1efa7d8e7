// Start-up loading of the configuration and system files (mapp/startup.h).
#include <stdlib.h>
#include <string.h>

#include "core/configfile.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/smallsvc.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "mapp/startup.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mcore/textops.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqwifi.h"
#include "mhost/agent.h"
#include "mhost/purchasevars.h"
#include "purchase/subsidy.h"
#include "mui/msgbox.h"
#include "mcore/language.h"
#include "settings/tmsconfig.h"

// Fills the program's shared tables from the terminal's data files. LoadConfigFiles notes a
// failure in its result and carries on, while LoadSysFile gives up early when one of its two
// mandatory parts is missing. Fixed tables go through read_table; accounts and wallets are sized
// by their files and go through load_sized. LoadConfigFiles also resets BrindleCount, which
// LoadSysFile fills, so a full load calls them in that order. Heap tables from the previous load
// are freed before new ones are made.
int wifiNetworkCount = 0;
// The saved-networks table this loader allocated (stWifiNetworks, the Wi-Fi set-up's pointer,
// may also point at the set-up's own table, which is never freed here).
static WifiNetworkRecord *s_loadedWifi = nullptr;
int BrindleCount = 0;

namespace {
// These two numbers must agree with the 30 * 44 bytes declared for brindleArray in mapp/startup.h,
// since the read loop bounds itself by them.
constexpr int kBrindleCap = 30;
constexpr int kBrindleSize = 44;

// The account and wallet tables this loader allocated (freed before the next load).
TerminalAccountRecord *g_loadedAccounts = nullptr;
WalletRecord *g_loadedWallets = nullptr;

// Accepts a table only when the reader returns 1 and reports 0 to cap records, so an empty table
// that reads well is a success. On failure the count drops to 0 but the table is not cleared:
// users must go by the count.
template <typename T>
bool read_table(int (*reader)(T *, int *, int), T *table, int *count, int cap) {
    int n = 0;
    if (reader(table, &n, cap) == 1 && n >= 0 && n <= cap) {
        *count = n;
        return true;
    }
    *count = 0;
    return false;
}

// Reads count records of a sized file into a fresh table; false (and no table) on failure.
template <typename T>
bool load_sized(int (*reader)(T *, int *, int), int count, T **table, int *loaded) {
    // Reads into a scratch table with room for count records, then keeps a copy trimmed to what
    // arrived: with count 5 and 3 records read, the kept table holds 3. Unlike in read_table, zero
    // records is a failure here, because the callers ask only when the file claims some.
    T *tmp = static_cast<T *>(calloc(static_cast<size_t>(count), sizeof(T)));
    if (!tmp) return false;
    int n = 0;
    bool ok = reader(tmp, &n, count) == 1 && n > 0 && n <= count;
    if (ok) {
        *table = static_cast<T *>(malloc(static_cast<size_t>(n) * sizeof(T)));
        ok = *table != nullptr;
        if (ok) {
            memcpy(*table, tmp, static_cast<size_t>(n) * sizeof(T));
            *loaded = n;
        }
    }
    free(tmp);
    return ok;
}

bool persian() { return _TerminalLanguage.load() == 0; }
}  // namespace

// Finds the two groups through the payment parameters: a parameter whose second code is 400000
// names a service, and that service names its group. It works on the tables in memory, so it must
// run after groups, services and parameters are read. Identifier 0 stands for not found, and
// without two different groups nothing changes.
int brindleProcess(void) {
    if (PaySrvcGroupCount <= 0) return 0;
    uint32_t first = 0, second = 0;
    for (int i = 0; i < PaymentParamCount && i < PAYPARAM_CAP; ++i) {
        const PaymentParameterRecord &p = _PaymentParam[i];
        // The field may fill all its bytes without a terminator, so it is copied with one byte
        // more before the string calls.
        char text[sizeof p.procCodes + 1];
        memcpy(text, p.procCodes, sizeof p.procCodes);
        text[sizeof p.procCodes] = '\0';
        if (text[0] == '\0') continue;
        SplitItem items[4]{};
        if (Str_Split(items, text, ',') < 2 || strcmp(items[1].text, "400000") != 0) continue;
        uint32_t sid = rd_le32(p.serviceId);
        for (int s = 0; s < PaymentServiceCount && s < PAYSERVICE_CAP; ++s) {
            if (rd_le32(_PaymentService[s].serviceId) != sid) continue;
            uint32_t gid = rd_le32(_PaymentService[s].groupId);
            if (first == 0 || gid == first) {
                first = gid;
            } else {
                second = gid;
                break;
            }
        }
    }
    if (first == 0 || second == 0) return 0;

    const int n = PaySrvcGroupCount < PAYGROUP_CAP ? PaySrvcGroupCount : PAYGROUP_CAP;
    PaymentGroupRecord work[PAYGROUP_CAP];
    memset(work, 0, sizeof work);
    // Slots 0 and 1 are reserved for the pair and the other groups start at 2. With groups 10, 20,
    // 30, 40 and the pair 20 and 40, work becomes 20, 40, 10, 30 and the table 10, 30, 20, its
    // count going from 4 to 3. The record kept is the one standing first in the table.
    int matched = 0, others = 2;
    for (int i = 0; i < n; ++i) {
        uint32_t gid = rd_le32(_PaySrvcGroups[i].groupId);
        if (gid == first || gid == second) {
            if (matched < 2) work[matched++] = _PaySrvcGroups[i];
        } else if (others < PAYGROUP_CAP) {
            work[others++] = _PaySrvcGroups[i];
        }
    }
    memset(_PaySrvcGroups, 0, sizeof(PaymentGroupRecord) * PAYGROUP_CAP);
    int pos = 0;
    for (int i = 2; i < others; ++i) _PaySrvcGroups[pos++] = work[i];
    _PaySrvcGroups[pos] = work[0];
    PaySrvcGroupCount -= 1;
    // The services take the identifier of the record kept, whichever of the two it is.
    const uint32_t kept = rd_le32(work[0].groupId);
    for (int s = 0; s < PaymentServiceCount && s < PAYSERVICE_CAP; ++s) {
        uint32_t gid = rd_le32(_PaymentService[s].groupId);
        if (gid == first || gid == second) wr_le32(_PaymentService[s].groupId, kept);
    }
    return 0;
}

int LoadConfigFiles(void) {
    int result = 0;
    BrindleCount = 0;
    if (g_ucTmsCapability) {
        if (fileMng_ReadTmsInfo(&sTmsParam) != 1) result = -1;
        fileMng_ReadTmsData(&sTmsData);
    }
    // A missing local configuration is not a failure in itself: defaults are made and saved, and
    // only a failed save counts.
    if (fileMng_ReadTmsLocalConfig(&_TmsLocalConfig) != 1) {
        fnTmsConfig_setDefault(&_TmsLocalConfig);
        if (fileMng_UpdateTmsLocalConfig(&_TmsLocalConfig) != 1) result = -1;
    }
    if (!read_table(fileMng_ReadBuyType, BuyTypes, &BuyTypeCount, BUYTYPE_CAP)) result = -1;
    if (!read_table(fileMng_ReadChargeGroup, _ChargeGroups, &ChargeGroupCount, CHARGEGROUP_CAP)) result = -1;
    if (!read_table(fileMng_ReadChargeService, _ChargeServices, &ChargeServiceCount, CHARGESERVICE_CAP))
        result = -1;
    if (!read_table(fileMng_ReadTopupGroup, _TopupGroups, &TopupGroupCount, TOPUPGROUP_CAP)) result = -1;
    if (!read_table(fileMng_ReadTopupService, _TopupServices, &TopupServiceCount, TOPUPSERVICE_CAP))
        result = -1;

    if (fileMng_ReadPosAuth(&_PosAuth) != 1) {
        result = -1;
    } else {
        // Bit 0 of either byte can only switch its flag on, while the two menu flags follow their
        // bits both ways: a byte 274 of 6 sets inqueryMenu and scalesMenu to 1 and leaves
        // printTaxInfo as it was.
        const uint8_t b274 = _PosAuth.bytes[274], b275 = _PosAuth.bytes[275];
        if (b274 & 1) printTaxInfo = 1;
        inqueryMenu = (b274 >> 1) & 1;
        scalesMenu = (b274 >> 2) & 1;
        if (b275 & 1) fetchField63 = 1;
    }

    if (!read_table(fileMng_ReadPaymentGroup, _PaySrvcGroups, &PaySrvcGroupCount, PAYGROUP_CAP)) result = -1;
    if (!read_table(fileMng_ReadPaymentService, _PaymentService, &PaymentServiceCount, PAYSERVICE_CAP))
        result = -1;
    if (!read_table(fileMng_ReadPaymentParameter, _PaymentParam, &PaymentParamCount, PAYPARAM_CAP))
        result = -1;
    if (!read_table(fileMng_ReadPaymentParaList, _PaymentParamList, &PaymentParamListCount, PAYPARAMLIST_CAP))
        result = -1;
    // With several services of type 14 the last one wins; with none the flag keeps its value.
    for (int s = 0; s < PaymentServiceCount; ++s)
        if (_PaymentService[s].serviceType == 14) Flag_Sabtsrv = rd_les32(_PaymentService[s].serviceId);
    brindleProcess();
    if (!read_table(fileMng_ReadPurchaseId, _PurchaseIdsInfo, &PurchaseIdsCount, PURCHASEID_CAP)) result = -1;

    // Terminal accounts and their validation record.
    g_sGlVars.accountCount = 0;
    // The shared pointer is dropped before the free, so it is not left dangling, and only if it
    // still points at this loader's table. A table set by other code is not freed here.
    if (g_sGlVars.accounts == g_loadedAccounts) g_sGlVars.accounts = nullptr;
    free(g_loadedAccounts);
    g_loadedAccounts = nullptr;
    int count = fileMng_GetTermAccountsRecordCount();
    // Having no accounts is a valid state, not an error; the validation record is then not read
    // either.
    if (count > 0) {
        int n = 0;
        if (load_sized(fileMng_ReadTermAccountsInfo, count, &g_loadedAccounts, &n)) {
            g_sGlVars.accounts = g_loadedAccounts;
            g_sGlVars.accountCount = n;
        } else {
            result = -1;
        }
        if (fileMng_ReadTermAccountsValidationInfo(&g_sGlVars.validation) != 1) result = -1;
    }
    // Wallets.
    g_sGlVars.walletCount = 0;
    if (g_sGlVars.wallets == g_loadedWallets) g_sGlVars.wallets = nullptr;
    free(g_loadedWallets);
    g_loadedWallets = nullptr;
    count = fileMng_GetTermWalletInfoRecordsCount();
    if (count > 0) {
        int n = 0;
        if (load_sized(fileMng_ReadTermWalletInfo, count, &g_loadedWallets, &n)) {
            g_sGlVars.wallets = g_loadedWallets;
            g_sGlVars.walletCount = n;
        } else {
            result = -1;
        }
    }

    ConfigFile_getConfig();
    if (ConfigFile_getSavedData(&g_sGlVars.pspConfig) != 0) {
        memset(&g_sGlVars.pspConfig, 0, sizeof g_sGlVars.pspConfig);
        g_sGlVars.pspConfig.pspLogo = 1;
    }
    uint32_t steps = 0;
    ConfigFile_getSupervisorPinStepCount(&steps);
    free(g_sGlVars.supSteps);
    g_sGlVars.supStepCount = static_cast<int32_t>(steps);
    // Room for at least one record is requested, so having no steps does not by itself lead to a
    // null pointer.
    g_sGlVars.supSteps = static_cast<SupPinStep *>(calloc(steps ? steps : 1, sizeof(SupPinStep)));
    if (g_sGlVars.supSteps && steps) ConfigFile_getSupervisorPinConfig(g_sGlVars.supSteps);

    ConfigFile_ProcessLogoFile("./data/LogoShaparakSigned.dat", "SLogoShaparak.DAT");
    ConfigFile_ProcessLogoFile("./data/LogoHeaderFaSigned.dat", "SLogoHeaderFa.DAT");
    ConfigFile_ProcessLogoFile("./data/LogoHeaderEnSigned.dat", "SLogoHeaderEn.DAT");
    return result;
}

int LoadSysFile(void) {
    if (fileMng_ReadAppInfo(&AppInfoFromFile) != 1) return -1;

    free(s_loadedWifi);
    s_loadedWifi = static_cast<WifiNetworkRecord *>(calloc(WIFINETWORK_CAP, sizeof(WifiNetworkRecord)));
    stWifiNetworks = s_loadedWifi;
    wifiNetworkCount = 0;
    if (stWifiNetworks) read_table(fileMng_ReadWifiNetwork, stWifiNetworks, &wifiNetworkCount, WIFINETWORK_CAP);

    if (fileMng_ReadTrnSerial(_TransSerial) != 1) {
        // Seven bytes are the six digits and the terminator. The new serial is saved at once for
        // the next start to read.
        memcpy(_TransSerial, "000001", 7);
        fileMng_UpdateTrnSerial(_TransSerial);
    }
    if (fileMng_ReadConfigTrnSerial(_ConfigSerialNo) != 1) {
        memcpy(_ConfigSerialNo, "000001", 7);
        fileMng_UpdateConfigTrnSerial(_ConfigSerialNo);
    }

    // Only state 1 survives a load: any other value, such as 0 or 5, becomes 2, and so does a
    // record that cannot be read.
    if (fileMng_ReadLastShiftMng(&_ShiftConfig) != 1) {
        memset(&_ShiftConfig, 0, sizeof _ShiftConfig);
        wr_le16(_ShiftConfig.openNumber, 0);
        wr_le16(_ShiftConfig.state, 2);
    } else if (rd_le16(_ShiftConfig.state) != 1) {
        wr_le16(_ShiftConfig.state, 2);
    }

    // Returning here leaves the buy list, the bill service identifiers and the goods data unread.
    if (TermConfig_Load() != 1) return -1;

    free(BuyListValues);
    BuyListValues = static_cast<BuyListRecord *>(calloc(BUYLIST_CAP, sizeof(BuyListRecord)));
    BuyListItemCount = 0;
    if (BuyListValues) read_table(fileMng_ReadBuyList, BuyListValues, &BuyListItemCount, BUYLIST_CAP);

    if (checkExistencePreviousCharge() == 0) {
        NotificationAction(4);
        if (persian())
            MSG_Generator("\xe1\xd8\xdd\xc7 \xe5\xe3\x90\xc7\xe3 \xd3\xc7\xd2\xed", "\xc7\xe4\xcc\xc7\xe3 \xd4\xe6\xcf",
                          nullptr, "\x81\xed\xc7\xe3:", nullptr, 2);
        else
            MSG_Generator("please do", "Synchronization", nullptr, "Message:", nullptr, 2);
    }

    // The bill service identifiers: whole 44-byte records, at most the table's 30.
    memset(brindleArray, 0, sizeof brindleArray);
    BrindleCount = 0;
    int fd = Vqopen("F29.DAT", VQ_MODE_RW_CREATE);
    if (fd >= 0) {
        // Stops at 30 records or at the first short read: a file of 100 bytes gives two records, 2
        // x 44 = 88, and the 12 bytes left over are not counted.
        while (BrindleCount < kBrindleCap &&
               Vqread(fd, brindleArray + BrindleCount * kBrindleSize, kBrindleSize) == kBrindleSize)
            ++BrindleCount;
        // A short last record is not counted: clear what it left in the table.
        memset(brindleArray + BrindleCount * kBrindleSize, 0,
               sizeof brindleArray - static_cast<size_t>(BrindleCount) * kBrindleSize);
        Vqclose(fd);
    }

    fnLoadGoodListData();
    return 0;
}
