// Test driver of the charge sales: runs a step in the terminal's data directory, against the
// switch, and prints JSON.
//
//   chgdrv [--no-dial] [--no-advice] [--code N] [--pad] sale TRACK2 PIN
//   chgdrv [--code N] entry INDEX
//   chgdrv [--code N] multi TRACK2 COUNT PIN
//   chgdrv repo OPERATOR AMOUNT_INDEX COUNT   (COUNT 0: the single sale)
//   chgdrv refill                            (the repository's refill from the switch)
//   chgdrv state                             (the repository as a restart finds it)
//   chgdrv reprint OPERATOR POSITION         ("Print Again" from its operator choice on)
//   chgdrv unsent                            (the unreported ids kept as the unsent list)
//   chgdrv single | batch                    (the repository sale's menu entry)
//   chgdrv [--at WHAT=KEYS]... countcb KIND COUNT
//                                            (the swipe steps' count callback for service 0)
//   chgdrv swipe TRACK2 KEY...               (the swipe step, then its key handler per KEY code)
//   chgdrv inquiry KIND COUNT                (the count inquiry for service 0)
//   chgdrv [--at WHAT=KEYS]... wallet KIND STEP...
//                                            (the charge wallet's sale of service 0, kind -10 or
//                                            -11, from its menu entry; steps: new:PASS the new
//                                            password typed twice into the change's forms,
//                                            count:N the count form's callback)
//
// --register [--reply CODE] [--ref TEXT]: the sale ordered by the cash register (protocol SSP1126
// on the LAN, operation 255) with the register's end in this process, which answers the
// terminal's first message with CODE ("000004" acknowledges, "000005" ends the session) and whose
// reference data is TEXT; the JSON then has the register's codes (field 39 of each terminal
// message).
// --wifi puts the link on Wi-Fi with one saved network ("Shop"; whether it connects is the
// simulator's OsWifiCheck).
// --at WHAT=KEYS types KEYS (digits; E Enter, C Cancel) once the synchronous form WHAT
// ("frm_getTxt_new") has opened, or once a box with WHAT as title or line is done; in order.
// KEYS "!VERB ARG..." sends that hub request instead ("!printer status -1024").
//
// CHGDRV_KILL_AFTER=k in the environment kills the driver after its k-th mutating file call of
// the step (the loading before it not counted).
//
// The charge tables hold one group "همراه اول" (code 1) and one service "MCI 10000" (index 0,
// code 7 unless --code, amount "10000"). sale runs the sale of service 0 from the PIN on (the
// entry's work done: the transaction input cleared, the index set; without --no-dial the link
// made first, as the swipe at the idle screen does); entry runs the entry with the printer check
// and the PIN step it opens. The JSON holds the boxes ("line1/line2/footer/title"), the forms
// opened, the times the idle screen was shown, the release log lines, the PIN block left in
// the transaction input (hex) and whether the step's end wiped the card ("cards_wiped"). multi runs the multiple sale by card of service 0 from its count
// on; repo sells PINs of the repository (the printing routines of the sales); refill fills it
// and adds its result and the operator and amount (of MCI) menus that follow ("result",
// "operators", "amounts"). All load the repository's cache first, as the start-up does.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "charge/charge.h"
#include "charge/multi.h"
#include "charge/repository.h"
#include "core/chargepin.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "device/vqdes.h"
#include "device/vqfile_testhook.h"
#include "reports/registerreport.h"
#include "host/hostcrypto.h"
#include "mcore/appstate.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqwifi.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mpinpad/link.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "qel/qel.h"
#include "settings/termpin.h"
#include "sim/client.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"

#include "drvcommon.h"
#include "drvprint.h"
#include "drvregister.h"
#include "drvwifi.h"

