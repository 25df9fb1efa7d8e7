// Test driver of the card purchase: runs the purchase from the PIN on, against the switch, in
// the terminal's data directory, and prints JSON.
//
//   purdrv [--kind N] [--token-kind N] [--buy-type CODE,PARAM] [--id TEXT] [--no-dial] [--pad] buy TRACK2 AMOUNT PIN
//   purdrv count UNIT COUNT MAX
//   purdrv entry KIND|auto:KIND|idauto:WAY
//   purdrv amount KIND AMOUNT [WALLET_BALANCE]
//   purdrv buylist OP...            (OP: add:AMOUNT, edit:INDEX:AMOUNT, remove:INDEX, save, saved,
//                                    kill:K: killed right after the K-th mutating file call from here)
//   purdrv id scan TEXT | id pick VALUE | id entry -
//   purdrv national TRACK2          (the national-code inquiry while an SSP1126 operation runs)
//   purdrv statement TRACK2 PIN     (the card statement from its PIN on)
//   purdrv currency                 (the currency inquiry after the merchant password)
//   purdrv scale-seal TERMINAL_ID SERIAL KEY_MATERIAL AMOUNT
//                                   (the Radin scale's enciphered amount as the scale sends it:
//                                    16 hex characters, with the terminal's key settings)
//   purdrv [--protocol P] [--register-type CODE,PARAM] [--sabtsrv N] [--ref TEXT]
//          [--ssp [--ssp-replies CODE,...]] [--ssp-tcp] [--p2-lan] [--serial] ptp TRACK2 AMOUNT PIN
//                                   (the register purchase from the PIN on: the register's amount
//                                    in the request tree 0x72 > 0xB1 > 0x81; the register's
//                                    purchase type named CODE with the parameter typed; --ssp: the
//                                    SSP1126 register on a socket pair, its answers to the results
//                                    in turn, e.g. 000004 confirmed, 000005 refused; prints the
//                                    codes it read and whether the reversal was pending at the
//                                    first result; --ssp-tcp: the SSP1126 register on the LAN,
//                                    accepted on port 1197 as the simulated network binds it, the
//                                    caller plays the register; --p2-lan: the protocol-2 register
//                                    on the LAN, dialled at 192.168.001.050:1197 (the caller maps
//                                    and plays it); --serial: the register line, port 0 on RS-232,
//                                    opened, the caller plays the register on its pty)
//   purdrv qr TYPE MODE KIND AMOUNT [SCANNED]
//                                   (one QR purchase request of a provider of that type, display
//                                    mode and transaction kind to the QR payment host, from the
//                                    link on; prints the result and the boxes)
//   purdrv [--buy-type CODE,PARAM] [--token-kind N] [--protocol P] [--ssp] [--wallet ID,CURRENCY]
//          [--screen] [--pad] balance TRACK2 PIN     (the balance inquiry from its entry: under buy type 0, for the
//                                  wallet scheme's campaign 0 under a type-9 service, or the
//                                  SSP1126 register's on a socket pair; with --pad the PIN from the
//                                  terminal's form and the receipt asked on the pad; prints the codes the register
//                                  read, the amounts, the receipt record, the PIN form and the boxes)
//
// PURDRV_KILL_AFTER=k in the environment kills a buy (or a register purchase) right after its
// k-th mutating file call from the PIN on; PURDRV_FAIL_FILE=NAME fails (ENOSPC) every mutating
// call of the buy on NAME, PURDRV_FAIL_FROM=k every one from the k-th on.
//
// id runs the purchase-with-id flow on the ids of F20.DAT: a scanned text, or the value the id
// list reports; it prints as buylist does, with the id selected.
//
// buylist runs the buy list editor's steps on the list loaded from F30.DAT (save answers OK;
// saved takes the purchase's choice of a saved amount) and prints the boxes, the forms opened and
// the amount the purchase got.
//
// count runs the multi purchase's count step on the unit amount with that maximum count, and
// prints the amount and count it leaves and the boxes shown. entry starts the purchase of that
// kind, amount runs the amount check; both print the boxes, the forms and menus opened
// ("Frm_GetTxt N title", "Menu_DrawMenu N") and the times the idle screen was shown.
//
// Without --no-dial the link is made first, as the card's swipe at the idle screen does.
//
// The card's track 2, the amount entered and the purchase kind are set as the entry and amount
// steps leave them; the PIN callback then builds the PIN block, sends the 0200 and carries out
// the answer. The JSON holds the boxes shown ("line1/line2/footer/title"), the release log lines,
// the PIN pad's notices, the times the idle screen was shown and the PIN block left in the transaction record (hex).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <thread>
#include <memory>
#include <vector>
#include <algorithm>
#include <string>

