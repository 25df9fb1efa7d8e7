// The reversal builder and the 0420 sender (see mhost/reversal.h).
#include <string.h>

#include <string>

#include "host/iso8583.h"
#include "hostfields.h"
#include "hosttext.h"
#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mcore/filemng.h"
#include "mcore/services.h"
#include "mhost/advice.h"
#include "core/chargepin.h"
#include "core/roller.h"
#include "device/vqfile.h"
#include "mhost/journal_log.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mdevice/vqprinter.h"
#include "mhost/trnmng.h"

using namespace hostfields;

namespace {

constexpr int kBuffer = 1400;

// Field 90: MTI, trace, date-time, field 32 and field 33 of the original, zero-filled.
std::string field90(const unsigned char *r) {
    std::string f(42, '0');
    std::string mti = get(r, REV_OFF_MTI, 5);
    f.replace(0, mti.size() < 4 ? mti.size() : 4, mti.substr(0, 4));
    auto right = [&](const std::string &v, size_t end, size_t room) {
        std::string s = v.size() > room ? v.substr(v.size() - room) : v;
        f.replace(end + 1 - s.size(), s.size(), s);
    };
    right(get(r, REV_OFF_TRACE, 7), 9, 6);
    f.replace(10, 10, std::string(reinterpret_cast<const char *>(r + REV_OFF_DATETIME), 10));
    right(get(r, REV_OFF_F32, 12), 30, 11);
    right(get(r, REV_OFF_F33, 12), 41, 11);
    return f;
}

enum class Built { Ok, Invalid };

// Sets the 0420's fields from the record, in the order of their checks. On a failed check the
// log line and the value's length are printed.
Built build_0420(IsoMessage *m, const unsigned char *r, const char *now) {
    auto fail = [](const char *line, size_t len) {
        PrintLog_OnlyForRelease("%s", line);
        PrintLog_OnlyForRelease("Len: %d", static_cast<int>(len));
        return Built::Invalid;
    };
    std::string pan = get(r, REV_OFF_PAN, 20);
    if (!pan.empty()) {
        if (pan.size() < 16 || pan.size() > 19 || !digits(pan)) return fail("*** Reversal:Card ***", pan.size());
        set(m, 2, pan);
    }
    std::string pc = get(r, REV_OFF_PROC, 7);
    if (pc.size() < 6 || !digits(pc.substr(0, 6))) return fail("*** Reversal:ProcessCode ***", pc.size());
    set(m, 3, pc);
    std::string amount = get(r, REV_OFF_AMOUNT, 13);
    if (amount.empty() || amount.size() > 12 || !digits(amount)) return fail("*** Reversal:Amount ***", amount.size());
    set(m, 4, amount);
    std::string trace(_TransSerial ? _TransSerial : "", _TransSerial ? strnlen(_TransSerial, 6) : 0);
    if (trace.size() != 6 || !digits(trace)) return fail("*** Reversal:TraceNo ***", trace.size());
    set(m, 11, trace);
    set(m, 12, std::string(now + 4, 6));
    set(m, 13, std::string(now, 4));
    std::string f22 = get(r, REV_OFF_F22, 4);
    if (f22.size() < 3 || !digits(f22.substr(0, 3))) return fail("*** Reversal:Field 22 ***", f22.size());
    set(m, 22, f22);
    set(m, 25, "14");
    std::string f32 = get(r, REV_OFF_F32, 12);
    if (f32.empty() || f32.size() > 11 || !digits(f32)) return fail("*** Reversal:Field 32 ***", f32.size());
    set(m, 32, f32);
    std::string f36 = get(r, REV_OFF_F36, 100);
    if (!f36.empty()) set(m, 36, f36);
    set(m, 39, "68");
    std::string tid = cfg_text(585, 9);
    if (tid.empty() || tid.size() > 8 || !digits(tid)) return fail("*** Reversal:Field 41 ***", tid.size());
    set(m, 41, tid);
    set(m, 48, get(r, REV_OFF_F48, 1040));
    uint16_t currency = pc.compare(0, 6, "600272") == 0
                            ? static_cast<uint16_t>(r[REV_OFF_CURRENCY] | r[REV_OFF_CURRENCY + 1] << 8)
                            : cfg16(608);
    char cur[12];
    int_to_asc(currency, cur, 0);
    set(m, 49, cur);
    set(m, 90, field90(r));
    set(m, 95, "0");
    SetField(m, 128, "2222222", 8);
    return Built::Ok;
}

// Whether the journal keeps the request of a reversal without an advice: a sale of its trace and
// card number, or, for a charge-wallet credit that names the sale paying it, that sale (a payment
// is journalled only once its credit is approved, and the credit's reversal goes after that
// record). 1 kept, 0 not, -1 a journal cannot be read.
int kept_without_advice(const unsigned char *r) {
    const std::string trace6 = get(r, REV_OFF_TRACE, 7).substr(0, 6), pan = get(r, REV_OFF_PAN, 20);
    const int held = ISO_LogHoldsSale(trace6.c_str(), pan.c_str());
    const std::string paidBy = get(r, REV_OFF_PAID_BY, 7);
    if (held != 0 || paidBy.size() != 6) return held;
    return ISO_LogHoldsSale(paidBy.c_str(), pan.c_str());
}

}  // namespace

