// The advice sender (see purchase/sendverify.h).
#include "purchase/sendverify.h"
#include "purchase/salesettle.h"

#include <string.h>

#include <string>

#include "core/records.h"
#include "core/termconfig.h"
#include "device/vqfile.h"
#include "host/iso8583.h"
#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mcore/services.h"
#include "mui/msgbox.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "print/receipts.h"
#include "mhost/purchasevars.h"
#include "mhost/trnmng.h"
#include "mcore/appstate.h"
#include "mdevice/vqprinter.h"

namespace {

// Serves both for the packed request and for the answer, which is received into the same array
// once the request has gone out.
constexpr int kBuffer = 1400;

const unsigned char *cfg() { return reinterpret_cast<const unsigned char *>(_TermConfig); }

// The output starts as long as the UTF-8 input, which is enough because CP1256 takes one byte per
// character; it is then cut to the length returned. A failed conversion gives an empty string.
std::string cp1256(const char *utf8) {
    std::string out(strlen(utf8), '\0');
    int n = ConvertCodePage(reinterpret_cast<const unsigned char *>(utf8), static_cast<int>(out.size()),
                            reinterpret_cast<unsigned char *>(out.data()), 1);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

// Reads a text field of the advice up to its first zero byte, never beyond width. The widths
// passed leave room for a terminator, such as 7 for a six-digit trace.
std::string get(const unsigned char *r, size_t off, size_t width) {
    const char *p = reinterpret_cast<const char *>(r + off);
    return std::string(p, strnlen(p, width));
}

void set(IsoMessage *m, int n, const std::string &v) { SetField(m, n, v.data(), static_cast<int>(v.size())); }

// Sets the 0220's fields from the advice; the notice of the first failed check (the checks are
// the advice store's, ADV_CheckRecord), or null.
const char *build_0220(IsoMessage *m, const unsigned char *r) {
    if (const char *notice = ADV_CheckRecord(reinterpret_cast<const AdviceRecord *>(r))) return notice;
    std::string pan = get(r, ADV_OFF_PAN, 20);
    // Optional texts are set only when present, here and for fields 35, 36, 48 and 121, so an
    // empty one stays out of the message instead of going out with zero length.
    if (!pan.empty()) set(m, 2, pan);
    std::string pc = get(r, ADV_OFF_PROC, 7);
    set(m, 3, pc);
    set(m, 4, get(r, ADV_OFF_CONFIRM, 13));
    set(m, 11, get(r, ADV_OFF_TRACE, 7));
    // Time and date are taken with fixed lengths, not through get, so a zero byte inside them
    // would not shorten the field.
    SetField(m, 12, r + ADV_OFF_TIME, 6);
    SetField(m, 13, r + ADV_OFF_DATE, 4);
    set(m, 22, get(r, ADV_OFF_F22, 4));
    // Field 24 is sent for these three BuyTypeID values only; with any other value it is absent.
    if (BuyTypeID == -5) set(m, 24, "001");
    if (BuyTypeID == -6 || BuyTypeID == -7) set(m, 24, "002");
    set(m, 25, "14");
    set(m, 32, get(r, ADV_OFF_F32, 12));
    std::string track2 = get(r, ADV_OFF_TRACK2, 41);
    if (!track2.empty()) set(m, 35, track2);
    std::string f36 = get(r, ADV_OFF_F36, 100);
    if (!f36.empty()) set(m, 36, f36);
    set(m, 37, get(r, ADV_OFF_RRN, 13));
    set(m, 41, get(r, ADV_OFF_TID, 9));
    std::string f48 = get(r, ADV_OFF_F48, 30);
    if (!f48.empty()) set(m, 48, f48);
    // An advice with processing code 600272 carries its own currency; the rest use the terminal's.
    // Both are two bytes, low byte first: 6C 01 gives 0x016C, so field 49 is "364".
    uint16_t currency = pc.compare(0, 6, "600272") == 0
                            ? static_cast<uint16_t>(r[ADV_OFF_CURRENCY] | r[ADV_OFF_CURRENCY + 1] << 8)
                            : static_cast<uint16_t>(cfg()[608] | cfg()[609] << 8);
    char cur[12];
    int_to_asc(currency, cur, 0);
    set(m, 49, cur);
    // The length of 8 takes in the literal's terminator: seven digits and a zero byte.
    SetField(m, 64, "2222222", 8);
    std::string f121 = get(r, ADV_OFF_F121, ADV_OFF_F48 - ADV_OFF_F121);
    if (!f121.empty()) {
        set(m, 121, f121);
        // In ISO 8583 the authentication code sits in the last field of the last bitmap. Field 121
        // brings in the second bitmap, so the code's place moves from 64 to 128 and field 64 must
        // go.
        SetField(m, 128, "2222222", 8);
        RemoveField(m, 64);
    }
    return nullptr;
}

}  // namespace

// Sends the stored advices one after another and removes each once the switch confirms it. Returns
// 1 when the run reached the end or there is no file, 0 when an exchange failed, and -1 when an
// advice was refused by how.build. Every exit puts _InProccess back to the caller's value.
int Ver_SendStoredAdvices(const AdviceSending &how) {
    const int was = _InProccess;
    _InProccess = 1;
    // Without an advice file there is nothing to send, and none is created.
    if (Vqfexist(VER_FILE) != 0 || !Ver_Open()) {
        _InProccess = was;
        return 1;
    }
    // Stands in when the caller gives no answer message. Being static it starts zeroed, so the
    // first ISO_FreeMem finds no stale pointers; a message passed in how.answer must be in a
    // releasable state too.
    static IsoMessage own;
    IsoMessage req, &ans = how.answer ? *how.answer : own;
    memset(&req, 0, sizeof req);
    AdviceRecord rec;
    bool failed = false;
    while (!failed && Ver_Read(&rec) == 0) {
        // An advice whose reversal is still stored waits for the reversal sender: it decides
        // which of the two the switch gets (a stop before the transaction finished left both).
        if (REV_HoldsFor(get(rec.raw, ADV_OFF_TRACE, 7).substr(0, 6).c_str(),
                         std::string(reinterpret_cast<const char *>(rec.raw + ADV_OFF_DATETIME), 10).c_str()))
            continue;
        // The fields of the previous advice are released before the structures are zeroed; zeroing
        // first would lose the pointers to them.
        ISO_FreeMem(&req);
        ISO_FreeMem(&ans);
        memset(&req, 0, sizeof req);
        memset(&ans, 0, sizeof ans);
        CreateMessage("0220", &req);
        std::string header(reinterpret_cast<const char *>(cfg() + 58), strnlen(reinterpret_cast<const char *>(cfg() + 58), 5));
        Packager_SetHeader(&req, header.c_str());
        // A refused advice is removed, so the next run does not stop at it again, and the run ends
        // with the later ones still stored. The notice is printed after the file is closed.
        if (const char *notice = how.build(&req, rec)) {
            Ver_RemoveCurrent();
            ISO_FreeMem(&req);
            ISO_FreeMem(&ans);
            Ver_Close();
            explicit_bzero(&rec, sizeof rec);
            _InProccess = was;
            Rep_PrintCenter(cp1256(notice).c_str());
            VqPrnStart();
            return -1;
        }
        const std::string trace = get(rec.raw, ADV_OFF_TRACE, 7);
        unsigned char buf[kBuffer];
        const int len = ISO_Pack(&req, buf, kBuffer);
        auto notice = [&] {
            std::string line = _TerminalLanguage.load() == 1 ? "Settlement operation" : cp1256("در حال تسويه");
            std::string title = _TerminalLanguage.load() == 1 ? "Message" : cp1256("پيغام");
            MSG_Generator(nullptr, line.c_str(), trace.c_str(), title.c_str(), 0, 2);
        };
        // The notice appears once per advice, either before sending or after a successful send, as
        // how.noticeFirst says. A message that could not be packed shows none.
        if (how.noticeFirst && len > 0) notice();
        if (len <= 0 || COMMS_Send(buf, static_cast<uint16_t>(len)) != 0) {
            failed = true;
            break;
        }
        if (!how.noticeFirst) notice();
        int16_t got = COMMS_NO_CANCEL;
        memset(buf, 0, sizeof buf);
        // A limit between 1 and 1399 is used as given; anything else means the whole buffer. So
        // 512 stays 512, while 0 and 2000 both become 1400.
        const int room = how.answerMax > 0 && how.answerMax < kBuffer ? how.answerMax : kBuffer;
        if (COMMS_Recv_New(buf, room, &got, how.seconds, "0230") != 0 || got <= 0) {
            failed = true;
            break;
        }
        // These two must be set after the answer was zeroed and before it is unpacked.
        ans.headerLength = 5;
        ans.lengthPrefix = 0;
        int unpacked = ISO_Unpack(&ans, buf, got);
        // The advice leaves the file only when the answer confirms this very trace. A timeout, a
        // broken answer or a mismatch keeps it for a later run and ends this one.
        if (trnMng_AnswerConfirms(&ans, unpacked, "0230", trace.c_str()))
            Ver_RemoveCurrent();
        else
            failed = true;
    }
    // The record holds the card number and track 2, so it is wiped and not merely dropped.
    explicit_bzero(&rec, sizeof rec);
    ISO_FreeMem(&req);
    ISO_FreeMem(&ans);
    Ver_Close();
    _InProccess = was;
    if (failed) return 0;
    // Also when no record was read: a stop after the last clear leaves a file of free slots.
    Ver_RemoveEmptyFile();
    return 1;
}

// Returns the line check's code when that fails, with no advice touched. Once the check passes it
// returns 0 whatever the sending gave, so callers cannot learn from it whether advices are still
// stored.
extern "C" int fn_SendVerify(void) {
    const int was = _InProccess;
    _InProccess = 1;
    const int check = COMSS_Check_2();
    _InProccess = was;
    if (check != 0) return check;
    AdviceSending how;
    how.build = [](IsoMessage *m, const AdviceRecord &a) { return build_0220(m, a.raw); };
    // The answers are unpacked into the shared msg1, which is released by the end of the run.
    // Whatever a caller still needs from msg1 must be copied out beforehand.
    how.answer = &msg1;
    Ver_SendStoredAdvices(how);
    return 0;
}

// Bundles the sale's pointers without copying what they point to, so they must outlive the result.
// The answer and the sendAdvices callback share msg1: the sale's answer has to be used before that
// callback runs.
SettleInput SaleSettlement(IsoMessage *request, TransactionRecord *journal, unsigned char *receipt) {
    SettleInput in;
    in.request = request;
    in.answer = &msg1;
    in.journal = journal;
    in.advise = Flag_Shaparak ? 1 : 0;
    in.receipt = receipt;
    in.sendAdvices = [] { fn_SendVerify(); };
    return in;
}