#include "prntest/printlog.h"
#include "core/filemng.h"
#include "core/scalecipher.h"
#include "device/appkeys.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "host/hostcrypto.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mhost/callcenter.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "device/vqfile.h"
#include "mpinpad/link.h"
#include "print/settlement.h"
#include "mhost/purchasevars.h"
#include "mui/cardtrack.h"
#include "mui/events.h"
#include "purchase/balance.h"
#include "purchase/buy.h"
#include "payment/walk.h"
#include "purchase/ptpbuy.h"
#include "ecr/tlvhex.h"
#include "mhost/agent.h"
#include "mstandin/ecr.h"
#include "device/vqfile_testhook.h"
#include "purchase/buylist.h"
#include "purchase/purchaseid.h"
#include "purchase/qrpay.h"
#include "purchase/wage.h"
#include "purchase/statement.h"
#include "ecr/ssp1126.h"
#include "qel/qel.h"
#include "syscore/termroot.h"
#include "uitest/boxes.h"
#include "ssp1126_register.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsock.h"
#include "ecr/protocol2.h"

#include "drvcommon.h"

namespace {

// The boxes shown, "line1/line2/footer/title", comma-separated JSON texts.
void print_boxes() {
    bool first = true;
    for (const uitest::Box &b : uitest::boxes()) {
        printf("%s%s", first ? "" : ",", json_text(b.line1 + "/" + b.line2 + "/" + b.footer + "/" + b.title).c_str());
        first = false;
    }
}

// The UI trace's lines that begin with one of the prefixes, comma-separated JSON texts.
void print_trace(std::initializer_list<const char *> prefixes) {
    bool first = true;
    for (const std::string &t : uitest::trace())
        for (const char *p : prefixes)
            if (t.rfind(p, 0) == 0) {
                printf("%s%s", first ? "" : ",", json_text(t).c_str());
                first = false;
                break;
            }
}

// --buy-type CODE,PARAM: buy type 0 with that code, and the parameter entered (may be empty).
std::string g_buy_type;

// The buy list as the start-up loads it, then the editor's steps.
void run_buylist(int argc, char **argv, int kind) {
    BuyListValues = static_cast<BuyListRecord *>(calloc(BUYLIST_CAP, sizeof(BuyListRecord)));
    fileMng_ReadBuyList(BuyListValues, &BuyListItemCount, BUYLIST_CAP);
    if (kind != -1) BuyTypeID = kind;
    memset(_lstKey, 0, sizeof _lstKey);
    _keyIndex = -1;
    for (int i = 0; i < BuyListItemCount && i < BUYLIST_CAP; ++i) _lstKey[i] = BuyListValues[i], _keyIndex = i;
    for (int i = 2; i < argc; ++i) {
        std::string op = argv[i];
        const size_t c1 = op.find(':'), c2 = op.find(':', c1 == std::string::npos ? c1 : c1 + 1);
        if (op.rfind("add:", 0) == 0) {
            fnBuyList_ManageGoodsList(200);
            std::string a = op.substr(4);
            fnBuyList_GetAmount_Callback(a.data());
        } else if (op.rfind("edit:", 0) == 0 && c2 != std::string::npos) {
            fnBuyList_ManageGoodsList(atoi(op.substr(c1 + 1).c_str()));
            std::string a = op.substr(c2 + 1);
            fnBuyList_EditAmount_Callback(a.data());
        } else if (op.rfind("remove:", 0) == 0) {
            fnBuyList_ManageGoodsList(400 + atoi(op.substr(7).c_str()));
        } else if (op.rfind("kill:", 0) == 0) {
            VqTestHook_SkipSync(1);  // a kill keeps the page cache
            VqTestHook_KillAfter(static_cast<unsigned>(atoi(op.substr(5).c_str())));
        } else if (op == "save") {
            fnBuyList_SaveInFile(1);
        } else if (op == "saved") {
            fnBuyList_GetSavedRecords("");
        }
    }
}
}  // namespace