extern "C" {

namespace {

void build_reversal(IsoMessage *request, ReversalRecord &rec) {
    memset(&rec, 0, sizeof rec);
    unsigned char *r = rec.raw;
    put(r, REV_OFF_MTI, 5, std::string(request->mti, 4));
    if (has(request, 2)) put(r, REV_OFF_PAN, 20, text(request, 2));
    put(r, REV_OFF_PROC, 7, text(request, 3));
    if (has(request, 4)) put(r, REV_OFF_AMOUNT, 13, text(request, 4));
    std::string dt = text(request, 13).substr(0, 4) + text(request, 12).substr(0, 6);
    memcpy(r + REV_OFF_DATETIME, dt.data(), dt.size() < 10 ? dt.size() : 10);
    put(r, REV_OFF_TRACE, 7, text(request, 11).substr(0, 6));
    put(r, REV_OFF_F22, 4, text(request, 22));
    put(r, REV_OFF_F32, 12, text(request, 32));
    if (has(request, 33)) put(r, REV_OFF_F33, 12, text(request, 33).c_str());  // up to its NUL
    if (has(request, 36)) put(r, REV_OFF_F36, 100, text(request, 36));
    std::string pc = proc(request);
    if (has(request, 48) && pc != "350000" && pc != "340000" && pc != "390000" && pc != "120000")
        put(r, REV_OFF_F48, 1040, text(request, 48));
    if (has(request, 49)) {
        uint16_t cur = static_cast<uint16_t>(asc_to_int(text(request, 49).c_str(), 5));
        r[REV_OFF_CURRENCY] = static_cast<unsigned char>(cur);
        r[REV_OFF_CURRENCY + 1] = static_cast<unsigned char>(cur >> 8);
    }
}

}  // namespace

int trnMng_SaveReversal(IsoMessage *request) {
    if (!request) return 0;
    ReversalRecord rec;
    build_reversal(request, rec);
    return REV_AddReversal(&rec) == 0 ? 1 : 0;
}

int trnMng_SaveReversalReplacing(IsoMessage *request, const char *date, const char *time, const char *trace) {
    if (!request) return 0;
    ReversalRecord rec;
    build_reversal(request, rec);
    const int r = REV_ReplacePending(&rec, date, time, trace);
    if (r == 0) return 1;
    if (r != 1) return 0;
    if (REV_AddReversal(&rec) != 0) return 0;
    return REV_Remove_SecondOne(date, time, trace) == 0 ? 1 : 0;
}

void trnMng_SendReversals(unsigned char cancellable) {
    REV_AddLastToList();
    int n = REV_GetFileRecordCount();
    if (n <= 0) return;
    int fd = REV_Open_New();
    if (fd < 0) return;
    IsoMessage req, &ans = msg1;
    memset(&req, 0, sizeof req);
    bool met = false, broken = false;  // met: a slot in use was read
    int wrong = 0;
    for (int i = 0; i < n && !broken && wrong < 3; ++i) {
        ReversalRecord rec;
        if (REV_Read(fd, i, &rec) != 0) continue;
        const unsigned char *r = rec.raw;
        if (!met) hosttext::notice("Please Wait", "لطفا منتظر بمانيد", false);
        met = true;
        // A stop after the advice of an approved transaction was stored, before its reversal was
        // removed, leaves both. A finished transaction is journalled before the removal: then
        // the advice confirms it and the reversal goes. Not journalled, it never finished (no
        // receipt): the advice goes, first, and the reversal undoes it.
        const std::string trace6 = get(r, REV_OFF_TRACE, 7).substr(0, 6);
        const std::string when(reinterpret_cast<const char *>(r + REV_OFF_DATETIME), 10);
        AdviceRecord advice;
        std::string rrn;  // the sale's reference, known from its advice
        if (Ver_FindAdviceFor(trace6.c_str(), when.c_str(), &advice)) {
            rrn.assign(reinterpret_cast<const char *>(advice.raw + ADV_OFF_RRN), 13);
            if (ISO_LogHolds(trace6.c_str(), rrn.c_str()) != 0) {  // an unreadable journal: keep it
                REV_ClearRecord(fd, i);
                continue;
            }
            if (Ver_RemoveAdviceFor(trace6.c_str(), when.c_str()) < 0) continue;  // the next pass
        } else if (const int held = kept_without_advice(r); held != 0) {
            // The settlement journals a sale before it removes the reversal, so a stop in between
            // leaves a reversal of a kept sale.
            if (held > 0) REV_ClearRecord(fd, i);  // kept: journalled without an advice
            continue;  // an unreadable journal: kept for the next pass
        }
        // The sale is undone: the charge PINs filed for it go off sale first.
        if (const std::string pc = get(r, REV_OFF_PROC, 7).substr(0, 6); pc == "350000" || pc == "340000" || pc == "390000")
            if (Charge_WithdrawSale(trace6.c_str(), rrn.c_str()) != 0) continue;  // the next pass
        ISO_FreeMem(&req);
        ISO_FreeMem(&ans);
        memset(&req, 0, sizeof req);
        memset(&ans, 0, sizeof ans);
        CreateMessage("0420", &req);
        Packager_SetHeader(&req, cfg_text(58, 5).c_str());
        char now[16] = {0};
        utlGetCurrentDateTimeBuffer(now);
        if (build_0420(&req, r, now) != Built::Ok) {
            REV_ClearRecord(fd, i);
            REV_Close_New(fd);
            ISO_FreeMem(&req);
            ISO_FreeMem(&ans);
            return;
        }
        const std::string trace = text(&req, 11);
        unsigned char buf[kBuffer];
        int len = ISO_Pack(&req, buf, kBuffer);
        // The trace number is used up before the 0420 leaves, so that no restart can reuse it.
        if (len <= 0 || IncSerialNo() < 0 || COMMS_Send(buf, static_cast<uint16_t>(len)) != 0) {
            broken = true;
            break;
        }
        int16_t got = cancellable == 0 ? COMMS_NO_CANCEL : 0;
        memset(buf, 0, sizeof buf);
        if (COMMS_Recv_New(buf, kBuffer, &got, 20, "0430") != 0 || got <= 0) {
            ++wrong;
            broken = true;
            break;
        }
        ans.headerLength = 5;
        ans.lengthPrefix = 0;
        int unpacked = ISO_Unpack(&ans, buf, got);
        if (!trnMng_AnswerConfirms(&ans, unpacked, "0430", trace.c_str())) {
            ++wrong;
            continue;
        }
        REV_ClearRecord(fd, i);
        REV_Close_New(fd);
        fd = REV_Open_New();
        if (fd < 0) {
            broken = true;
            break;
        }
    }
    if (fd >= 0) REV_Close_New(fd);
    // A list whose slots are all free goes too: a stop after the last clear leaves one behind.
    if (!broken) REV_RemoveEmptyFile();
    ISO_FreeMem(&req);
    ISO_FreeMem(&ans);
}

}  // extern "C"