namespace {

// Keys held back until their form opens or their box is done (a box that stays clears what was
// pressed before it), in order.
std::vector<std::pair<std::string, std::string>> g_keysAt;
void on_trace(const UiTraceRecord *r) {
    uitest::on_trace(r);
    drv_wifi_trace(r);
    if (g_keysAt.empty()) return;
    const std::string &want = g_keysAt.front().first;
    const bool box = strcmp(r->what, "MSG_Generator") == 0 &&
                     (want == r->name || want == r->text[0] || want == r->text[1]);
    if (!box && want != r->what) return;
    const std::string keys = g_keysAt.front().second;
    g_keysAt.erase(g_keysAt.begin());
    if (keys[0] == '!') {
        // A hub request instead of keys.
        std::vector<std::string> words;
        for (size_t at = 1, sp; at <= keys.size(); at = sp + 1) {
            sp = keys.find(' ', at);
            if (sp == std::string::npos) sp = keys.size();
            words.push_back(keys.substr(at, sp - at));
        }
        sim::hub_request(words);
        return;
    }
    for (char c : keys) {
        const int app = c == 'E' ? 13 : c == 'C' ? 27 : c;
        const std::string code = std::to_string(vqKeypad_mapToPosKey(static_cast<uint8_t>(app)));
        sim::hub_request({"key", "down", code});
        sim::hub_request({"key", "up", code});
    }
}

// The card of the count callback's PIN step.
const char *const chgtrack_default = "6037991234567890=2912101123456789";

void tables(int code) {
    memset(_ChargeGroups, 0, sizeof _ChargeGroups);
    memset(_ChargeServices, 0, sizeof _ChargeServices);
    _ChargeGroups[0].groupCode[1] = 1;
    snprintf(_ChargeGroups[0].name, sizeof _ChargeGroups[0].name, "%s", "\xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1");
    snprintf(_ChargeGroups[0].name2, sizeof _ChargeGroups[0].name2, "MCI Charge");
    ChargeGroupCount = 1;
    ChargeServiceRecord &s = _ChargeServices[0];
    memcpy(s.hdr.tag, "SVER_1", 7);
    s.serviceCode[1] = static_cast<uint8_t>(code);
    snprintf(s.title, sizeof s.title, "MCI 10000");
    snprintf(s.amount, sizeof s.amount, "10000");
    s.operatorCode = 1;
    ChargeServiceCount = 1;
}

}  // namespace

