// Test driver of the payment request: one payment service (id 1234, "S1", code "600000", two
// values A and B) paid from the PIN on, against the switch, in the terminal's data directory;
// prints JSON.
//
//   paydrv [--type N] [--value TEXT] [--uid ID --shares A,B,...] [--campaign ID,KIND,REAL,DISCOUNT]
//          [--origin N] [--futures TYPE] [--screen 1] [--key-at TEXT=CODE] pay TRACK2 AMOUNT PIN | inquire TRACK2 AMOUNT | credit TRACK2 AMOUNT
//
// --type sets the service type; --value replaces the value of A (to make field 48 long); --uid
// fills the invoice of an invoice service (type 7 or 12) with that identifier and shares;
// --campaign chooses a wallet-scheme campaign (currency byte 0) with the amount entered before the
// discount and the discount; --origin sets the transaction type's origin (2: a register order).
// inquire sends the inquiry before the payment (fnPayment_InitForm) instead of the payment;
// credit runs the charge-wallet purchase through a service of type 13. --futures pays through the
// instalment walk's PIN step with that payment type. PAYDRV_KILL_AFTER=k in the environment kills
// the driver right after the k-th mutating file call of the payment. --screen 1 sets the display
// up as the start-up does, so that the screens can be taken. --register REPLY [--ref TEXT]: the
// payment an SSP1126 register ordered (LAN, operation open, its reference TEXT) with the
// register's end in this process, which answers the terminal's first message with the control
// message REPLY ("000004", "000005"; "none": no answer); the JSON then lists what the register
// got, "3=..;39=..;54=..;62=..;63=.." per message. --p2: the payment a protocol-2 register
// started, from its amount step on: the register on the pty of port 0 (its relay
// "/dev/socket/ecr", added by the caller) gets the amount request and answers with the amounts
// (the AMOUNT argument is then unused); the PIN follows when the walk reached it. --key-at TEXT=CODE
// (repeatable): the device key CODE pressed and released once a box with TEXT as its title or
// first or second line is drawn ("Receiving=223": Cancel during the wait for the answer).
// The JSON holds the boxes shown ("line1/line2/footer/title"), the release log lines, the pad
// notices, the times the idle screen was shown and whether the payment's end wiped the card
// ("cards_wiped"), and the message pages drawn ("pages": a register's result pages, "Send To PC"
// and the outcome's lines).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "prntest/printlog.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mhost/comms.h"
#include "mhost/callcenter.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqprinter.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "mcore/trntype.h"
#include "payment/catalogue.h"
#include "payment/inquiry.h"
#include "payment/invoice.h"
#include "payment/message.h"
#include "payment/registerpay.h"
#include "payment/screens.h"
#include "mdevice/vqport.h"
#include "payment/walk.h"
#include "paytext.h"
#include "device/vqfile_testhook.h"
#include "qel/qel.h"
#include "uitest/boxes.h"

#include "drvcommon.h"
#include "drvregister.h"
#include "ecr/ssp1126purchase.h"

