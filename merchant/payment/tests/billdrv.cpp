// Test driver of the utility bill: a scanned bill paid with a card against the switch, in the
// terminal's data directory; prints JSON.
//
//   billdrv [--flag-shaparak] [--token TEXT] [--keys K,K..] [--handover SERVICE ID] scan TEXT TRACK2 PIN
//   billdrv [--flag-shaparak] [--keys K,K..] mci LINEKIND BILLKIND TRACK2 NUMBER PIN
//   billdrv --register scan TEXT TRACK2 PIN
//
// scan: the scan goes through the barcode step's callback; the PIN form it opens is answered with
// PIN. mci: the mobile-operator bill from the bill kind chosen (LINEKIND 0 mobile, 1 land line);
// its number form is answered with NUMBER, the PIN form with PIN. The key waits get the keys
// given, in order, then Cancel.
// --token pays with a wallet token (kind 1) whose text is TEXT and PAN the track's PAN.
// --handover: the scan's IDs are handed over as the multi-step walk of bill service SERVICE hands
// them, with ID the one the customer used ("F29.DAT" of the data directory loaded first).
// --register: an SSP1126 register on the LAN (its end of the connection in this process) orders
// the bill with the scan's IDs ("400000", sub-type "200", reference "REF-77"); the card is swiped,
// the card data acknowledged, the PIN form answered. The JSON then has "register": field 3, 39
// and 54 ("-" when absent) of every terminal message, joined by '/'.
// BILLDRV_KILL_AFTER=k in the environment kills the driver right after the k-th mutating file
// call of the payment. The JSON holds the screens ("box l1/l2/l3/title", "text title/line/hint"),
// the release log lines, the times the idle screen was shown and whether the bill's end wiped the
// card ("cards_wiped").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "device/vqfile_testhook.h"
#include "prntest/printlog.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mcore/appstate.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "payment/bill.h"
#include "payment/billmci.h"
#include "payment/dynamic.h"
#include "payment/screens.h"
#include "qel/qel.h"

#include "drvcommon.h"
#include "drvregister.h"

namespace {

std::vector<std::string> g_shown;
FrmTextCallback g_pin_cb = nullptr;
int g_idle = 0;
std::deque<int> g_keys;

std::string s_(const char *t) { return t ? t : ""; }

}  // namespace

