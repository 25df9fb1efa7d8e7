// Test driver of the mobile top-up and the charge wallet: runs a chain of steps in the terminal's
// data directory, against the switch, and prints JSON.
//
//   walletdrv [--wallet] [--tables NAME] [--track TRACK2] [--dial] [--register] [--wifi] STEP...
//
// The top-up tables (in memory, as the start-up loads them from F12.DAT and F13.DAT):
//   std        groups MCI (id 1, operator 0, "همراه اول"/"MCI") and Irancell (id 2, operator 1,
//              "ايرانسل"/"Irancell"); services "MCI 10000" (id 1, "00010000"), "MCI 20000" (id 9,
//              "00020000") of MCI and "IR 10000" (id 3, "00010000") of Irancell
//   emptygroup std with a Rightel group (id 3, operator 2) that has no service, stored first
//   short      std, the services of MCI saying the group has 1 service (it has 2)
//   none       the two groups, no service
// Steps (each runs the routine a form's callback or the menu runs):
//   key:CODE        a key of the simulated keypad pressed and released (223 Cancel, 28 Enter)
//   keyat:TEXT=CODE  the key pressed when a box titled TEXT, or with TEXT as its first or second
//                   line, is done
//   start           fnTopupCharge(40 with --wallet, else 0)
//   ssp:TEXT        fnTopupCharge_SSP1126(TEXT) (a register order: protocol 4, operation 255)
//   order:CELL      with --register: the register's top-up order "370000" with reference data
//                   "REF-77" and field 60 CELL ("-": none) through the link's dispatcher
//   ack             with --register: the register's acknowledgement "000004" of the terminal's
//                   next message, sent once that message has arrived
//   swipe           the card of --track swiped (the card event raised)
//   cell:TEXT       the cell-number form's callback
//   op:POS          the operator choice's callback with the value of item POS
//   type:N          the charge-type choice's callback
//   amount:V        the amount menu's callback with V
//   nat:TEXT        the national-code form's callback
//   pin:PIN         the PIN form's callback
//   exchange:CODE   CreditChargeWallet_GenerateISOMsg(CODE) (the link made first)
//   credit:AMT:RRN  "860000" after a card purchase of AMT (PAN of --track, reference RRN)
//   choose:N        CreditChargeWallet_ChooseOperation(N)
//   kind:V          the reprint's kind (the step after the merchant password), then
//   method:M        the search-method menu's callback, text:T the typed key, pick:I the list's
//   from:D, to:D    the date forms' callbacks
// --track sets Track2 (and with --dial the link is made first, as the swipe at idle does).
// --wifi: the link on Wi-Fi with one saved network ("Shop"; whether it connects is the
// simulator's OsWifiCheck).
// --register: protocol SSP1126 on the LAN, with the register's end of the connection in this
// process; the JSON then has the register's codes (field 39 of each terminal message, "<none>"
// for one without) and the kept reference data.
// WALLETDRV_KILL_AFTER, WALLETDRV_FAIL_FILE and WALLETDRV_FAIL_FROM in the environment arm the
// data files' test hook for the steps (the loading before them not counted).
// The JSON: each step's result, the operator list and the amount list as last opened, the boxes,
// the forms opened, the idle count, the printed log lines, the flow state, the wallet values and
// whether the last step's end left nothing of the card ("cards_wiped").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include <string>
#include <vector>

#include "charge/topup.h"
#include "charge/wallet.h"
#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/vqfile_testhook.h"
#include "ecr/ssp1126.h"
#include "mcore/services.h"
#include "core/le.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqwifi.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mstandin/ecr.h"
#include "mui/cardtrack.h"
#include "qel/qel.h"
#include "sim/client.h"
#include "uitest/boxes.h"

#include "drvcommon.h"
#include "drvprint.h"
#include "drvwifi.h"
#include "mui/events.h"
#include "drvregister.h"

