// Test driver of a multi-step payment service against the switch, in the terminal's data
// directory; prints JSON.
//
//   dyndrv [--type30] [--subsidy] [--judiciary] [--fuel] [--confirm KEY] run TRACK2 TEXT AMOUNT PIN
//   dyndrv --invoice ACTIONS [--confirm KEY] run TRACK2 DATE AMOUNT PIN
//   dyndrv --invoice-walk ACTIONS [--confirm KEY] run TRACK2 TEXT AMOUNT PIN
//
// The service (id 1234, or the judiciary service's id with --judiciary) has the rows: a text "CUST"
// and an amount "AMT" at step level 1 (marker "0100,123000"), then a host value of kind 13 and the
// PIN at level 2 (marker "0200,600000"). --type30 adds a kind-30 row at level 1 (the inquiry's
// reversal is kept by the engine), --subsidy a kind-29 row. TEXT and AMOUNT answer the two forms
// of step 1, PIN the PIN form; KEY (default 13) answers the key waits of the confirmations.
// PAYDRV_KILL_AFTER=k in the environment kills the driver right after the k-th mutating file call
// of the walk.
// --invoice makes the service an invoice service (type 6, one date row): ACTIONS answers the
// invoice list's openings in order, a comma-separated list of invoice identifiers (each opens
// its detail, answered "Selected") and 220 (the list confirmed); once they are used up the list
// is left open and the run ends. DATE answers the date form, PIN the PIN form.
// --invoice-walk makes it a multi-step invoice service: a text "CUST" (marker "0100,123000"), the
// invoice list of that inquiry's answer (kind 21, "0100,124000"), then the invoice PIN (kind 24,
// "0200,600000"); ACTIONS answers the list as above, TEXT the text form.
// --register REPLY: the service an SSP1126 register ordered (LAN, operation open, reference
// "REF-77"; with --judiciary the register's direct order "2123;id=55;", with --subsidy
// "1234;id=TEXT;amnt=AMOUNT;") with the register's end in this
// process, which answers the terminal's first message with the control message REPLY ("none":
// no answer); the JSON then lists what the register got, "3=..;39=..;105=.." per message.
// --fuel makes it a fuel service (type 11): an approval's field 54 amount of type 41 is the
// remainder left to pay.
// --register-cancels: the register cancels ("000001") once the subsidy inquiry's coupon amount is
// taken, i.e. as the coupon is previewed.
// The JSON holds every screen shown ("kind l1|l2|...|title"), the release log lines, the times the
// idle screen was shown, the step level and the amount text at the end, and whether the walk's
// end wiped the card ("cards_wiped").
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "prntest/printlog.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "device/vqfile_testhook.h"
#include "mcore/trntype.h"
#include "mdevice/vqprinter.h"
#include "mhost/callcenter.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "purchase/subsidy.h"

#include "drvcommon.h"
#include "drvregister.h"
#include "ecr/ssp1126payservice.h"
#include "ecr/ssp1126purchase.h"