int main(int argc, char **argv) {
    std::string token;
    bool shaparak = false, handover = false, withRegister = false;
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        const std::string opt = argv[1];
        if (opt == "--flag-shaparak") {
            shaparak = true;
            argv += 1;
            argc -= 1;
        } else if (opt == "--register") {
            withRegister = true;
            argv += 1;
            argc -= 1;
        } else if (opt == "--handover" && argc > 3) {
            handover = true;
            BrindleType = atoi(argv[2]);
            snprintf(BrindleID, sizeof BrindleID, "%s", argv[3]);
            argv += 3;
            argc -= 3;
        } else if (opt == "--token" && argc > 2) {
            token = argv[2];
            argv += 2;
            argc -= 2;
        } else if (opt == "--keys" && argc > 2) {
            for (const char *k = argv[2]; *k; ++k) {
                g_keys.push_back(atoi(k));
                while (k[1] && k[1] != ',') ++k;
                if (k[1] == ',') ++k;
            }
            argv += 2;
            argc -= 2;
        } else {
            break;
        }
    }
    const bool mci = argc >= 7 && strcmp(argv[1], "mci") == 0;
    if (!mci && (argc < 5 || strcmp(argv[1], "scan") != 0)) {
        fprintf(stderr, "usage: billdrv [options] scan TEXT TRACK2 PIN | mci LINEKIND BILLKIND TRACK2 NUMBER PIN\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    drv_open_printer();
    Flag_Shaparak = shaparak ? 1 : 0;  // off unless asked

    g_PaymentScreens.box = [](const char *l1, const char *l2, const char *l3, const char *title, MsgCallback,
                              int) -> int16_t {
        g_shown.push_back("box " + s_(l1) + "/" + s_(l2) + "/" + s_(l3) + "/" + s_(title));
        return 0;
    };
    g_PaymentScreens.getTxt = [](const char *title, const char *prompt, const char *hint, FrmTextCallback cb, int,
                                 int, int, const char *) -> char * {
        g_shown.push_back("text " + s_(title) + "/" + s_(prompt) + "/" + s_(hint));
        g_pin_cb = cb;
        return nullptr;
    };
    g_PaymentScreens.waitKey = [](int) {
        if (g_keys.empty()) return 27;
        const int k = g_keys.front();
        g_keys.pop_front();
        return k;
    };
    g_PaymentScreens.checkPrinter = [](uint8_t) { return 0; };
    g_PaymentScreens.getType = [](const char *title, const char *prompt, void *, OptionItem *items, int) {
        std::string line = "choice " + s_(title) + "/" + s_(prompt);
        for (int i = 0; items && i < items[0].count; ++i) line += "/" + s_(items[i].title);
        g_shown.push_back(line);
        return 0;
    };
    g_PaymentScreens.idle = [](void *) {
        ++g_idle;
        return 0;
    };

    const char *track = mci ? argv[4] : argv[3];
    snprintf(Track2, sizeof Track2, "%s", track);
    if (!token.empty()) {
        NFC_Tag.kind = 1;
        NFC_Tag.state = 1;
        const char *eq = strchr(track, '=');
        snprintf(NFC_Tag.pan, sizeof NFC_Tag.pan, "%.*s", eq ? static_cast<int>(eq - track) : 16, track);
        snprintf(NFC_Tag.token, sizeof NFC_Tag.token, "%s", token.c_str());
        memset(Track2, 0, sizeof Track2);
    }
    InitialBillTypes();
    CalltoCenter();
    VqTestHook_ArmFromEnv("BILLDRV");  // BILLDRV_KILL_AFTER, BILLDRV_FAIL_FILE, BILLDRV_FAIL_FROM
    std::deque<std::string> answers;
    ssp1126test::RegisterEnd *reg = nullptr;
    if (mci) {
        answers = {argv[5], argv[6]};
        fnMciBill(atoi(argv[2]));
        fnMciBill_CallBack(atoi(argv[3]));
    } else {
        answers = {argv[4]};
        std::string scan = argv[2];
        if (withRegister) {
            bill_read_scan(scan.c_str());
            const std::string bill = BillId, pay = PayId;
            for (int b = 573; b <= 582; ++b) reinterpret_cast<unsigned char *>(_TermConfig)[b] = 1;
            reg = drv_register_link();
            ssp1126test::RegisterEnd::arrived(ssp1126test::register_message(
                {{3, "400000"}, {46, "200"}, {60, bill}, {61, pay}, {56, "REF-77"}}));
            SSP1126IdentifyMsgType(1);
            drv_register_answers_next(reg, "000004");
            RaiseEvent(EVT_CARD, Track2);
        } else if (handover) {
            if (FILE *f = fopen("F29.DAT", "rb")) {
                if (fread(brindleArray, 1, sizeof brindleArray, f) == 0) fprintf(stderr, "F29.DAT empty\n");
                fclose(f);
            }
            bill_read_scan(scan.c_str());
            const std::string bill = BillId, pay = PayId;
            fnPayBill_GetPin_Dynamic(bill.c_str(), pay.c_str());
        } else {
            fnPayBill_GetBarcode_Callback(scan.data());
        }
    }
    while (g_pin_cb && !answers.empty()) {
        FrmTextCallback cb = g_pin_cb;
        g_pin_cb = nullptr;
        std::string a = answers.front();
        answers.pop_front();
        cb(a.data());
    }

    printf("{\"idle\":%d,\"shown\":[", g_idle);
    for (size_t i = 0; i < g_shown.size(); ++i) printf("%s%s", i ? "," : "", json_text(g_shown[i]).c_str());
    printf("],\"log\":[");
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
    printf("],\"register\":[");
    if (reg) {
        const auto got = reg->answers();
        for (size_t i = 0; i < got.size(); ++i) {
            std::string line;
            for (int n : {3, 39, 54}) line += (n == 3 ? "" : "/") + (got[i].count(n) ? got[i].at(n) : std::string("-"));
            printf("%s%s", i ? "," : "", json_text(line).c_str());
        }
    }
    printf("],\"cards_wiped\":%s}\n", drv_cards_wiped() ? "true" : "false");
    fflush(stdout);
    QelClose();
    _exit(0);
}