namespace {

std::string cp1256(const char *utf8) {
    std::string out(strlen(utf8), '\0');
    const int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8), static_cast<int>(out.size()),
                                  reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

void group(int at, int id, int op, const char *fa, const char *en) {
    TopupGroupRecord &g = _TopupGroups[at];
    g.groupCode[0] = static_cast<uint8_t>(id >> 8);
    g.groupCode[1] = static_cast<uint8_t>(id);
    g.operatorType = static_cast<uint8_t>(op);
    const std::string f = cp1256(fa);
    memcpy(g.nameFa, f.data(), f.size() < sizeof g.nameFa ? f.size() : sizeof g.nameFa);
    snprintf(g.nameEn, sizeof g.nameEn, "%s", en);
}
void service(int at, int id, const char *title, const char *amount, int groupId, int count) {
    TopupServiceRecord &s = _TopupServices[at];
    s.amountCode[0] = static_cast<uint8_t>(id >> 8);
    s.amountCode[1] = static_cast<uint8_t>(id);
    snprintf(s.title1, sizeof s.title1, "%s", title);
    snprintf(s.title2, sizeof s.title2, "%s", title);
    memcpy(s.amount, amount, 8);
    s.kind70 = static_cast<uint8_t>(groupId >> 8);
    s.kind71 = static_cast<uint8_t>(groupId);
    s.groupCount = static_cast<uint8_t>(count);
}

void tables(const std::string &kind) {
    memset(_TopupGroups, 0, sizeof _TopupGroups);
    memset(_TopupServices, 0, sizeof _TopupServices);
    int g = 0;
    if (kind == "emptygroup") group(g++, 3, 2, "رايتل", "Rightel");
    group(g++, 1, 0, "همراه اول", "MCI");
    group(g++, 2, 1, "ايرانسل", "Irancell");
    TopupGroupCount = g;
    if (kind == "none") {
        TopupServiceCount = 0;
        return;
    }
    const int mciCount = kind == "short" ? 1 : 2;
    service(0, 1, "MCI 10000", "00010000", 1, mciCount);
    service(1, 3, "IR 10000", "00010000", 2, 1);
    service(2, 9, "MCI 20000", "00020000", 1, mciCount);
    TopupServiceCount = 3;
}

// A key held back until a box of that title is drawn (the exchange's own wait would take it). The
// trace of a box comes once it is done: a box that waits for a key itself takes one pressed at
// the box before it.
std::string g_keyTitle, g_keyCode;
void press(const std::string &code) {
    sim::hub_request({"key", "down", code});
    sim::hub_request({"key", "up", code});
}
void on_trace(const UiTraceRecord *r) {
    uitest::on_trace(r);
    drv_wifi_trace(r);
    if (!g_keyTitle.empty() && strcmp(r->what, "MSG_Generator") == 0 &&
        (g_keyTitle == r->name || g_keyTitle == r->text[0] || g_keyTitle == r->text[1])) {
        g_keyTitle.clear();
        press(g_keyCode);
    }
}

std::string list_json(const OptionItem *list) {
    std::string o = "[";
    const int n = list && list[0].title ? list[0].count : 0;
    for (int i = 0; i < n && i < 100; ++i)
        o += (i ? "," : "") + json_text(std::string(list[i].title ? list[i].title : "") + "=" + std::to_string(list[i].value));
    return o + "]";
}

}  // namespace