int main(int argc, char **argv) {
    bool dial = true, wifi = false, withRegister = false, noAdvice = false;
    std::string reply, ref;
    int code = 7;
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        int used = 1;
        if (strcmp(argv[1], "--no-dial") == 0) {
            dial = false;
        } else if (strcmp(argv[1], "--no-advice") == 0) {
            noAdvice = true;
        } else if (strcmp(argv[1], "--pad") == 0) {
            pedIsActive = 1;
        } else if (strcmp(argv[1], "--wifi") == 0) {
            wifi = true;
        } else if (strcmp(argv[1], "--register") == 0) {
            withRegister = true;
        } else if (strcmp(argv[1], "--reply") == 0 && argc > 2) {
            reply = argv[2];
            used = 2;
        } else if (strcmp(argv[1], "--ref") == 0 && argc > 2) {
            ref = argv[2];
            used = 2;
        } else if (strcmp(argv[1], "--code") == 0 && argc > 2) {
            code = atoi(argv[2]);
            used = 2;
        } else if (strcmp(argv[1], "--at") == 0 && argc > 2) {
            const std::string at = argv[2];
            const size_t eq = at.rfind('=');
            g_keysAt.emplace_back(at.substr(0, eq), at.substr(eq + 1));
            used = 2;
        } else {
            break;
        }
        argv += used;
        argc -= used;
    }
    const bool sale = argc >= 4 && strcmp(argv[1], "sale") == 0;
    const bool entry = argc >= 3 && strcmp(argv[1], "entry") == 0;
    const bool multi = argc >= 5 && strcmp(argv[1], "multi") == 0;
    const bool repo = argc >= 5 && strcmp(argv[1], "repo") == 0;
    const bool refill = argc >= 2 && strcmp(argv[1], "refill") == 0;
    const bool state = argc >= 2 && strcmp(argv[1], "state") == 0;
    const bool reprint = argc >= 4 && strcmp(argv[1], "reprint") == 0;
    const bool unsent = argc >= 2 && strcmp(argv[1], "unsent") == 0;
    const bool single = argc >= 2 && strcmp(argv[1], "single") == 0;
    const bool batch = argc >= 2 && strcmp(argv[1], "batch") == 0;
    const bool wallet = argc >= 3 && strcmp(argv[1], "wallet") == 0;
    const bool countcb = argc >= 4 && strcmp(argv[1], "countcb") == 0;
    const bool swipe = argc >= 3 && strcmp(argv[1], "swipe") == 0;
    const bool inquiry = argc >= 4 && strcmp(argv[1], "inquiry") == 0;
    if (!countcb && !swipe && !inquiry && !sale && !entry && !multi && !repo && !refill && !state && !reprint && !unsent && !single && !batch &&
        !wallet) {
        fprintf(stderr, "usage: chgdrv [--no-dial] [--no-advice] [--code N] [--pad] sale TRACK2 PIN | entry INDEX\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    if (noAdvice) Flag_Shaparak = 0;  // whatever the acquirer id says
    fileMng_ReadPosAuth(&_PosAuth);
    tables(code);
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    drv_open_printer();
    uitest::reset_boxes();
    UiTraceSetHook(on_trace);
    if (wifi) drv_wifi_shop();
    ssp1126test::RegisterEnd *reg = withRegister ? drv_register_link() : nullptr;
    if (reg) {
        SSP1126Operation = 255;
        snprintf(SSP1126ReferenceData, sizeof SSP1126ReferenceData, "%s", ref.c_str());
        if (!reply.empty()) drv_register_answers_next(reg, reply);
    }

    std::string pin;
    std::string extra;
    UpdateChargeCache();
    VqTestHook_ArmFromEnv("CHGDRV");  // CHGDRV_KILL_AFTER, CHGDRV_FAIL_FILE, CHGDRV_FAIL_FROM
    if (countcb || inquiry) {
        // Service 0 of KIND with the link made, as its entry leaves them.
        memset(&_CurrentValue, 0, sizeof _CurrentValue);
        buyChargeType = atoi(argv[2]);
        snprintf(Track2, sizeof Track2, "%s", chgtrack_default);
        if (dial) CalltoCenter();
        std::string count = argv[3];
        int r;
        if (countcb) {
            r = fnChargeMulti_GetCount_Callback(count.data());
        } else {
            wr_le32(_CurrentValue.itemCount, static_cast<uint32_t>(atoi(argv[3])));
            snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%d", atoi(argv[3]) * 10000);
            r = fnChargeMulti_GenerateISOMsg_GetChargeCount();
        }
        extra = "\"result\":" + std::to_string(r) + ",\"count\":" + std::to_string(rd_le32(_CurrentValue.itemCount)) +
                ",\"amount\":" + json_text(std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount))) + ",";
    } else if (swipe) {
        memset(PANlen, 'x', sizeof PANlen);
        snprintf(Track2, sizeof Track2, "%s", argv[2]);
        const int swiped = fnChargeMulti_MagSwiped();
        extra = "\"result\":" + std::to_string(swiped) + ",\"pan\":" +
                json_text(std::string(PANlen, strnlen(PANlen, sizeof PANlen))) + ",\"keys\":[";
        for (int i = 3; i < argc; ++i) {
            const int r = fnChargeMulti_MagSwipeKeyPressHandler(atoi(argv[i]));
            extra += (i > 3 ? "," : "") + json_text(std::to_string(r) + ":" + std::to_string(uitest::idle_shown()));
        }
        extra += "],";
    } else if (reprint) {
        FrmMultiChgPrintAgain_Operator_Callback(atoi(argv[2]));
        extra = "\"list\":[";
        for (int i = 0; i < TRACE_LIST_MAX && _traceNumList[i].title; ++i)
            extra += (i ? "," : "") + json_text(_traceNumList[i].title);
        extra += "],";
        if (_traceNumList[0].title) FrmMultiChgPrintAgain_GetTransNo_Callback(atoi(argv[3]));
    } else if (unsent) {
        extra = "\"result\":" + std::to_string(Charge_AddNotSendedFile()) + ",";
    } else if (single || batch) {
        extra = "\"result\":" + std::to_string(single ? fnRepoSale_S_GetPin(0) : fnRepoSale_B_GetPin(0)) + ",";
    } else if (state) {
        // Per PIN of the cache, oldest first: "serial:state"; per lot: its unsold count.
        extra = "\"pins\":[";
        for (int i = 0; i < RpsCardCount; ++i)
            extra += (i ? "," : "") + json_text(std::string(RpsCard[i].serial, strnlen(RpsCard[i].serial, sizeof RpsCard[i].serial)) + ":" + std::to_string(RpsCard[i].state));
        extra += "],\"lots\":[";
        for (int i = 0; i < RpsCount; ++i) extra += (i ? "," : "") + std::to_string(rd_le16(Rps[i].unsold));
        extra += "],";
    } else if (refill) {
        extra = "\"result\":" + std::to_string(fnChargeMulti_GenerateISOMsg_GetChargeList()) + ",\"operators\":[";
        CreateOperatorsMenu();
        for (int i = 0; i < i_ChargeList[0].count && i < CHARGE_OPERATORS; ++i)
            extra += (i ? "," : "") + json_text(i_ChargeList[i].text);
        extra += "],\"amounts\":[";
        CreateChargeAmountMenu(1);
        for (int i = 0; i < i_ChargeAmountList[0].count && i < CHARGE_AMOUNTS; ++i)
            extra += (i ? "," : "") + json_text(i_ChargeAmountList[i].text);
        extra += "],";
    } else if (entry) {
        fnCharge(atoi(argv[2]));
    } else if (wallet) {
        extra = "\"result\":" + std::to_string(fnChargeMulti_GetMerchantPin(0, atoi(argv[2]))) + ",";
        for (int i = 3; i < argc; ++i) {
            std::string step = argv[i];
            const std::string arg = step.substr(step.find(':') + 1);
            if (step.rfind("new:", 0) == 0) {
                std::string typed = arg, again = arg;
                fnTermPin_GetPin_New_Callback(typed.data());
                fnTermPin_GetPin_New_ReType_Callback(again.data());
            } else if (step.rfind("count:", 0) == 0) {
                std::string count = arg;
                fnChargeMulti_GetCount_Callback_GetCountByUser(count.data());
            }
        }
        const bool factory =
            Merchant_IsDefaultPassword(_TermConfig->merchantPassword, sizeof _TermConfig->merchantPassword) != 0;
        extra += "\"kind\":" + std::to_string(buyChargeType) + ",\"factory_password\":" + (factory ? "true" : "false") + ",";
    } else if (multi) {
        memset(&_CurrentValue, 0, sizeof _CurrentValue);
        buyChargeType = 0;
        snprintf(Track2, sizeof Track2, "%s", argv[2]);
        if (dial) CalltoCenter();
        std::string count = argv[3];
        fnChargeMulti_GetCount_Callback_GetCountByUser(count.data());
        pin = argv[4];
        if (rd_le32(_CurrentValue.itemCount) != 0) fnChargeMulti_GetPin_Callback(pin.data());
    } else if (repo) {
        Opr = static_cast<int16_t>(atoi(argv[2]));
        chAmount = static_cast<int16_t>(atoi(argv[3]));
        ChCount = static_cast<int16_t>(atoi(argv[4]));
        if (ChCount == 0)
            fnRepoSale_S_PrintCharge(0);
        else
            fnRepoSale_B_PrintCharges(0);
    } else {
        memset(&_CurrentValue, 0, sizeof _CurrentValue);
        snprintf(Track2, sizeof Track2, "%s", argv[2]);
        if (dial) CalltoCenter();
        pin = argv[3];
        fnCharge_GetPin_Callback(pin.data());
    }
    std::string block(16, '0');
    bcd2str2(_CurrentValue.pinBlock, block.data(), 8);
    printf("{%s\"pin_wiped\":%s,\"block\":\"%s\",\"idle\":%d,\"index\":%u,\"boxes\":[",
           extra.c_str(), pin.find_first_not_of('\0') == std::string::npos ? "true" : "false", block.c_str(), uitest::idle_shown(),
           static_cast<unsigned>(rd_le32(_CurrentValue.itemIndex)));
    drvprint::boxes();
    printf("],\"forms\":[");
    drvprint::trace({"Frm_GetTxt", "frm_getTxt_new"});
    printf("],\"register\":[");
    if (reg) {
        const std::vector<std::string> got = reg->codes();
        for (size_t i = 0; i < got.size(); ++i) printf("%s%s", i ? "," : "", json_text(got[i]).c_str());
    }
    printf("],\"wifi_icon\":%s,\"cards_wiped\":%s,\"log\":[", json_text(drv_wifi_icon()).c_str(),
           drv_cards_wiped() ? "true" : "false");
    drvprint::release_log();
    printf("]}\n");
    fflush(stdout);
    QelClose();
    _exit(0);
}
