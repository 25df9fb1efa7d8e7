// Test driver of the host link: plays one flow per command against the switch and prints JSON.
//
//   hostdrv [--journal] [--key-state N] [--receipt HEX [--printed]] purchase PAN AMOUNT PIN [PROC] | inquiry PAN | request MTI PROC |
//           send-reversals | send-advices | drain | state | journal-traces | download | renew-keys |
//           tms-report
//
// tms-report sends the remote-update reports that F15 marks as due.
// download runs the configuration download (the terminal restarts at its end: exit status 119);
// renew-keys the key renewal. Both print {"result":N,...}.
//
// With --journal an approved purchase is settled as the purchase flow settles it, by the
// settlement routine: the advice (advices on), the journal record built from the answer (the
// commit point), the removal of the reversal, the advices sent; "settled" in the JSON is the
// routine's result, "journal" 0 when the purchase was kept (journalled). "journal-traces" prints the
// trace numbers the journal holds, newest first: {"traces":["000123",...]}.
//
// With --receipt HEX (the first six bytes of the receipt-print record, in hex) the advice is
// stored with that record, its bytes 6-55 filled with 0xEE first; with --printed as well, both
// copies are then marked printed, bytes 6-55 filled again, and the stored advice updated, as a
// flow does after printing. "receipt_saved" and "receipt_updated" in the JSON are the 56 bytes
// after each call, in upper-case hex; "save" and "update" the calls' results.
//
// It works in the terminal's data directory ("/data" under the root): F2.DAT (configuration),
// F1.DAT (working keys), F3.DAT and F4.DAT (serials), and, as the application loads them at
// start, F5.DAT (authorization: configuration stamp, accounts permitted), F18.DAT (settlement
// accounts) and F19.DAT (account validation), which an answer's fields 44 and 61 act on.
// Exit status 0 once the flow ran.
#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "prntest/printlog.h"
#include "core/filemng.h"
#include "core/roller.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "device/vqdes.h"
#include "device/vqfile_testhook.h"
#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "host/respcode.h"
#include "mcore/appstate.h"
#include "mstandin/network.h"
#include "sim/client.h"
#include "mdevice/vqnet.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mcore/filemng.h"
#include "mhost/advice.h"
#include "mhost/agent.h"
#include "mhost/tmsupdate.h"
#include "mstandin/tms.h"
#include "mdevice/vqdisplay.h"
#include "qel/qel.h"
#include "mhost/comms.h"
#include "mhost/journal_log.h"
#include "mhost/trninfo.h"
#include "mui/cardtrack.h"
#include "mhost/reversal.h"
#include "mhost/settle.h"
#include "mhost/trnmng.h"
#include "purchase/sendverify.h"
#include "syscore/termroot.h"

#include "drvcommon.h"

// The host connects of HOSTDRV_CELLULAR_DIALS: each new socket's connect spends one of the
// connections left; none left, the network is unreachable (the link dropped). Linked in with
// --wrap=plat_net_connect.
static int g_dials_left = -1;
extern "C" int __real_plat_net_connect(int fd, const struct sockaddr *addr, socklen_t len);
extern "C" int __wrap_plat_net_connect(int fd, const struct sockaddr *addr, socklen_t len) {
    static ino_t last = 0;
    struct stat st {};
    const bool inet = addr && addr->sa_family == AF_INET;
    const bool fresh = inet && g_dials_left >= 0 && fstat(fd, &st) == 0 && st.st_ino != last;
    if (fresh && g_dials_left == 0) {
        errno = ENETUNREACH;
        return -1;
    }
    const int r = __real_plat_net_connect(fd, addr, len);
    if (fresh && (r == 0 || errno == EINPROGRESS)) {
        --g_dials_left;
        last = st.st_ino;
    }
    return r;
}