int g_protocol = 0;
std::string g_register_type;
std::string g_wallet;
bool g_ssp = false;
std::string g_ssp_replies;  // the register's answers to the terminal's results, comma-separated
bool g_p2_lan = false;      // ptp: the protocol-2 register on the LAN, dialled over TCP
bool g_ssp_tcp = false;     // ptp: the SSP1126 register's connection accepted on port 1197
bool g_serial = false;      // ptp: the register line on RS-232 opened
bool g_screen = false;  // the display set up as the start-up does, for the screens to be taken

namespace {
std::string hex_of(const void *p, size_t n) {
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", static_cast<const unsigned char *>(p)[i]);
        hex += two;
    }
    return hex;
}

// The balance inquiry from its entry; the PIN form's callback gets the PIN.
void run_balance(const char *track, const char *pin_text, bool dial) {
    _TermConfig->PcPosProtocol = static_cast<uint8_t>(g_protocol);
    int arg = -1;
    if (!g_buy_type.empty()) {
        memset(&BuyTypes[0], 0, sizeof BuyTypes[0]);
        const std::string code = g_buy_type.substr(0, g_buy_type.find(','));
        memcpy(BuyTypes[0].code, code.data(), std::min(code.size(), sizeof BuyTypes[0].code));
        snprintf(BuyTypes[0].title, sizeof BuyTypes[0].title, "Fuel");
        BuyTypeCount = 1;
        arg = 0;
    }
    if (!g_wallet.empty()) {
        // The wallet scheme's balance service (type 9) and its one campaign.
        memset(&_PaymentService[0], 0, sizeof _PaymentService[0]);
        _PaymentService[0].serviceType = 9;
        PaymentServiceCount = 1;
        _PaymentServiceID = 0;
        memset(camps, 0, sizeof camps);
        camps[0].id = atoi(g_wallet.c_str());
        camps[0].currency = static_cast<uint8_t>(atoi(g_wallet.substr(g_wallet.find(',') + 1).c_str()));
        arg = 0;
    }
    // --ssp: the SSP1126 register's balance order on the LAN, the register's end a socket pair.
    std::unique_ptr<ssp1126test::RegisterEnd> end;
    if (g_ssp) {
        _TermConfig->PcPosMedium = 1;
        end = std::make_unique<ssp1126test::RegisterEnd>();
        SSP1126DuringCurrentProcess = 1;
        SSP1126Operation = 255;
    }
    snprintf(Track2, sizeof Track2, "%s", track);
    if (dial) CalltoCenter();
    // --pad: the PIN still from the terminal's form (the callback below), the pad paired for the
    // receipt's question.
    const int pad = pedIsActive.load();
    pedIsActive = 0;
    fnBBalance(arg);
    pedIsActive = pad;
    std::string pin = pin_text;
    fnBBalance_GetPin_Callback(pin.data());
    std::string told;
    for (const std::string &c : end ? end->codes() : std::vector<std::string>{}) told += (told.empty() ? "" : ",") + json_text(c);
    printf("{\"register\":[%s],\"balance\":%s,\"available\":%s,\"pan\":%s,\"receipt_info\":\"%s\",\"pin_wiped\":%s,\"block_wiped\":%s,"
           "\"idle\":%d,\"cards_wiped\":%s,\"boxes\":[",
           told.c_str(), json_text(RemainingAmount).c_str(), json_text(AvailableBalance).c_str(), json_text(PANlen).c_str(),
           hex_of(&_TransTemp, sizeof _TransTemp).c_str(), pin.find_first_not_of('\0') == std::string::npos ? "true" : "false",
           hex_of(_currentVlaue.pinBlock, 8) == std::string(16, '0') ? "true" : "false", uitest::idle_shown(),
           drv_cards_wiped() ? "true" : "false");
    print_boxes();
    printf("],\"prompts\":[");
    for (size_t i = 0; i < uitest::forms().size(); ++i)
        printf("%s%s", i ? "," : "", json_text(uitest::forms()[i].title + "/" + uitest::forms()[i].line1).c_str());
    printf("],\"forms\":[");
    print_trace({"Frm_GetTxt", "MSG_DisplayMessage"});
    printf("]}\n");
    fflush(stdout);
    QelClose();
    _exit(0);
}
}  // namespace

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], "scale-seal") == 0) {
        AppKeys_Reload();
        unsigned char key[16], sealed[8];
        if (Radin_GenerateKey(argv[2], argv[3], argv[4], key) != 0 || Radin_EncryptAmount(argv[5], key, sealed) != 0)
            return 1;
        for (unsigned char b : sealed) printf("%02X", b);
        printf("\n");
        return 0;
    }
    int kind = -1;
    bool dial = true;
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        if (strcmp(argv[1], "--kind") == 0) {
            kind = atoi(argv[2]);
        } else if (strcmp(argv[1], "--pad") == 0) {
            pedIsActive = 1;  // the external PIN pad is paired and its PED open
            ++argv;
            --argc;
            continue;
        } else if (strcmp(argv[1], "--no-dial") == 0) {
            dial = false;
            ++argv;
            --argc;
            continue;
        } else if (strcmp(argv[1], "--buy-type") == 0) {
            g_buy_type = argv[2];
        } else if (strcmp(argv[1], "--protocol") == 0) {
            g_protocol = atoi(argv[2]);
        } else if (strcmp(argv[1], "--wallet") == 0) {
            g_wallet = argv[2];
        } else if (bool *on = strcmp(argv[1], "--screen") == 0 ? &g_screen : strcmp(argv[1], "--ssp") == 0 ? &g_ssp : nullptr) {
            *on = true;
            ++argv;
            --argc;
            continue;
        } else if (bool *flag = strcmp(argv[1], "--p2-lan") == 0   ? &g_p2_lan
                                : strcmp(argv[1], "--ssp-tcp") == 0 ? &g_ssp_tcp
                                : strcmp(argv[1], "--serial") == 0  ? &g_serial
                                                                    : nullptr) {
            *flag = true;
            --argc;
            ++argv;
            continue;
        } else if (strcmp(argv[1], "--ssp-replies") == 0) {
            g_ssp_replies = argv[2];
        } else if (strcmp(argv[1], "--register-type") == 0) {
            g_register_type = argv[2];
        } else if (strcmp(argv[1], "--sabtsrv") == 0) {
            Flag_Sabtsrv = atoi(argv[2]);
        } else if (strcmp(argv[1], "--ref") == 0) {
            snprintf(SSP1126ReferenceData, sizeof SSP1126ReferenceData, "%s", argv[2]);
        } else if (strcmp(argv[1], "--id") == 0) {
            snprintf(gs_stSelectedPurchaseId + 20, 77, "%s", argv[2]);
        } else if (strcmp(argv[1], "--token-kind") == 0) {
            // A phone token of the test card, as the card handler leaves it.
            NFC_Tag.kind = static_cast<uint8_t>(atoi(argv[2]));
            NFC_Tag.state = NFC_Tag.kind == 1 ? 2 : 1;
            snprintf(NFC_Tag.first, sizeof NFC_Tag.first, "TK%d", NFC_Tag.kind);
            snprintf(NFC_Tag.pan, sizeof NFC_Tag.pan, "6037991234567890");
            snprintf(NFC_Tag.third, sizeof NFC_Tag.third, "001");
            snprintf(NFC_Tag.token, sizeof NFC_Tag.token, "TK%d|6037991234567890|001", NFC_Tag.kind);
        } else {
            break;
        }
        argv += 2;
        argc -= 2;
    }
    const bool count_cmd = argc >= 5 && strcmp(argv[1], "count") == 0;
    const bool entry_cmd = argc >= 3 && strcmp(argv[1], "entry") == 0;
    const bool amount_cmd = argc >= 4 && strcmp(argv[1], "amount") == 0;
    const bool buylist_cmd = argc >= 2 && strcmp(argv[1], "buylist") == 0;
    const bool id_cmd = argc >= 4 && strcmp(argv[1], "id") == 0;
    const bool national_cmd = argc >= 3 && strcmp(argv[1], "national") == 0;
    const bool statement_cmd = argc >= 4 && strcmp(argv[1], "statement") == 0;
    const bool currency_cmd = argc >= 2 && strcmp(argv[1], "currency") == 0;
    const bool balance_cmd = argc >= 4 && strcmp(argv[1], "balance") == 0;
    const bool qr_cmd = argc >= 6 && strcmp(argv[1], "qr") == 0;
    if (!qr_cmd && !balance_cmd && !currency_cmd && !statement_cmd && !entry_cmd && !amount_cmd && !buylist_cmd && !id_cmd && !national_cmd && (argc < 5 || (strcmp(argv[1], "buy") != 0 && strcmp(argv[1], "ptp") != 0 && !count_cmd))) {
        fprintf(stderr, "usage: purdrv [--kind N] buy TRACK2 AMOUNT PIN | count UNIT COUNT MAX\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    fileMng_ReadPosAuth(&_PosAuth);
    fileMng_ReadBuyType(BuyTypes, &BuyTypeCount, BUYTYPE_CAP);
    COMMS_Init();
    char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
    char *qel_args[] = {fb, input, nullptr};
    if (QelOpen(2, qel_args) != 0) return 1;
    atexit([] { QelClose(); });
    if (g_screen && (VqDisplayInit() != 0 || Display_SetGeometry(Display_Size_Types.screenWidth) != 0)) return 1;
    drv_open_printer();  // the printer is open, as after the start-up
    uitest::reset_boxes();

    if (qr_cmd) {
        // One request to the QR payment host (the switch peer behind the host address).
        QrRequest request;
        memset(&request, 0, sizeof request);
        snprintf(request.amount, sizeof request.amount, "%.12s", argv[5]);
        snprintf(request.qrId, sizeof request.qrId, "QRDRV%s", _TransSerial);
        static char qrText[1400];
        static QrReceiptInfo info;
        VqTestHook_ArmFromEnv("PURDRV");
        const int r = generateQR_IsoMessage(&request, qrText, atoi(argv[2]), atoi(argv[3]), argc > 6 ? argv[6] : "",
                                            atoi(argv[4]), &info, 30);
        printf("{\"result\":%d,\"boxes\":[", r);
        print_boxes();
        printf("]}\n");
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (balance_cmd) run_balance(argv[2], argv[3], dial);
    if (statement_cmd || currency_cmd) {
        if (currency_cmd) {
            fnCurrencyInquiry_WageInquery();
        } else {
            snprintf(Track2, sizeof Track2, "%s", argv[2]);
            snprintf(PANlen, sizeof PANlen, "9999888877776666");  // an earlier card's
            if (dial) CalltoCenter();
            std::string pin = argv[3];
            // The block as the statement's receipt got it: filled (and printed) only on an answer.
            memset(&_AccountInfo, 0xA5, sizeof _AccountInfo);
            fnCardAccountInfo_GetPin_Callback(pin.data());
        }
        std::vector<std::string> reports;
        const unsigned char *block = reinterpret_cast<const unsigned char *>(&_AccountInfo);
        if (statement_cmd && std::any_of(block, block + sizeof _AccountInfo, [](unsigned char c) { return c != 0xA5; })) {
            std::string hex;
            for (size_t i = 0; i < sizeof _AccountInfo; ++i) {
                char two[3];
                snprintf(two, sizeof two, "%02x", block[i]);
                hex += two;
            }
            reports.push_back("Rep_PrintCardAccountInfo(" + hex + ")");
        }
        printf("{\"reports\":[");
        for (size_t i = 0; i < reports.size(); ++i)
            printf("%s%s", i ? "," : "", json_text(reports[i]).c_str());
        printf("],\"idle\":%d,\"boxes\":[", uitest::idle_shown());
        print_boxes();
        printf("]}\n");
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (national_cmd) {
        // The register's purchase has begun: the link is made, the card read.
        snprintf(Track2, sizeof Track2, "%s", argv[2]);
        SSP1126Operation = 255;
        if (dial) CalltoCenter();
        char code[16];
        memset(code, 'x', sizeof code);
        const int r = fnBuy_NationalCodeInquery(code);
        printf("{\"result\":%d,\"code\":%s,\"boxes\":[", r, json_text(r == 0 ? std::string(code) : "").c_str());
        print_boxes();
        printf("]}\n");
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (id_cmd) {
        fileMng_ReadPurchaseId(_PurchaseIdsInfo, &PurchaseIdsCount, PURCHASEID_CAP);
        BuyTypeID = -2;
        if (strcmp(argv[2], "entry") == 0) {
            fnBuy_GetPurchaseIdEntryType();
        } else if (strcmp(argv[2], "scan") == 0) {
            std::string scan = argv[3];
            fnBuy_GetBarcode_Callback(scan.data());
        } else {
            fnBuy_GetPurchaseIdFromList_CallBack(atoi(argv[3]));
        }
    }
    if (buylist_cmd) run_buylist(argc, argv, kind);
    if (buylist_cmd || id_cmd) {
        std::string amounts;
        for (int i = 0; BuyListValues && i < BuyListItemCount && i < BUYLIST_CAP; ++i)
            amounts += std::string(i ? "," : "") + BuyListValues[i].amount;
        printf("{\"list\":\"%s\",\"amount\":\"%s\",\"items\":%d,\"id\":\"%.30s\",\"titles\":\"%s/%s\",\"idle\":%d,\"boxes\":[",
               amounts.c_str(), _CurrentValue.amount, BuyListItemCount, gs_stSelectedPurchaseId + 20, strPurchaseIDTitleFa, strPurchaseIDTitleEn,
               uitest::idle_shown());
        print_boxes();
        printf("],\"forms\":[");
        print_trace({"Frm_", "frm_getTxt_new", "frm_menu"});
        printf("]}\n");
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (entry_cmd || amount_cmd) {
        // The purchase's entry of that kind, or the amount check of the amount entered (with the
        // wallet balance of a charge-wallet purchase).
        fileMng_ReadLastShiftMng(&_ShiftConfig);
        if (entry_cmd) {
            // "auto:KIND" and "idauto:WAY": the quick-access entries of the idle screen.
            const std::string what = argv[2];
            if (what.rfind("auto:", 0) == 0)
                fnBuy_AutoTrn(atoi(what.c_str() + 5));
            else if (what.rfind("idauto:", 0) == 0)
                fnBuy_PurchaseID_AutoTrn(atoi(what.c_str() + 7));
            else
                buyflow::purchase_entry(atoi(what.c_str()));
        } else {
            BuyTypeID = atoi(argv[2]);
            if (argc > 4) snprintf(_CurrentValue.walletBalance, sizeof _CurrentValue.walletBalance, "%s", argv[4]);
            std::string amount = argv[3];
            fnBuy_GetAmount_Callback(amount.data());
        }
        printf("{\"kind\":%d,\"amount\":\"%s\",\"boxes\":[", BuyTypeID, _CurrentValue.amount);
        print_boxes();
        printf("],\"forms\":[");
        print_trace({"Frm_GetTxt", "Menu_DrawMenu"});
        printf("],\"idle\":%d}\n", uitest::idle_shown());
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (count_cmd) {
        // The multi purchase's count step after the unit amount was entered.
        BuyTypeID = -8;
        snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", argv[2]);
        memset(_TermConfig->multiPurchaseMax, 0, sizeof _TermConfig->multiPurchaseMax);
        snprintf(_TermConfig->multiPurchaseMax, 4, "%s", argv[4]);
        std::string count = argv[3];
        fnBuyMulti_GetCount_Callback(count.data());
        printf("{\"amount\":\"%s\",\"count\":%u,\"boxes\":[", _CurrentValue.amount,
               static_cast<unsigned>(_CurrentValue.purchaseCount[0] | _CurrentValue.purchaseCount[1] << 8));
        print_boxes();
        printf("],\"idle\":%d}\n", uitest::idle_shown());
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    if (argc >= 5 && strcmp(argv[1], "ptp") == 0) {
        _TermConfig->PcPosProtocol = static_cast<uint8_t>(g_protocol);
        _TermConfig->PcPosMedium = 3;
        BuyTypeID = -1;
        if (!g_register_type.empty()) {
            const size_t comma = g_register_type.find(',');
            const std::string code = g_register_type.substr(0, comma);
            memset(&BuyTypes[0], 0, sizeof BuyTypes[0]);
            memcpy(BuyTypes[0].code, code.data(), std::min(code.size(), sizeof BuyTypes[0].code));
            snprintf(BuyTypes[0].title, sizeof BuyTypes[0].title, "Seg A");
            BuyTypes[0].kind = '1';
            BuyTypeCount = 1;
            snprintf(purchaseType, sizeof purchaseType, "%s", code.c_str());
            SSPcurrentBuyType = BuyTypes[0];
            if (comma != std::string::npos) snprintf(tmpParamV, sizeof tmpParamV, "%.16s", g_register_type.substr(comma + 1).c_str());
        }
        fnTlvInit();
        TlvNode *root = NewTlv1(0x72, nullptr, 0), *b1 = NewTlv1(0xB1, nullptr, 0);
        const std::string amount = argv[3];
        AddTlvChild(b1, NewTlv1(0x81, amount.data(), static_cast<int>(amount.size())));
        AddTlvChild(root, b1);
        _tlv_buff = root;
        snprintf(Track2, sizeof Track2, "%s", argv[2]);
        snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", argv[3]);
        if (dial) CalltoCenter();
        // --ssp: the SSP1126 register on the LAN (a socket pair), answering each result with the
        // next of its replies and noting whether the request's reversal was still pending when the
        // first result came.
        std::unique_ptr<ssp1126test::RegisterEnd> end;
        std::vector<std::string> codes;
        int pending_at_result = -1;
        std::atomic<bool> stop{false};
        std::thread reg;
        if (g_ssp) {
            _TermConfig->PcPosMedium = 1;
            end = std::make_unique<ssp1126test::RegisterEnd>();
            SSP1126DuringCurrentProcess = 1;
            SSP1126Operation = 255;  // as the register's purchase order leaves it
            std::vector<std::string> replies;
            for (size_t at = 0; at < g_ssp_replies.size();) {
                const size_t comma = std::min(g_ssp_replies.find(',', at), g_ssp_replies.size());
                replies.push_back(g_ssp_replies.substr(at, comma - at));
                at = comma + 1;
            }
            reg = std::thread([&, replies] {
                size_t next = 0;
                for (bool last = false; !last;) {
                    last = stop.load();
                    for (auto &f : end->answers()) {
                        codes.push_back(f.count(39) ? f[39] : "<none>");
                        if (f[3] != "000008") continue;
                        if (pending_at_result < 0) pending_at_result = VqGetfilesize(REV_PENDING_FILE) > 0 ? 1 : 0;
                        if (next < replies.size()) end->send({{3, replies[next++]}});
                    }
                    usleep(5000);
                }
            });
        }
        // --p2-lan: the terminal dials the register on the LAN, as the register's request found it.
        if (g_p2_lan) {
            _TermConfig->PcPosMedium = 1;
            SetIp = 0;
            snprintf(_TermConfig->pcposAddr, sizeof _TermConfig->pcposAddr, "%s", "192.168.001.050");
            snprintf(_TermConfig->pcposPort, sizeof _TermConfig->pcposPort, "%s", "1197");
            if (VqLANInit() != 0) fprintf(stderr, "purdrv: the register on the LAN did not answer\n");
        }
        // --ssp-tcp: the register connects to the terminal's port 1197, as to the listener.
        if (g_ssp_tcp) {
            _TermConfig->PcPosMedium = 1;
            SSP1126DuringCurrentProcess = 1;
            SSP1126Operation = 255;  // as the register's purchase order leaves it
            const int s = NetSocket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in at;
            const int conn = s >= 0 && SockAddrSet(&at, "0.0.0.0", SSP1126_PORT) >= 0 &&
                                     NetBind(s, reinterpret_cast<struct sockaddr *>(&at), sizeof at) >= 0 &&
                                     NetListen(s, 1) >= 0
                                 ? NetAccept(s, nullptr, nullptr)
                                 : -1;
            if (conn < 0) fprintf(stderr, "purdrv: no register connected on port 1197\n");
            iClientSocket = conn;
            iSSPSocket = -1;
        }
        // --serial: the register line as the idle screen's pipe reader opens it.
        if (g_serial && VqPipeLInit() != 0) fprintf(stderr, "purdrv: the register line did not open\n");
        std::string pin = argv[4];
        VqTestHook_ArmFromEnv("PURDRV");  // as for a buy, from the PIN on
        fnPtPBuy_GetPin_Callback(pin.data());
        std::string told;
        if (g_ssp) {
            // The purchase has ended: all it told the register is in the socket pair already (a
            // send there lands in the other end as it returns), and the thread's last pass, begun
            // after the stop, reads it.
            stop = true;
            reg.join();
            for (const std::string &c : codes) told += (told.empty() ? "" : ",") + json_text(c);
        }
        printf("{\"register\":[%s],\"pending_at_result\":%d,\"kind\":%d,\"idle\":%d,\"boxes\":[", told.c_str(),
               pending_at_result, BuyTypeID, uitest::idle_shown());
        print_boxes();
        // The result pages drawn for the register ("Send To PC" and the outcome's lines).
        printf("],\"pages\":[");
        for (size_t i = 0; i < uitest::pages().size(); ++i) {
            const uitest::Box &b = uitest::pages()[i];
            printf("%s%s", i ? "," : "", json_text(b.line1 + "/" + b.line2 + "/" + b.footer + "/" + b.title).c_str());
        }
        printf("]}\n");
        fflush(stdout);
        QelClose();
        _exit(0);
    }
    BuyTypeID = kind;
    if (!g_buy_type.empty()) {
        const size_t comma = g_buy_type.find(',');
        memset(&BuyTypes[0], 0, sizeof BuyTypes[0]);
        const std::string code = g_buy_type.substr(0, comma).substr(0, sizeof BuyTypes[0].code);
        memcpy(BuyTypes[0].code, code.data(), code.size());  // five characters fill the field
        snprintf(BuyTypes[0].title, sizeof BuyTypes[0].title, "Fuel");
        if (comma != std::string::npos)
            snprintf(_CurrentValue.paramValue, sizeof _CurrentValue.paramValue, "%.16s", g_buy_type.substr(comma + 1).c_str());
        BuyTypeCount = 1;
        BuyTypeID = 0;
    }
    snprintf(Track2, sizeof Track2, "%s", argv[2]);
    // The phone-token record as a token read earlier left it (its PAN; no token kind): the
    // purchase's end wipes it with the card.
    snprintf(NFC_Tag.pan, sizeof NFC_Tag.pan, "%.*s", static_cast<int>(strcspn(argv[2], "=")), argv[2]);
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%s", argv[3]);
    if (dial) CalltoCenter();  // as the card's swipe at the idle screen does
    std::string pin = argv[4];
    // PURDRV_KILL_AFTER=k: killed right after the k-th mutating file call of the purchase;
    // PURDRV_FAIL_FILE=NAME / PURDRV_FAIL_FROM=k: its calls on NAME / from the k-th on fail (ENOSPC).
    VqTestHook_ArmFromEnv("PURDRV");
    // The PIN form hands the PIN to its callback from the Enter key's event, as on the terminal.
    static char *entered;
    entered = pin.data();
    RegisterEvent(
        EVT_KEY,
        [](void *) {
            UnRegisterEvent(EVT_KEY);  // the form is gone once it handed the PIN over
            return fnBuy_GetPin_Callback(entered);
        },
        0);
    int32_t enter = 13;
    RaiseEvent(EVT_KEY, &enter);

    // The end's notification (its beep) played before the program ends, as on the terminal,
    // where the program goes on: an end cut off would leave it unsounded.
    if (NotificationAction_WaitPlayed(20000) != 0) fprintf(stderr, "purdrv: a notification still plays\n");
    std::string block(16, '0');
    bcd2str2(_CurrentValue.pinBlock, block.data(), 8);
    const bool cards_wiped = drv_cards_wiped();
    printf("{\"pin_wiped\":%s,\"block\":\"%s\",\"idle\":%d,\"cards_wiped\":%s,\"boxes\":[",
           pin.find_first_not_of('\0') == std::string::npos ? "true" : "false", block.c_str(), uitest::idle_shown(),
           cards_wiped ? "true" : "false");
    print_boxes();
    printf("],\"log\":[");
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
    printf("]}\n");
    fflush(stdout);
    QelClose();
    _exit(0);
}
