// Each configuration step's decoder over arbitrary answers, in a private working folder. Input:
// the step (first byte), then answers, each a field count and fields (number, 16-bit length,
// bytes); field 39 is "00" unless given. The files a step writes must be whole records.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "../common/fuzz_workdir.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/vqfile_testhook.h"
#include "host/iso8583.h"
#include "mhost/agent.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"

namespace {

// Set anew for each input and shared by all its requests: each answer is read on from where the
// one before it stopped.
const uint8_t *g_data;
size_t g_size, g_pos;

// Builds one answer from the input's next bytes; with none left it returns -1, so a step that
// keeps asking gets a failure instead of looping.
int answer(const char *, const char *, IsoMessage *m) {
    if (g_pos >= g_size) return -1;
    int count = g_data[g_pos++] % 8;
    CreateMessage("0710", m);
    SetField(m, 39, "00", 2);
    for (int i = 0; i < count && g_pos + 3 <= g_size; ++i) {
        // Field numbers run from 2 to 128: a byte of 37 gives field 39, replacing the "00" set
        // above, and 127 wraps back to 2.
        int n = 2 + g_data[g_pos] % 127;
        // Low byte first, 0 to 1999: D0 07 is 2000 and so becomes 0.
        size_t len = static_cast<size_t>(g_data[g_pos + 1] | g_data[g_pos + 2] << 8) % 2000;
        g_pos += 3;
        // The loop's test left room for the three header bytes, so this subtraction cannot wrap; a
        // field claiming too much gets what is left.
        if (len > g_size - g_pos) len = g_size - g_pos;
        SetField(m, n, g_data + g_pos, static_cast<int>(len));
        g_pos += len;
    }
    m->macVerified = 1;
    return 0;
}

// A missing file counts as empty, which passes the whole-record check.
off_t size_of(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? st.st_size : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_enter_workdir("config_steps")) {
        VqTestHook_SkipSync(1);
        Agent_TestAnswer = answer;
        SSP1126DuringCurrentProcess = 1;  // no box waits for a key
    }
    if (size < 1) return 0;
    // The process runs many inputs, so settings left by the last one are cleared first.
    memset(_TermConfig, 0, sizeof *_TermConfig);
    _TermConfig->PcPosProtocol = 4;
    _TermConfig->switchProfile = static_cast<uint8_t>(data[0] >> 4);
    memset(&_PosAuth, 0, sizeof _PosAuth);
    g_data = data;
    g_size = size;
    g_pos = 1;
    int (*steps[])(void) = {Agent_Authorize,          Agent_FetchPosAuthorizations, Agent_FetchChargeGroups,
                            Agent_FetchChargeServices, Agent_FetchTopupGroups,       Agent_FetchTopupServices,
                            Agent_FetchPaymentGroups,  Agent_FetchPaymentSevice,     Agent_FetchBuyServices,
                            Agent_FetchTmsInfo,        Agent_FetchPurchaseIdsInfo,   Agent_FetchTerminalAccountsInfo,
                            Agent_FetchTerminalQRInfo, Agent_FetchGoodsListInfo};
    const size_t count = sizeof steps / sizeof steps[0];
    // The multi-request steps ask once per group: give them groups first.
    Agent_FetchChargeGroups();
    Agent_FetchTopupGroups();
    Agent_FetchPaymentGroups();
    // The low four bits choose among 14 steps, the high four were the profile: 0x2D runs step 13
    // with profile 2, while 14 and 15 wrap to steps 0 and 1.
    int r = steps[(data[0] & 0x0F) % count]();
    if (r != 0 && r != 1 && r != 2 && r != 255) abort();
    // A full table is allowed; only a count above its cap aborts.
    if (ChargeGroupCount > CHARGEGROUP_CAP || ChargeServiceCount > CHARGESERVICE_CAP || TopupGroupCount > TOPUPGROUP_CAP ||
        TopupServiceCount > TOPUPSERVICE_CAP || PaySrvcGroupCount > PAYGROUP_CAP || PaymentServiceCount > PAYSERVICE_CAP ||
        PaymentParamCount > PAYPARAM_CAP || PaymentParamListCount > PAYPARAMLIST_CAP || BuyTypeCount > BUYTYPE_CAP ||
        PurchaseIdsCount > PURCHASEID_CAP)
        abort();
    struct {
        const char *name;
        off_t record;
    } files[] = {{"F6.DAT", 72}, {"F7.DAT", 52}, {"F8.DAT", 76}, {"F9V2.DAT", 76}, {"F10.DAT", 132},
                 {"F11.DAT", 48}, {"F12.DAT", 83}, {"F13.DAT", 73}, {"F17.DAT", 64}, {"F20.DAT", 97},
                 {"F18.DAT", 120}, {"F26.DAT", 92}, {"F5.DAT", 477}, {"F14.DAT", 200}, {"F1.DAT", 48}};
    // For F6.DAT 144 bytes pass as two records, 100 abort.
    for (auto &f : files)
        if (size_of(f.name) % f.record != 0) abort();
    return 0;
}