namespace {

std::string field(const IsoMessage &m, int n) {
    if (!HasField(&m, n) || !m.fields[n]) return "";
    return std::string(reinterpret_cast<const char *>(m.fields[n]->data), static_cast<size_t>(m.fields[n]->len));
}

void print_result(int result, const TrnMngOptions &o, const std::string &extra) {
    printf("{\"result\":%d,\"kind\":%d%s,\"PosState\":%d,\"KeyState\":%d,\"CurrentConnectionType\":%d,"
           "\"printed\":[",
           result, o.failureKind, extra.c_str(), PosState.load(), KeyState.load(), CurrentConnectionType);
    const std::vector<std::string> printed = prntest::debug_texts_of_this_run();
    for (size_t i = 0; i < printed.size(); ++i) printf("%s%s", i ? "," : "", json_text(printed[i]).c_str());
    printf("]}\n");
}

// Connects as the application does: the first telephone number (byte 21) for a dial-up link.
void connect() {
    COMMS_Reset();
    const char *cfg = reinterpret_cast<const char *>(_TermConfig);
    std::string number(cfg + 21, strnlen(cfg + 21, 16));
    COMMS_Connect(number.c_str(), 0);
}

bool g_journal = false;
std::string g_receipt_head;  // --receipt: bytes 0-5 in hex, empty without
bool g_printed = false;

// Upper-case hex, as the advice store writes field 121.
std::string hex_of(const unsigned char *b, size_t n) {
    std::string o(2 * n, '\0');
    bcd2str2(b, o.data(), static_cast<int>(n));
    return o;
}

// The receipt-print record of --receipt in buf (bytes 6-55 0xEE), or null without --receipt.
unsigned char *receipt_record(unsigned char (&receipt)[56]) {
    if (g_receipt_head.empty()) return nullptr;
    memset(receipt, 0xEE, sizeof receipt);
    for (size_t i = 0; i < 6 && 2 * i + 1 < g_receipt_head.size(); ++i)
        receipt[i] = static_cast<unsigned char>(strtoul(g_receipt_head.substr(2 * i, 2).c_str(), nullptr, 16));
    return receipt;
}

// After the advice was stored with the record of --receipt: with --printed the copies are marked
// printed and the stored advice updated, as a flow does after printing.
std::string receipt_updated(IsoMessage &req, unsigned char (&receipt)[56]) {
    if (g_receipt_head.empty()) return "";
    std::string out = ",\"receipt_saved\":\"" + hex_of(receipt, sizeof receipt) + "\"";
    if (g_printed) {
        receipt[4] = receipt[5] = 1;
        memset(receipt + 6, 0xEE, sizeof receipt - 6);
        const int updated = trnMng_UpdateVerify_Field121(&req, &msg1, receipt);
        out += ",\"update\":" + std::to_string(updated) + ",\"receipt_updated\":\"" + hex_of(receipt, sizeof receipt) + "\"";
    }
    return out;
}

// The advice of an approved purchase, with the receipt-print record of --receipt when given.
std::string save_advice(IsoMessage &req) {
    if (g_receipt_head.empty()) {
        trnMng_SaveVerify(&req, &msg1, nullptr);
        return "";
    }
    unsigned char receipt[56];
    memset(receipt, 0xEE, sizeof receipt);
    for (size_t i = 0; i < 6 && 2 * i + 1 < g_receipt_head.size(); ++i)
        receipt[i] = static_cast<unsigned char>(strtoul(g_receipt_head.substr(2 * i, 2).c_str(), nullptr, 16));
    const int saved = trnMng_SaveVerify(&req, &msg1, receipt);
    std::string out = ",\"save\":" + std::to_string(saved) + ",\"receipt_saved\":\"" + hex_of(receipt, sizeof receipt) + "\"";
    if (g_printed) {
        receipt[4] = receipt[5] = 1;
        memset(receipt + 6, 0xEE, sizeof receipt - 6);
        const int updated = trnMng_UpdateVerify_Field121(&req, &msg1, receipt);
        out += ",\"update\":" + std::to_string(updated) + ",\"receipt_updated\":\"" + hex_of(receipt, sizeof receipt) + "\"";
    }
    return out;
}

int purchase(const char *pan, const char *amount, const char *pin, const char *proc) {
    memset(PANlen, 0, sizeof PANlen);
    memcpy(PANlen, pan, strnlen(pan, sizeof PANlen - 1));
    connect();  // first: the message's length prefix follows the link in use
    IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage("0200", &req);
    SetField(&req, 2, pan, static_cast<int>(strlen(pan)));
    SetField(&req, 3, proc, 6);
    char amt[13];
    snprintf(amt, sizeof amt, "%012lld", atoll(amount));
    SetField(&req, 4, amt, 12);
    SetField(&req, 22, "021", 3);
    unsigned char block[8];
    if (pin && GenPinBlock(pin, pan, block, static_cast<int>(strlen(pin)), static_cast<int>(strlen(pan))) == 0)
        SetField(&req, 52, block, 8);
    TrnMngOptions o;
    memset(&o, 0, sizeof o);
    int r = trnMng_doTransaction(&req, &msg1, &o);
    std::string code = field(msg1, 39);
    std::string journal;
    static TransactionRecord rec;
    const bool journalled = g_journal && r == 0 && code == "00";
    if (journalled) ISO_CreateTransInf(0, &msg1, &rec);  // from the answer, before the advice reuses msg1
    std::string advice;
    if (r == 0) {
        char text[40];
        int cls = Txn_TransResponse(code.c_str(), text);
        if (cls == 0 && code == "00" && g_journal) {
            // As the purchase flow: the settlement routine (advice, journal, removal, advices).
            SettleInput in;
            in.request = &req;
            in.answer = &msg1;
            in.journal = &rec;
            in.advise = Flag_Shaparak ? 1 : 0;
            unsigned char receipt[56];
            in.receipt = receipt_record(receipt);
            in.print = [&] { advice = receipt_updated(req, receipt); };
            in.sendAdvices = [] { fn_SendVerify(); };
            const int settled = Settle_Approval(in);
            journal = ",\"settled\":" + std::to_string(settled);
            if (settled == SETTLE_KEPT) journal += ",\"journal\":0";
        } else {
            // Without --journal: the advice, then the removal (a test of the stores alone).
            if (cls == 0 && code == "00") advice = save_advice(req);
            if (cls == 0 || cls == 2)
                REV_Remove(field(req, 13).c_str(), field(req, 12).c_str(), field(req, 11).c_str());
            if (cls == 0 && code == "00" && Flag_Shaparak) fn_SendVerify();
        }
    }
    COMMS_Disconnect();
    print_result(r, o, ",\"code\":" + json_text(code) + journal + advice);
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    return 0;
}

// One request without effects of its own: an inquiry, or a management message.
int request(const char *mti, const char *proc, const char *pan) {
    connect();
    IsoMessage req;
    memset(&req, 0, sizeof req);
    memset(&msg1, 0, sizeof msg1);
    CreateMessage(mti, &req);
    if (pan) SetField(&req, 2, pan, static_cast<int>(strlen(pan)));
    SetField(&req, 3, proc, 6);
    SetField(&req, 22, "021", 3);
    TrnMngOptions o;
    memset(&o, 0, sizeof o);
    int r = trnMng_doTransaction(&req, &msg1, &o);
    COMMS_Disconnect();
    print_result(r, o, ",\"code\":" + json_text(field(msg1, 39)));
    ISO_FreeMem(&req);
    ISO_FreeMem(&msg1);
    return 0;
}

// The records an answer's general fields act on, loaded as the application does at start.
TerminalAccountRecord accounts[32];

void load_account_records() {
    fileMng_ReadPosAuth(&_PosAuth);
    int count = 0;
    fileMng_ReadTermAccountsInfo(accounts, &count, static_cast<int>(sizeof accounts / sizeof accounts[0]));
    g_sGlVars.accounts = accounts;
    g_sGlVars.accountCount = count;
    fileMng_ReadTermAccountsValidationInfo(&g_sGlVars.validation);
    fileMng_ReadTmsData(&sTmsData);
}

// The tables the download replaces, loaded as the start-up does.
void load_tables() {
    fileMng_ReadChargeGroup(_ChargeGroups, &ChargeGroupCount, CHARGEGROUP_CAP);
    fileMng_ReadTopupGroup(_TopupGroups, &TopupGroupCount, TOPUPGROUP_CAP);
    fileMng_ReadPaymentGroup(_PaySrvcGroups, &PaySrvcGroupCount, PAYGROUP_CAP);
    fileMng_ReadPaymentService(_PaymentService, &PaymentServiceCount, PAYSERVICE_CAP);
}

void state() {
    printf("{\"PosState\":%d,\"KeyState\":%d,\"serial\":\"%s\",\"config_serial\":\"%s\","
           "\"CurrentConnectionType\":%d,\"reversal\":%d,\"advice\":%d}\n",
           PosState.load(), KeyState.load(), _TransSerial, _ConfigSerialNo, CurrentConnectionType, REV_HasReversal(),
           VER_HasVerify());
}

void journal_traces() {
    std::string out;
    const int h = Roller_Open(FN_JOURNAL, JOURNAL_MAX);
    if (h >= 0) {
        const int held = Roller_Count(h);
        Roller_Last(h);
        static TransactionRecord r;
        for (int i = 0; i < held && Roller_Read(h, r.raw, TRN_RECORD_SIZE) == 0; ++i)
            out += std::string(out.empty() ? "" : ",") + "\"" + std::string(r.f.stan, strnlen(r.f.stan, 6)) + "\"";
        Roller_Close(h);
    }
    printf("{\"traces\":[%s]}\n", out.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    int key_state = -1;  // --key-state N: the key state the start-up would have found
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        if (strcmp(argv[1], "--journal") == 0) {
            g_journal = true;
        } else if (strcmp(argv[1], "--printed") == 0) {
            g_printed = true;
        } else if (strcmp(argv[1], "--receipt") == 0 && argc > 2) {
            g_receipt_head = argv[2];
            ++argv;
            --argc;
        } else if (strcmp(argv[1], "--key-state") == 0 && argc > 2) {
            key_state = atoi(argv[2]);
            ++argv;
            --argc;
        } else {
            break;
        }
        ++argv;
        --argc;
    }
    if (argc < 2) {
        fprintf(stderr, "usage: hostdrv purchase PAN AMOUNT PIN|inquiry PAN|send-reversals|send-advices|drain|state\n");
        return 2;
    }
    if (!drv_open_terminal()) return 1;
    if (key_state >= 0) KeyState = key_state;
    load_account_records();
    // HOSTDRV_CELLULAR=up: the cellular module's session is up, and the host connect goes over
    // the simulated network, as a terminal with a working SIM would connect.
    if (const char *c = getenv("HOSTDRV_CELLULAR"); c && strcmp(c, "up") == 0) {
        sim::hub_request({"osscript", "set", "OsWlCheck", "0*100000"});  // the PPP link reports up
        // HOSTDRV_CELLULAR_DIALS=n: the link drops after n connections (the next ones fail).
        if (const char *d = getenv("HOSTDRV_CELLULAR_DIALS")) g_dials_left = atoi(d);
    }
    COMMS_Init();
    // The keys (Cancel during a wait) come through the UI library, as in the application.
    // HOSTDRV_NO_KEYS=1: no UI library, so no key is ever waiting (a run that no test cancels
    // skips the library's start, a tenth of a second of real time).
    if (const char *nk = getenv("HOSTDRV_NO_KEYS"); !nk || strcmp(nk, "1") != 0) {
        char fb[] = "FB=/dev/fb", input[] = "INPUT=/dev/keypad";
        char *qel_args[] = {fb, input, nullptr};
        if (QelOpen(2, qel_args) != 0) return 1;
        // The GUI thread ends before the program's exit handlers free what it reads.
        atexit([] { QelClose(); });
    }
    VqTestHook_ArmFromEnv("HOSTDRV");  // HOSTDRV_KILL_AFTER, HOSTDRV_FAIL_FILE, HOSTDRV_FAIL_FROM
    std::string cmd = argv[1];
    TrnMngOptions none;
    memset(&none, 0, sizeof none);
    if (cmd == "purchase" && argc >= 4)
        return purchase(argv[2], argv[3], argc > 4 ? argv[4] : nullptr, argc > 5 ? argv[5] : "000000");
    if (cmd == "inquiry" && argc >= 3) return request("0100", "310000", argv[2]);
    if (cmd == "request" && argc >= 4) return request(argv[2], argv[3], nullptr);
    if (cmd == "send-reversals" || cmd == "drain") {
        connect();
        if (COMSS_Check() == 0) trnMng_SendReversals(1);
        if (cmd == "drain") fn_SendVerify();
        COMMS_Disconnect();
        print_result(0, none, "");
        return 0;
    }
    if (cmd == "send-advices") {
        connect();
        int r = fn_SendVerify();
        COMMS_Disconnect();
        print_result(r, none, "");
        return 0;
    }
    if (cmd == "download" || cmd == "renew-keys") {
        g_ucTmsCapability = 1;  // as the display start-up sets it on every model but one
        load_tables();
        int r = cmd == "download" ? Agent_FetchData() : Agent_RenewKeys();
        print_result(r, none, "");
        return 0;
    }
    if (cmd == "tms-report") {  // the two remote-update reports, as the idle housekeeping sends them
        int a = SendTMSReciveInformation();
        int b = SendTMSResult();
        COMMS_Disconnect();
        print_result(0, none, ",\"received\":" + std::to_string(a) + ",\"result_report\":" + std::to_string(b));
        QelClose();  // the idle screen left widgets behind: the UI thread ends before the program
        return 0;
    }
    if (cmd == "tms-update" && argc >= 3) {  // the remote update (argument 1: manual, 0: scheduled)
        // The management library is the test double: HOSTDRV_TMS_LOAD="r1,r2,...", the remote
        // loads' results, HOSTDRV_TMS_TASK the loaded task's number (a success restarts: 119).
        standin_tms::reset();
        auto numbers = [](const char *text, std::deque<int> &out) {
            for (const char *p = text; p && *p;) {
                out.push_back(atoi(p));
                p = strchr(p, ',');
                if (p) ++p;
            }
        };
        numbers(getenv("HOSTDRV_TMS_LOAD"), standin_tms::answers["KestrumRemoteLoadApp"]);
        numbers(getenv("HOSTDRV_TMS_TASK"), standin_tms::answers["GetLoadedTaskNum"]);
        _PosAuth.bytes[273] = 3;
        fileMng_ReadTmsData(&sTmsData);
        int r = fnTMS_Download(atoi(argv[2]));
        COMMS_Disconnect();
        print_result(r, none, "");
        QelClose();
        return 0;
    }
    if (cmd == "state") {
        state();
        return 0;
    }
    if (cmd == "journal-traces") {
        journal_traces();
        return 0;
    }
    fprintf(stderr, "hostdrv: unknown command %s\n", cmd.c_str());
    return 2;
}