int main(int argc, char **argv) {
    bool walletWay = false, dial = false, withRegister = false, wifi = false;
    std::string kind = "std", track;
    int a = 1;
    for (; a < argc && strncmp(argv[a], "--", 2) == 0; ++a) {
        const std::string o = argv[a];
        if (o == "--wallet") walletWay = true;
        else if (o == "--dial") dial = true;
        else if (o == "--register") withRegister = true;
        else if (o == "--wifi") wifi = true;
        else if (o == "--tables" && a + 1 < argc) kind = argv[++a];
        else if (o == "--track" && a + 1 < argc) track = argv[++a];
        else {
            fprintf(stderr, "walletdrv: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    if (!drv_open_terminal()) return 1;
    fileMng_ReadPosAuth(&_PosAuth);
    tables(kind);
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    drv_open_printer();
    uitest::reset_boxes();
    UiTraceSetHook(on_trace);
    if (!track.empty()) snprintf(Track2, sizeof Track2, "%s", track.c_str());
    if (wifi) drv_wifi_shop();
    if (dial) CalltoCenter();
    static ssp1126test::RegisterEnd *reg = nullptr;
    if (withRegister) reg = drv_register_link();

    VqTestHook_ArmFromEnv("WALLETDRV");  // WALLETDRV_KILL_AFTER, WALLETDRV_FAIL_FILE, WALLETDRV_FAIL_FROM
    std::string results = "[", amounts = "[]";
    std::vector<std::string> pins;  // kept until the end: the PIN step wipes them
    for (int i = a; i < argc; ++i) {
        const std::string step = argv[i];
        const size_t colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        int r = 0;
        if (verb == "key") {
            // Pressed and released now, read by the next step that asks for a key.
            press(arg);
        } else if (verb == "keyat") {
            const size_t eq = arg.rfind('=');
            g_keyTitle = arg.substr(0, eq);
            g_keyCode = arg.substr(eq + 1);
        } else if (verb == "start") {
            r = fnTopupCharge(walletWay ? 40 : 0);
        } else if (verb == "ssp") {
            SSP1126Operation = 255;
            r = fnTopupCharge_SSP1126(arg.c_str());
        } else if (verb == "order" && reg) {
            ssp1126test::Fields f{{3, "370000"}, {56, "REF-77"}};
            if (arg != "-") f[60] = arg;
            ssp1126test::RegisterEnd::arrived(ssp1126test::register_message(f));
            r = SSP1126IdentifyMsgType(1);
        } else if (verb == "ack" && reg) {
            drv_register_answers_next(reg, "000004");
        } else if (verb == "swipe") {
            r = RaiseEvent(EVT_CARD, Track2);
        } else if (verb == "cell") {
            r = fnTopupCharge_GetCellNumber_Callback(arg.data());
        } else if (verb == "op") {
            r = fnTopupCharge_GetOperatorType_Callback(operatorList[atoi(arg.c_str())].value);
        } else if (verb == "type") {
            r = fnTopupCharge_SelectAmount(atoi(arg.c_str()));
        } else if (verb == "amount") {
            r = fnTopupCharge_SelectAmount_Callback(atoi(arg.c_str()));
        } else if (verb == "nat") {
            r = fnTopupCharge_GetNatinalCode_Callback(arg.data());
        } else if (verb == "pin") {
            pins.push_back(arg);
            r = fnTopupCharge_GetPin_Callback(pins.back().data());
        } else if (verb == "exchange") {
            CalltoCenter();
            r = CreditChargeWallet_GenerateISOMsg(arg.c_str(), nullptr);
        } else if (verb == "credit") {
            // The credit after an approved card purchase of AMOUNT with reference RRN.
            const size_t c = arg.find(':');
            memset(&_CurrentValue, 0, sizeof _CurrentValue);
            snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", arg.substr(0, c).c_str());
            snprintf(chargeWalletPurchase_RRN, sizeof chargeWalletPurchase_RRN, "%s", arg.substr(c + 1).c_str());
            memset(PANlen, 0, sizeof PANlen);
            const size_t eq = track.find('=');
            snprintf(PANlen, sizeof PANlen, "%s", track.substr(0, eq == std::string::npos ? 0 : eq).c_str());
            static TransactionRecord purchase;
            memset(&purchase, 0, sizeof purchase);
            CalltoCenter();
            r = CreditChargeWallet_GenerateISOMsg("860000", &purchase);
        } else if (verb == "choose") {
            r = CreditChargeWallet_ChooseOperation(atoi(arg.c_str()));
        } else if (verb == "kind") {
            r = fnPrintAgain_GetActionType_ChargeWallet(atoi(arg.c_str()));
        } else if (verb == "method") {
            r = fnPrintAgain_GetSearchParameter_Callback_ChargeWallet(atoi(arg.c_str()));
        } else if (verb == "text") {
            r = fnPrintAgain_GetTrnInfoByStr_Callback_ChargeWallet(arg.data());
        } else if (verb == "pick") {
            r = fnPrintAgain_GetTrnInfoByList_Callback_ChargeWallet(atoi(arg.c_str()));
        } else if (verb == "from") {
            r = fnSumInquiry_StartDate_CallBack_ChargeWallet(arg.data());
        } else if (verb == "to") {
            r = fnSumInquiry_GetEndDate_CallBack_ChargeWallet(arg.data());
        } else {
            fprintf(stderr, "walletdrv: unknown step %s\n", step.c_str());
            return 2;
        }
        results += (i > a ? "," : "") + std::to_string(r);
        // The amount list of the operator's group while it is open.
        if (TopupAmountListNew)
            for (int g = 0; g < TopupGroupCount; ++g)
                if (TopupAmountListNew[g] && _TopupGroups[g].operatorType == OpType) {
                    amounts = list_json(TopupAmountListNew[g]);
                    break;
                }
    }
    results += "]";
    char descriptor[40];
    TopupCharge_Descriptor(descriptor, sizeof descriptor);
    printf("{\"results\":%s,\"operators\":%s,\"amounts\":%s,\"types\":%s,\"list\":%s,", results.c_str(),
           list_json(operatorList).c_str(), amounts.c_str(), list_json(irancellChargeTypeList).c_str(),
           list_json(_traceNumList_ChargeWallet).c_str());
    printf("\"cell\":%s,\"op\":%d,\"type\":%d,\"amount\":%s,\"descriptor\":%s,\"operator\":%s,", json_text(CellNumber).c_str(),
           OpType, _ChargeType, json_text(std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, 13))).c_str(),
           json_text(descriptor).c_str(), json_text(TP_OperatorName).c_str());
    printf("\"balance\":%s,\"gift\":[%.3f,%.3f],\"range\":[%d,%d],\"idle\":%d,\"boxes\":[",
           json_text(std::string(_CurrentValue.walletBalance, strnlen(_CurrentValue.walletBalance, 16))).c_str(),
           pinChargeBounce, topupChargeBounce, _From_Date_ChargeWallet, _To_Date_ChargeWallet, uitest::idle_shown());
    drvprint::boxes();
    printf("],\"forms\":[");
    drvprint::trace({"Frm_Get"});
    printf("],\"register\":[");
    if (reg) {
        const std::vector<std::string> got = reg->codes();
        for (size_t i = 0; i < got.size(); ++i) printf("%s%s", i ? "," : "", json_text(got[i]).c_str());
    }
    printf("],\"ref\":%s,\"mci\":%s,\"wifi_icon\":%s,\"log\":[", json_text(SSP1126ReferenceData).c_str(),
           json_text(mciNumber).c_str(), json_text(drv_wifi_icon()).c_str());
    drvprint::release_log();
    printf("],\"cards_wiped\":%s}\n", drv_cards_wiped() ? "true" : "false");
    fflush(stdout);
    QelClose();
    _exit(0);
}
