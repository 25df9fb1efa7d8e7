// The register's request for the last transaction: the journal walk and the answer; the resend of
// the last purchase that the idle screen's key starts.
#include <string.h>

#include <string>

#include "core/records.h"
#include "core/roller.h"
#include "core/state.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "mcore/datetext.h"
#include "mcore/language.h"
#include "mcore/termconfig.h"
#include "mcore/trnrecord.h"
#include "mstandin/ecr.h"
#include "mui/idle.h"
#include "mui/msgbox.h"

namespace {

// Finds a past transaction in the journal and sends it to the register or packs it as a "0300"
// answer. Both searches begin at Roller_Last, read at most ROLLER_JOURNAL_MAX records and close
// the journal before returning. Fixed-width record fields are read through text, because a full
// field may have no terminator. SSP1126_PackLastTransaction turns a record into the answer's
// bytes, and a null record into an answer with code "08".
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

// The length comes from the string and not from a terminator, so a value with zero bytes inside is
// set whole.
void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// A record without a usable PAN is never taken. A given reference number must match exactly and
// the processing code is then ignored; without one, the record must have one of the four codes or
// the payment-service flag.
bool takes(const TransactionFields &r, const char *rrn) {
    if (strnlen(r.pan, sizeof r.pan) <= 6) return false;
    if (rrn && rrn[0]) return text(r.rrn, sizeof r.rrn) == rrn;
    std::string code = text(r.procCode, sizeof r.procCode);
    return code == "000000" || code == "800000" || code == "600000" || code == "280000" || r.payServiceFlag == 1;
}

// The texts of the resend: English, then Windows-1256 Persian.
struct Text {
    const char *en, *fa;
};
const Text kNoConnection = {"No Connection", "\x20\xda\xcf\xe3\x20\xc7\xca\xd5\xc7\xe1\x20\xc8\xe5\x20PC"};
const Text kAttention = {"Attention", "\xca\xe6\xcc\xe5"};
const Text kWaitingForInformation = {
    "Waiting For Information",
    "\x20\xcf\xd1\x20\xc7\xe4\xca\xd9\xc7\xd1\x20\xcf\xd1\xed\xc7\xdd\xca\x20\xc7\xd8\xe1\xc7\xda\xc7\xca"};
const Text kTransactions = {"Transactions", "\xca\xd1\xc7\x98\xe4\xd4"};
const Text kNotFound = {"Not Found", "\xed\xc7\xdd\xca\x20\xe4\xd4\xcf"};

// The language is read at each call, so a change shows in the next box.
const char *t(const Text &x) { return _TerminalLanguage.load() == 0 ? x.fa : x.en; }

// The newest journal record with a PAN of more than 6 characters, when it is a purchase.
bool last_purchase(TransactionRecord *out) {
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h < 0) return false;
    Roller_Last(h);
    bool found = false;
    for (int i = 0; i < ROLLER_JOURNAL_MAX; ++i) {
        if (Roller_Read(h, out, sizeof *out) != 0) break;
        // Records with a short or empty PAN are passed over and the walk goes on to the next one.
        if (strnlen(out->f.pan, sizeof out->f.pan) <= 6) continue;
        // The first record with a PAN settles the search. If it has "280000" and the one before it
        // "000000", the result is false; the older purchase is not looked for. In that case out
        // still holds the record that was read.
        found = text(out->f.procCode, sizeof out->f.procCode) == "000000";
        break;
    }
    Roller_Close(h);
    return found;
}

}  // namespace

// Returns 1 when last_purchase finds a purchase, which is sent from here only under protocol 2.
// Otherwise it notifies the register in the way its protocol and medium need, shows the result and
// returns 0.
int VQFindLastPurchaseTransaction(void) {
    TransactionRecord rec;
    memset(&rec, 0, sizeof rec);
    const bool protocol2 = _TermConfig->PcPosProtocol == 2;
    const bool lan = _TermConfig->PcPosMedium == 1;
    if (last_purchase(&rec)) {
        if (protocol2) {
            if (lan)
                ECRLAN_SendLastTransaction(&rec);
            else
                ECR_SendLastTransaction(&rec);
        }
        memset(&rec, 0, sizeof rec);  // the card number leaves no copy behind
        return 1;
    }
    // A failed search can also leave a card record in rec, so it is wiped on this path too.
    memset(&rec, 0, sizeof rec);
    if (!protocol2) {
        SSP1126_SendNoTransactionOp(0);
    } else if (lan) {
        // The network must be up before the end signal can go out. If it is not, the function
        // stops here with its own box and does not reach "Not Found" or the idle screen.
        if (VqLANInit() != 0) {
            MSG_Generator(nullptr, t(kNoConnection), nullptr, t(kAttention), nullptr, 1);
            return 0;
        }
        VqLAN_Send_EOT();
    } else {
        MSG_Generator(nullptr, t(kWaitingForInformation), nullptr, t(kAttention), nullptr, 2);
        Send_EOT();
    }
    MSG_Generator(t(kTransactions), t(kNotFound), nullptr, t(kAttention), nullptr, 1);
    FN_Show_App_Idle();
    return 0;
}

