// Fuzz target: data files as they may lie on a terminal (cut short, grown, overwritten).
// The first input byte picks a data file of the catalogue and the secrets switch; the rest is
// the file's contents. The contents are decoded by posdat and, written to a private working
// directory, read back through the record manager.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "../common/fuzz_workdir.h"
#include "core/filemng.h"
#include "core/posdat.h"
#include "core/roller.h"
#include "core/termconfig.h"

namespace {

alignas(8) uint8_t g_buf[110 * sizeof(WifiNetworkRecord)];

template <typename T>
int list(int (*read)(T *, int *, int)) {
    int count = -1;
    int cap = static_cast<int>(sizeof g_buf / sizeof(T));
    int r = read(reinterpret_cast<T *>(g_buf), &count, cap);
    if (count < 0 || count > cap) abort();
    return r;
}

// A journal ring read back newest first, as the reports walk it.
int ring(const char *name, int maximum, int size) {
    int h = Roller_Open(name, maximum);
    if (h < 0) return 1;
    Roller_Last(h);
    for (int i = 0; i <= maximum && Roller_Read(h, g_buf, size) == 0; ++i) {
    }
    Roller_Close(h);
    return 0;
}

const std::map<std::string, std::function<int()>> &readers() {
    static const std::map<std::string, std::function<int()>> m = {
        {"F1.DAT", [] { return fileMng_ReadKeys(g_buf, 24, 24); }},
        {"F36V2.DAT", [] { return ring("F36V2.DAT", 2000, 4476); }},
        {"F25V2.DAT", [] { return ring("F25V2.DAT", 200, 1476); }},
        {"F2.DAT", [] { return TermConfig_Load(); }},
        {"F3.DAT", [] { return fileMng_ReadTrnSerial(reinterpret_cast<char *>(g_buf)); }},
        {"F4.DAT", [] { return fileMng_ReadConfigTrnSerial(reinterpret_cast<char *>(g_buf)); }},
        {"F5.DAT", [] { return fileMng_ReadPosAuth(reinterpret_cast<PosAuthorization *>(g_buf)); }},
        {"F6.DAT", [] { return list(fileMng_ReadChargeGroup); }},
        {"F7.DAT", [] { return list(fileMng_ReadChargeService); }},
        {"F8.DAT", [] { return list(fileMng_ReadPaymentGroup); }},
        {"F9V2.DAT", [] { return list(fileMng_ReadPaymentService); }},
        {"F10.DAT", [] { return list(fileMng_ReadPaymentParameter); }},
        {"F11.DAT", [] { return list(fileMng_ReadPaymentParaList); }},
        {"F12.DAT", [] { return list(fileMng_ReadTopupGroup); }},
        {"F13.DAT", [] { return list(fileMng_ReadTopupService); }},
        {"F14.DAT", [] { return fileMng_ReadTmsInfo(reinterpret_cast<TmsServerInfo *>(g_buf)); }},
        {"F15.DAT", [] { return fileMng_ReadTmsData(reinterpret_cast<TmsUpdateState *>(g_buf)); }},
        {"F16.DAT",
         [] { return fileMng_ReadTmsLocalConfig(reinterpret_cast<TmsLinkSettings *>(g_buf)); }},
        {"F17.DAT", [] { return list(fileMng_ReadBuyType); }},
        {"F18.DAT", [] { return list(fileMng_ReadTermAccountsInfo); }},
        {"F19.DAT",
         [] {
             return fileMng_ReadTermAccountsValidationInfo(
                 reinterpret_cast<AccountValidationRecord *>(g_buf));
         }},
        {"F20.DAT", [] { return list(fileMng_ReadPurchaseId); }},
        {"F26.DAT", [] { return list(fileMng_ReadTermWalletInfo); }},
        {"F30.DAT", [] { return list(fileMng_ReadBuyList); }},
        {"F32.DAT", [] { return list(fileMng_ReadWifiNetwork); }},
        {"F37.DAT", [] { return fileMng_ReadAppInfo(reinterpret_cast<AppInfoRecord *>(g_buf)); }},
    };
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzz_enter_workdir("datafiles-fuzz");
    const auto &names = posdat::known_files();
    const std::string &name = names[(data[0] & 0x7F) % names.size()];
    bool secrets = data[0] & 0x80;
    std::string out;
    if (!posdat::decode(name, data + 1, size - 1, secrets, out)) abort();

    {
        unlink(name.c_str());  // a fresh file: truncating one makes ext4 flush it on close
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto it = readers().find(name);
    if (it == readers().end()) return 0;  // a file the dump tool knows whose reader is not listed here
    int r = it->second();
    if (r != 0 && r != 1) abort();
    return 0;
}