int main(int argc, char **argv) {
    int type = 1, origin = 0, screen = 0;
    std::string value = "77", uid, shares, campaign, futures, reply, ref;
    bool withRegister = false, p2 = false;
    while (argc > 2 && strncmp(argv[1], "--", 2) == 0) {
        const std::string opt = argv[1];
        if (opt == "--type") type = atoi(argv[2]);
        else if (opt == "--value") value = argv[2];
        else if (opt == "--uid") uid = argv[2];
        else if (opt == "--shares") shares = argv[2];
        else if (opt == "--campaign") campaign = argv[2];
        else if (opt == "--origin") origin = atoi(argv[2]);
        else if (opt == "--screen") screen = atoi(argv[2]);
        else if (opt == "--futures") futures = argv[2];  // the instalment walk; its payment type
        else if (opt == "--register") withRegister = true, reply = argv[2], origin = 3;
        else if (opt == "--ref") ref = argv[2];
        else if (opt == "--p2") p2 = atoi(argv[2]) != 0, origin = 2;
        else if (opt == "--key-at") {
            const std::string a = argv[2];
            const size_t eq = a.rfind('=');
            if (eq == std::string::npos) return 2;
            uitest::keys_at_boxes().emplace_back(a.substr(0, eq), a.substr(eq + 1));
        }
        else break;
        argv += 2;
        argc -= 2;
    }
    const bool inquire = argc >= 4 && strcmp(argv[1], "inquire") == 0;
    const bool credit = argc >= 4 && strcmp(argv[1], "credit") == 0;
    if (!inquire && !credit && (argc < 5 || strcmp(argv[1], "pay") != 0)) {
        fprintf(stderr, "usage: paydrv [--type N] [--value TEXT] [--uid ID --shares A,B] pay TRACK2 AMOUNT PIN\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    if (screen && (VqDisplayInit() != 0 || Display_SetGeometry(Display_Size_Types.screenWidth) != 0)) return 1;
    drv_open_printer();
    uitest::reset_boxes();

    PaymentServiceRecord &s = _PaymentService[0];
    memset(&s, 0, sizeof s);
    wr_les32(s.serviceId, 1234);
    snprintf(s.name, sizeof s.name, "S1");
    memcpy(s.procCode, "600000", 6);
    s.serviceType = static_cast<uint8_t>(type);
    memcpy(s.paramCount, "02", 2);
    PaymentServiceCount = 1;
    _PaymentServiceID = 0;
    pay::rows_collected = 2;
    snprintf(_tmp_value[0].name, sizeof _tmp_value[0].name, "A");
    snprintf(_tmp_value[0].value, sizeof _tmp_value[0].value, "%.51s", value.c_str());
    _tmp_value[0].source = VS_Text;
    snprintf(_tmp_value[1].name, sizeof _tmp_value[1].name, "B");
    snprintf(_tmp_value[1].value, sizeof _tmp_value[1].value, "3");
    _tmp_value[1].source = VS_Text;
    PaySrv_Segment = -1;
    if (!uid.empty()) {
        // The invoice answer: two bytes, the id, two bytes, eight, twelve, eight, the amount, the
        // share count and the shares.
        std::string a = "01" + uid + std::string(36 - uid.size(), ' ') + "02" + std::string(8, ' ') +
                        std::string(12, 'x') + std::string(8, 'y') + "000000125000";
        int n = 0;
        std::string list;
        for (size_t p = 0; !shares.empty() && p != std::string::npos;) {
            size_t c = shares.find(',', p);
            std::string one = shares.substr(p, c == std::string::npos ? std::string::npos : c - p);
            list += std::string(12 - one.size(), '0') + one;
            ++n;
            p = c == std::string::npos ? c : c + 1;
        }
        a += std::string(1, static_cast<char>('0' + n / 10 % 10)) + static_cast<char>('0' + n % 10) + list;
        if (fnPayment_FillPaymentInvoice(a.c_str(), static_cast<int>(a.size())) != 0) return 3;
        memcpy(_definedType, "02", 2);
    }
    if (!campaign.empty()) {
        long long id = 0, kind = 0, real = 0, discount = 0;
        if (sscanf(campaign.c_str(), "%lld,%lld,%lld,%lld", &id, &kind, &real, &discount) != 4) return 2;
        memset(camps, 0, sizeof camps);
        camps[0].id = static_cast<int32_t>(id);
        camps[0].kind1 = static_cast<uint8_t>(kind);
        snprintf(camps[0].name, sizeof camps[0].name, "Ten");
        SelectedCampaign = 0;
        QuilletPayCount = 2;
        RealAmount = real;
        QuilletDiscount = discount;
    }
    snprintf(Track2, sizeof Track2, "%s", argv[2]);
    pay::cut_pan();
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", argv[3]);
    vq_TransactionType.origin = static_cast<uint8_t>(origin);
    ssp1126test::RegisterEnd *reg = withRegister ? drv_register_link() : nullptr;
    if (reg) {
        SSP1126Operation = 255;
        SSP1126DuringCurrentProcess = 1;
        snprintf(SSP1126ReferenceData, sizeof SSP1126ReferenceData, "%s", ref.c_str());
        if (reply != "none") drv_register_answers_next(reg, reply);
    }
    CalltoCenter();
    bool walked = true;
    if (p2) {
        // The register's amounts confirmed on the screen; the PIN form left open for the PIN below.
        _TermConfig->PcPosProtocol = 2;
        _TermConfig->PcPosMedium = 3;
        if (VqPipeLInit() != 0) return 4;
        g_PaymentScreens.page = [](MessagePage *, int, int) { return 0; };
        memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
        memset(SSP1126PaymentServiceAmounts, 0, sizeof SSP1126PaymentServiceAmounts);
        strcpy(SSP1126PaymentServiceAmounts, "0*Enter Amount*");
        _pK = 1;  // the amount goes to the service's second value (B)
        // The walk is held where it would go on (an invoice service's inquiry, scripted here), so
        // that the PIN below finds the register's amounts.
        s.serviceType = 7;
        g_PaymentScreens.inquiry = [] { return 0; };
        fnPayment_SendToPcPOS();
        s.serviceType = static_cast<uint8_t>(type);
        walked = _CurrentValue.amount[0] != 0;
    }
    // PAYDRV_KILL_AFTER=k: killed right after the k-th mutating file call of the payment.
    VqTestHook_ArmFromEnv("PAYDRV");  // PAYDRV_KILL_AFTER, PAYDRV_FAIL_FILE, PAYDRV_FAIL_FROM
    if (inquire) {
        fnPayment_InitForm();
    } else if (credit) {
        chargeWallet_PurchasePaymentService(13);
    } else if (walked) {
        std::string pin = argv[4];
        if (!futures.empty()) {
            snprintf(_definedType, sizeof _definedType, "%s", futures.c_str());
            fnPayment_FuturesPay_GetPin_Callback(pin.data());
        } else {
            fnPayment_GetPin_Callback(pin.data());
        }
    }

    bool first = true;
    auto print_boxes = [](const std::vector<uitest::Box> &shown) {
        for (size_t i = 0; i < shown.size(); ++i) {
            const uitest::Box &b = shown[i];
            printf("%s%s", i ? "," : "", json_text(b.line1 + "/" + b.line2 + "/" + b.footer + "/" + b.title).c_str());
        }
    };
    printf("{\"idle\":%d,\"boxes\":[", uitest::idle_shown());
    print_boxes(uitest::boxes());
    printf("],\"pages\":[");
    print_boxes(uitest::pages());
    printf("],\"log\":[");
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
    printf("],\"trace\":[");
    first = true;
    for (const std::string &t : uitest::trace())
        if (t.rfind("MSG_Generator4Line", 0) == 0 || t.rfind("Frm_GetTxt", 0) == 0 || t.rfind("frm_getTxt", 0) == 0) {
            printf("%s%s", first ? "" : ",", json_text(t).c_str());
            first = false;
        }
    printf("],\"register\":[");
    if (reg) {
        first = true;
        for (auto &m : reg->answers()) {
            std::string one;
            for (int n : {3, 39, 54, 62, 63})
                if (m.count(n)) one += (one.empty() ? "" : ";") + std::to_string(n) + "=" + m[n];
            printf("%s%s", first ? "" : ",", json_text(one).c_str());
            first = false;
        }
    }
    printf("],\"amount\":\"%s\",\"remain\":%d,\"cards_wiped\":%s}\n", _CurrentValue.amount,
           static_cast<int>(RemainOfPayingAmount), drv_cards_wiped() ? "true" : "false");
    fflush(stdout);
    QelClose();
    _exit(0);
}