// Returns 1 with the record in out, or 0. When the journal cannot be opened, out keeps what it
// held, so the result must be tested before the record is used.
int SSP1126_FindLastTransaction(const char *rrn, TransactionRecord *out) {
    if (!out) return 0;
    int h = Roller_Open(ROLLER_JOURNAL_NAME, ROLLER_JOURNAL_MAX);
    if (h < 0) return 0;
    Roller_Last(h);
    int found = 0;
    for (int i = 0; i < ROLLER_JOURNAL_MAX && !found; ++i) {
        if (Roller_Read(h, out, sizeof *out) != 0) break;
        found = takes(out->f, rrn) ? 1 : 0;
    }
    Roller_Close(h);
    // The last rejected record would otherwise stay in out and could pass for a match.
    if (!found) memset(out, 0, sizeof *out);
    return found;
}

// Returns the result of the packing, or -1 when there is no room to pack into.
int SSP1126_PackLastTransaction(const TransactionRecord *rec, unsigned char *out, int cap) {
    if (!out || cap <= 0) return -1;
    IsoMessage m;
    memset(&m, 0, sizeof m);
    CreateMessage("0300", &m);
    Packager_SetHeader(&m, nullptr);
    SetField(&m, 3, "000008", 6);
    if (rec) {
        const TransactionFields &r = rec->f;
        std::string pan = text(r.pan, sizeof r.pan);
        if (!pan.empty()) {
            char masked[32], sha1[41];
            // Fields 62 and 63 carry the masked number and its hash in place of the PAN. A SHA-1
            // in hexadecimal is 40 digits, hence the 41 characters.
            SSP1126MaskPan(pan.c_str(), masked, sha1, nullptr);
            set(&m, 62, masked);
            set(&m, 63, sha1);
        }
        std::string amount = text(r.amount, sizeof r.amount);
        // The comparison is on text, so exactly "0" leaves field 54 out.
        if (amount != "0") set(&m, 54, amount);
        std::string second = text(r.f6Amount, sizeof r.f6Amount);
        if (!second.empty()) set(&m, 6, second);
        std::string stan = text(r.stan, sizeof r.stan);
        // The approval code goes only together with the trace number; a record without the latter
        // sends neither.
        if (!stan.empty()) {
            set(&m, 38, text(r.approval, sizeof r.approval));
            set(&m, 11, stan);
        }
        std::string rrn = text(r.rrn, sizeof r.rrn);
        if (!rrn.empty()) set(&m, 37, rrn);
        set(&m, 39, std::string(r.respCode, sizeof r.respCode));
        static const unsigned char kNoDate[6] = {};
        // Six zero bytes mean that the record has no time, and field 46 is then left out.
        if (memcmp(r.dateTime, kNoDate, 6) != 0) {
            char when[64] = {};
            FormatTime_Print(when, r.dateTime);
            set(&m, 46, when);
        }
        std::string f48 = text(r.field48, sizeof r.field48);
        if (!f48.empty()) {
            std::string parts[3];
            SSP1126_SplitPin(f48, parts);
            set(&m, 59, parts[0]);
            // The middle part goes out only when the configuration byte filled by
            // SSP1126FillAuthorization allows it; the other two parts do not depend on it.
            if (reinterpret_cast<const unsigned char *>(_TermConfig)[582] != 0) set(&m, 58, parts[1]);
            set(&m, 60, parts[2]);
        }
        // For 50000 and 20000 the field is "50000;20000" followed by nine semicolons, 11 slots in
        // all.
        if (text(r.procCode, sizeof r.procCode) == "280000") {
            // The two extra amounts, then the nine empty slots the register expects.
            set(&m, 56, text(r.amountBeforeSubsidy, sizeof r.amountBeforeSubsidy) + ";" +
                            text(r.subsidyAmount, sizeof r.subsidyAmount) + ";;;;;;;;;");
        }
    } else {
        set(&m, 39, "08");
    }
    // From here on both kinds of answer are alike, so a "08" also names the terminal and its
    // version.
    SSP1126_SetTerminalId(&m);
    SetField(&m, 47, AppInfo1.version, static_cast<int>(strnlen(AppInfo1.version, sizeof AppInfo1.version)));
    SetField(&m, 64, "2222222", 8);
    int n = ISO_Pack_SSP1126(&m, out, cap);
    ISO_FreeMem(&m);
    return n;
}
