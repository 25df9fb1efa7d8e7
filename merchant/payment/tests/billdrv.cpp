// Test driver of the utility bill: a scanned bill paid with a card against the switch, in the
// terminal's data directory; prints JSON.
//
//   billdrv [--flag-shaparak] [--token TEXT] scan TEXT TRACK2 PIN
//
// The scan goes through the barcode step's callback; the PIN form it opens is answered with PIN.
// --token pays with a wallet token (kind 1) whose text is TEXT and PAN the track's PAN.
// BILLDRV_KILL_AFTER=k in the environment kills the driver right after the k-th mutating file
// call of the payment. The JSON holds the screens ("box l1/l2/l3/title", "pin title/line/hint"),
// the release log lines and the times the idle screen was shown.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/vqfile_testhook.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mstandin/print.h"
#include "mstandin/purchase.h"
#include "mui/cardtrack.h"
#include "payment/bill.h"
#include "payment/screens.h"
#include "qel/qel.h"

#include "drvcommon.h"

namespace {

std::vector<std::string> g_shown;
FrmTextCallback g_pin_cb = nullptr;
int g_idle = 0;

std::string s_(const char *t) { return t ? t : ""; }

}  // namespace

int main(int argc, char **argv) {
    std::string token;
    bool shaparak = false;
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        const std::string opt = argv[1];
        if (opt == "--flag-shaparak") {
            shaparak = true;
            argv += 1;
            argc -= 1;
        } else if (opt == "--token" && argc > 2) {
            token = argv[2];
            argv += 2;
            argc -= 2;
        } else {
            break;
        }
    }
    if (argc < 5 || strcmp(argv[1], "scan") != 0) {
        fprintf(stderr, "usage: billdrv [--flag-shaparak] [--token TEXT] scan TEXT TRACK2 PIN\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    VqPrnReInit();
    Flag_Shaparak = shaparak ? 1 : 0;  // off unless asked

    g_PaymentScreens.box = [](const char *l1, const char *l2, const char *l3, const char *title, MsgCallback,
                              int) -> int16_t {
        g_shown.push_back("box " + s_(l1) + "/" + s_(l2) + "/" + s_(l3) + "/" + s_(title));
        return 0;
    };
    g_PaymentScreens.getTxt = [](const char *title, const char *prompt, const char *hint, FrmTextCallback cb, int,
                                 int, int, const char *) -> char * {
        g_shown.push_back("pin " + s_(title) + "/" + s_(prompt) + "/" + s_(hint));
        g_pin_cb = cb;
        return nullptr;
    };
    g_PaymentScreens.waitKey = [](int) { return 27; };
    g_PaymentScreens.idle = [](void *) {
        ++g_idle;
        return 0;
    };

    snprintf(Track2, sizeof Track2, "%s", argv[3]);
    if (!token.empty()) {
        NFC_Tag.kind = 1;
        NFC_Tag.state = 1;
        const char *eq = strchr(argv[3], '=');
        snprintf(NFC_Tag.pan, sizeof NFC_Tag.pan, "%.*s", eq ? static_cast<int>(eq - argv[3]) : 16, argv[3]);
        snprintf(NFC_Tag.token, sizeof NFC_Tag.token, "%s", token.c_str());
        memset(Track2, 0, sizeof Track2);
    }
    InitialBillTypes();
    CalltoCenter();
    if (const char *k = getenv("BILLDRV_KILL_AFTER")) VqTestHook_KillAfter(static_cast<unsigned>(atoi(k)));
    std::string scan = argv[2];
    fnPayBill_GetBarcode_Callback(scan.data());
    if (g_pin_cb) {
        std::string pin = argv[4];
        g_pin_cb(pin.data());
    }

    printf("{\"idle\":%d,\"shown\":[", g_idle);
    for (size_t i = 0; i < g_shown.size(); ++i) printf("%s%s", i ? "," : "", json_text(g_shown[i]).c_str());
    printf("],\"log\":[");
    for (size_t i = 0; i < standin_print::printed.size(); ++i)
        printf("%s%s", i ? "," : "", json_text(standin_print::printed[i]).c_str());
    printf("]}\n");
    fflush(stdout);
    QelClose();
    _exit(0);
}