namespace {

std::vector<std::string> shown;
std::deque<std::string> texts;  // the answers of the text forms, in order
std::deque<int> list_actions;   // the answers of the invoice list, in order
int key = 13, idles = 0;

std::string s_(const char *t) { return t ? t : ""; }

void install_screens() {
    g_PaymentScreens.getTxtNew = [](const char *title, const char *prompt, const char *, const char *, int, int, int,
                                    int, int, char *text, uint8_t *) {
        shown.push_back("form " + s_(title) + "|" + s_(prompt));
        if (texts.empty()) return -2;
        strcpy(text, texts.front().c_str());
        texts.pop_front();
        return 0;
    };
    g_PaymentScreens.getTxt = [](const char *title, const char *prompt, const char *, FrmTextCallback cb, int, int,
                                 int, const char *) -> char * {
        shown.push_back("text " + s_(title) + "|" + s_(prompt));
        if (texts.empty()) return nullptr;
        char buf[64];
        snprintf(buf, sizeof buf, "%s", texts.front().c_str());
        texts.pop_front();
        cb(buf);
        return nullptr;
    };
    g_PaymentScreens.box = [](const char *l1, const char *l2, const char *, const char *title, MsgCallback,
                              int) -> int16_t {
        shown.push_back("box " + s_(l1) + "|" + s_(l2) + "|" + s_(title));
        return 0;
    };
    g_PaymentScreens.box4 = [](const char *l1, const char *l2, const char *l3, const char *l4, const char *l5,
                               const char *, const char *footer, const char *title, MsgCallback, int) {
        shown.push_back("box4 " + s_(l1) + "|" + s_(l2) + "|" + s_(l3) + "|" + s_(l4) + "|" + s_(l5) + "|" +
                        s_(footer) + "|" + s_(title));
        return 0;
    };
    g_PaymentScreens.page = [](MessagePage *p, int, int) {
        std::string line = "page " + std::string(p->title);
        for (int i = 0; i < 5; ++i) line += "|" + std::string(p->lines[i]);
        shown.push_back(line);
        return 0;
    };
    g_PaymentScreens.multiLine = [](MessagePage *p, int, int, int count, int) {
        std::string line = "multi " + std::string(p->title);
        for (int i = 0; i < count && i < 5; ++i) line += "|" + std::string(p->lines[i]);
        shown.push_back(line + "|" + p->footer);
        return key == 13 ? 0 : -2;
    };
    g_PaymentScreens.idle = [](void *) {
        ++idles;
        shown.push_back("idle");
        return 0;
    };
    g_PaymentScreens.waitKey = [](int ticks) {
        shown.push_back("key " + std::to_string(ticks));
        return key;
    };
    g_PaymentScreens.checkPrinter = [](uint8_t) { return 0; };
    g_PaymentScreens.hostLink = [] { return 0; };
    g_PaymentScreens.syncMenu = [](OptionList *, int, int) { return -1; };
    g_PaymentScreens.editMenu = [](const char *, const char *confirm, FrmTypeCallback cb, OptionItem *items, int, int,
                                   int, int, int) {
        std::string line = "list " + s_(confirm);
        for (int i = 0; items && items[i].title; ++i) line += "|" + s_(items[i].title);
        shown.push_back(line);
        if (list_actions.empty()) return 0;
        const int v = list_actions.front();
        list_actions.pop_front();
        return cb(v);
    };
    g_PaymentScreens.getType2 = [](const char *title, const char *prompt, const char *hint, void *cb, OptionItem *,
                                   int) {
        shown.push_back("detail " + s_(title) + "|" + s_(prompt) + "|" + s_(hint));
        return reinterpret_cast<FrmTypeCallback>(cb)(1);
    };
}

PaymentParameterRecord &row(int32_t service, int kind, const char *name, uint8_t level, const char *marker) {
    PaymentParameterRecord &p = _PaymentParam[PaymentParamCount];
    memset(&p, 0, sizeof p);
    p.paramNumber = static_cast<uint8_t>(++PaymentParamCount);
    snprintf(p.name, sizeof p.name, "%s", name);
    snprintf(p.prompt, sizeof p.prompt, "%s?", name);
    p.inputType = static_cast<uint8_t>(kind);
    memcpy(p.maxLength, "12", 2);
    memcpy(p.minLength, "01", 2);
    p.value85 = level;
    memcpy(p.procCodes, marker, strlen(marker));
    wr_les32(p.serviceId, service);
    return p;
}

}  // namespace

