// Test driver of the coupon purchase: from the swipe on (the coupon inquiry, the preview, the
// PIN and the purchase), against the switch, in the terminal's data directory; prints JSON.
//
//   subsidydrv [--type N] [--kill K] [--register] card TRACK2 AMOUNT ITEMS PIN
//
// The basket is closed: its type N (1 normal goods, the default; 2 market regulation), the
// invoice total AMOUNT and the "Items=" text ITEMS are as the basket leaves them, the goods list
// is loaded from F41.DAT. The link is made, then the card's swipe runs the inquiry; when the PIN
// form opens, PIN is entered into it. --kill K arms the file layer's kill hook when the PIN is
// entered: the process dies right after the K-th mutating file call from there on (as
// SUBSIDYDRV_KILL_AFTER=K in the environment does; SUBSIDYDRV_FAIL_FROM=K fails every call from
// the K-th on, SUBSIDYDRV_FAIL_FILE=NAME every call on NAME). --register:
// the transaction is served for an SSP1126 cash register on the serial port (protocol 4, the
// port opened as the start-up opens it), whose messages the preview watches.
//
// The JSON holds the boxes shown ("line1/line2/footer/title"), the forms opened ("Frm_GetTxt
// ..." lines of the UI trace), the times the idle screen was shown and the amounts kept.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "device/vqfile_testhook.h"
#include "drvcommon.h"
#include "ecr/ssp1126.h"
#include "mdevice/vqport.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "purchase/subsidy.h"
#include "qel/qel.h"
#include "uitest/boxes.h"

int main(int argc, char **argv) {
    int type = 1;
    unsigned kill_after = 0;
    bool withRegister = false;
    while (argc > 2 && strncmp(argv[1], "--", 2) == 0) {
        if (strcmp(argv[1], "--register") == 0) {
            withRegister = true;
            argv += 1;
            argc -= 1;
            continue;
        }
        if (strcmp(argv[1], "--type") == 0) type = atoi(argv[2]);
        if (strcmp(argv[1], "--kill") == 0) kill_after = static_cast<unsigned>(atoi(argv[2]));
        argv += 2;
        argc -= 2;
    }
    if (argc != 6 || strcmp(argv[1], "card") != 0) {
        fprintf(stderr, "usage: subsidydrv [--type N] [--kill K] card TRACK2 AMOUNT ITEMS PIN\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    fileMng_ReadPosAuth(&_PosAuth);
    fnLoadGoodListData();
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    drv_open_printer();
    uitest::reset_boxes();

    currentPurchaseType = type;
    snprintf(amountSum, sizeof amountSum, "%s", argv[3]);
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", argv[3]);
    snprintf(KalaString, sizeof KalaString, "%s", argv[4]);
    snprintf(Track2, sizeof Track2, "%s", argv[2]);
    snprintf(PANlen, sizeof PANlen, "9999888877776666");  // an earlier card's
    memset(_CurrentValue.pinBlock, 0xA5, sizeof _CurrentValue.pinBlock);  // an earlier flow's block
    if (withRegister) {
        _TermConfig->PcPosProtocol = 4;
        _TermConfig->PcPosMedium = 3;
        SSP1126DuringCurrentProcess = 0;
        is_block_RS232 = 1;
        msgLength = -1;
        if (VqPipeLInit() != 0) return 1;
        SSP1126Operation = 255;
    }
    CalltoCenter();
    fnSubsidy_Authorize(nullptr);
    std::string forms;
    bool pin_form = false;
    for (const std::string &t : uitest::trace())
        if (t.rfind("Frm_GetTxt", 0) == 0) {
            forms += (forms.empty() ? "" : ",") + json_text(t);
            pin_form = true;
        }
    if (pin_form) {
        std::string pin = argv[5];
        if (kill_after) VqTestHook_KillAfter(kill_after);
        VqTestHook_ArmFromEnv("SUBSIDYDRV");  // SUBSIDYDRV_KILL_AFTER, _FAIL_FILE, _FAIL_FROM
        fnSubsidePurchase_GetPin_callback(pin.data());
        VqTestHook_KillAfter(0);
    }
    printf("{\"boxes\":[");
    bool first = true;
    for (const uitest::Box &b : uitest::boxes()) {
        printf("%s%s", first ? "" : ",", json_text(b.line1 + "/" + b.line2 + "/" + b.footer + "/" + b.title).c_str());
        first = false;
    }
    printf("],\"forms\":[%s],\"idle\":%d,\"amount\":%s,\"coupon\":%s,\"rid\":%s,\"ref\":%s}\n", forms.c_str(),
           uitest::idle_shown(), json_text(g_strSubsideServiceOrgAmount).c_str(), json_text(g_strSubsideAmount).c_str(),
           json_text(strRid).c_str(), json_text(strRefId).c_str());
    fflush(stdout);
    QelClose();
    _exit(0);
}