int main(int argc, char **argv) {
    bool type30 = false, subsidy = false, judiciary = false, invoice = false, invoiceWalk = false, cancels = false,
         fuel = false;
    std::string reply;
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        const std::string opt = argv[1];
        if (opt == "--type30") type30 = true;
        else if (opt == "--subsidy") subsidy = true;
        else if (opt == "--judiciary") judiciary = true;
        else if (opt == "--register-cancels") cancels = true;
        else if (opt == "--fuel") fuel = true;
        else if ((opt == "--invoice" || opt == "--invoice-walk") && argc > 2) {
            (opt == "--invoice" ? invoice : invoiceWalk) = true;
            for (const char *p = argv[2]; *p; ++p)
                if (p == argv[2] || p[-1] == ',') list_actions.push_back(atoi(p));
            ++argv;
            --argc;
        } else if (opt == "--register" && argc > 2) {
            reply = argv[2];
            ++argv;
            --argc;
        } else if (opt == "--confirm" && argc > 2) {
            key = atoi(argv[2]);
            ++argv;
            --argc;
        } else break;
        ++argv;
        --argc;
    }
    if (argc < 6 || strcmp(argv[1], "run") != 0) {
        fprintf(stderr, "usage: dyndrv [--type30] [--subsidy] [--judiciary] [--confirm KEY] run TRACK2 TEXT AMOUNT PIN\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    COMMS_Init();
    drv_open_printer();
    install_screens();

    const int32_t id = judiciary ? JudiciaryPaymentSrv : 1234;
    PaymentServiceRecord &s = _PaymentService[0];
    memset(&s, 0, sizeof s);
    wr_les32(s.serviceId, id);
    snprintf(s.name, sizeof s.name, "M1");
    memcpy(s.procCode, "600000", 6);
    s.serviceType = invoice ? 6 : fuel ? 11 : 0;
    wr_les32(s.groupId, 77);
    PaymentServiceCount = 1;
    PaySrvcGroupCount = 1;
    PaymentParamCount = 0;
    if (invoice) {
        row(id, PK_Date, "DATE", 0, "");
    } else if (invoiceWalk) {
        row(id, PK_Text, "CUST", 1, "0100,123000");
        row(id, PK_InvoiceList, "INV", 2, "0100,124000");
        row(id, PK_InquiryPin, "IPIN", 3, "0200,600000");
    } else {
        // The register's direct order gives the first step's values: the judiciary service's "id",
        // a subsidy service's "id" and "amnt".
        const bool directOrder = (judiciary || subsidy) && !reply.empty();
        row(id, PK_Text, directOrder ? "id" : "CUST", 1, "0100,123000");
        if (!directOrder || subsidy) row(id, PK_ParamAmount, directOrder ? "amnt" : "AMT", 1, "0100,123000");
        if (type30) row(id, PK_ReversalData, "REV", 1, "0100,123000");
        if (subsidy) row(id, PK_RegisterId, "SUB", 1, "0100,123000");
        row(id, PK_Fixed, "K13", 2, "0200,600000");
        row(id, PK_Pin, "PIN", 2, "0200,600000");
    }
    char count[3];
    snprintf(count, sizeof count, "%02d", PaymentParamCount);
    memcpy(s.paramCount, count, 2);

    snprintf(Track2, sizeof Track2, "%s", argv[2]);
    texts = {argv[3]};
    if (!invoice && !invoiceWalk) texts.push_back(argv[4]);
    const std::string pin = argv[5];
    vq_TransactionType = TransactionType{};
    ssp1126test::RegisterEnd *reg = reply.empty() ? nullptr : drv_register_link();
    if (reg) {
        vq_TransactionType.origin = 3;
        SSP1126Operation = 255;
        SSP1126DuringCurrentProcess = 1;
        snprintf(SSP1126ReferenceData, sizeof SSP1126ReferenceData, "REF-77");
        if (reply != "none") drv_register_answers_next(reg, reply);
        if (cancels)
            std::thread([reg] {
                for (int i = 0; i < 60000 && !*static_cast<volatile char *>(g_strSubsideAmount); ++i) usleep(1000);
                reg->send({{3, "000001"}});
            }).detach();
    }
    CalltoCenter();
    VqTestHook_ArmFromEnv("PAYDRV");  // PAYDRV_KILL_AFTER, PAYDRV_FAIL_FILE, PAYDRV_FAIL_FROM
    // The PIN is asked after the step-1 texts: it joins the text queue behind them.
    texts.push_back(pin);
    if (reg && judiciary) {
        texts = {pin};  // the first step's value comes from the order
        SSP1126PaymentService_New("2123;id=55;");
    } else if (reg && subsidy) {
        texts = {pin};
        SSP1126PaymentService_New(("1234;id=" + std::string(argv[3]) + ";amnt=" + argv[4] + ";").c_str());
    } else {
        fnPayment(0);
    }

    printf("{\"idle\":%d,\"level\":%d,\"amount\":\"%s\",\"shown\":[", idles, ServiceStepLevel, _CurrentValue.amount);
    for (size_t i = 0; i < shown.size(); ++i) printf("%s%s", i ? "," : "", json_text(shown[i]).c_str());
    printf("],\"log\":[");
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
    printf("],\"register\":[");
    if (reg) {
        bool first = true;
        for (auto &m : reg->answers()) {
            std::string one;
            for (int n : {3, 39, 105})
                if (m.count(n)) one += (one.empty() ? "" : ";") + std::to_string(n) + "=" + m[n];
            printf("%s%s", first ? "" : ",", json_text(one).c_str());
            first = false;
        }
    }
    printf("],\"cards_wiped\":%s}\n", drv_cards_wiped() ? "true" : "false");
    fflush(stdout);
    _exit(0);
}
