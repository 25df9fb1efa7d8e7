// The transaction engine (see mhost/trnmng.h).
#include "mhost/trnmng.h"

#include <string.h>

#include <string>

#include "core/state.h"
#include "host/hostcrypto.h"
#include "host/respcode.h"
#include "host/iso8583.h"
#include "hostfields.h"
#include "hosttext.h"
#include "mcore/calendar.h"
#include "mcore/conv.h"
#include "mcore/filemng.h"
#include "mdevice/vqsys.h"
#include "mhost/advice.h"
#include "mhost/comms.h"
#include "mhost/reversal.h"
#include "mdevice/vqsock.h"
#include "mstandin/network.h"
#include "mpinpad/notify.h"
#include "mdevice/vqprinter.h"
#include "purchase/sendverify.h"
#include "slotfile.h"

using namespace hostfields;

// Runs one request and answer exchange with the switch. Small predicates, driven by message type
// and processing code, decide whether pending reversals or a verify go first, whether a reversal
// is kept, which serial is used and whether the wait can be cancelled. trnMng_doTransaction then
// fills the common fields, packs, stores the reversal, advances the serial, sends, receives and
// matches the answer. The reversal is on file before the request leaves and is removed here only
// when the request could not be sent. trnMng_AnswerConfirms separately judges whether an answer
// settles a message. msg1 is a message shared beyond this engine.
IsoMessage msg1;

namespace {

constexpr int kBuffer = 1400;

// With type 0700, a code listed here skips the link check, draws on the configuration serial, uses
// the other header and cannot be cancelled while receiving. Adding a code changes all of these
// together; 100009 and 100014 are not in the list.
const char *const kManagement[] = {"100007", "100012", "100000", "100001", "100020", "100011", "100008", "100004",
                                   "100005", "100006", "100021", "100013", "100015", "100100", "100101"};

bool any_of(const std::string &code, std::initializer_list<const char *> list) {
    for (const char *c : list)
        if (code == c) return true;
    return false;
}

bool management_0700(const IsoMessage *m) { return mti_is(m, "0700") && trnMng_IsManagementCode(proc(m).c_str()); }

// A slot of the reversal list, used or not, holds the charge-wallet code "860000".
bool list_holds_860000() {
    int n = REV_GetFileRecordCount();
    // An empty list or one that cannot be opened counts as not holding the code.
    if (n <= 0) return false;
    int fd = REV_Open_New();
    if (fd < 0) return false;
    bool found = false;
    ReversalRecord r;
    // The loop ends through found instead of returning, so the list is closed on each path after
    // the open.
    for (int i = 0; i < n && !found; ++i)
        if (slotfile::read(fd, static_cast<uint32_t>(i), REV_RECORD_SIZE, r.raw))
            found = memcmp(r.raw + REV_OFF_PROC, "860000", 7) == 0;
    REV_Close_New(fd);
    return found;
}

// month must already be within 1 to 12, as it indexes the table. February has 29 days in 2024 and
// 28 in 2100.
int days_in(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void show_page(const MessagePage &p) {
    MSG_Generator(p.lines[0], p.lines[1], p.lines[2], p.title, 0, 2);
}

}  // namespace

extern "C" {

// Compares the first six characters, so a longer text with a listed beginning also matches.
int trnMng_IsManagementCode(const char *proc6) {
    if (!proc6) return 0;
    for (const char *c : kManagement)
        if (strncmp(proc6, c, 6) == 0 && strlen(proc6) >= 6) return 1;
    return 0;
}

int trnMng_ifCommsCheckIsNeeded(const IsoMessage *request) { return management_0700(request) ? 0 : 1; }

int trnMng_IfSendReverseBeforeTrn(const IsoMessage *request, const TrnMngOptions *options, unsigned char *cancellable) {
    if (cancellable) *cancellable = 1;
    // supersede is tested before forceReversal and wins when both are set.
    if (options && options->supersede == 1) return 0;
    if (options && options->forceReversal == 1) return 1;
    if (mti_is(request, "0700") || mti_is(request, "0220") || mti_is(request, "0420") || mti_is(request, "0100"))
        return 0;
    if (mti_is(request, "0200")) {
        std::string p = proc(request);
        if (any_of(p, {"310000", "310282", "330000", "130000", "400000", "320000", "370000", "860000"})) return 0;
        // For these codes the pending reversals are sent as not cancellable, and
        // trnMng_doTransaction then refuses to go on while an "860000" record is in the list.
        if (any_of(p, {"340000", "390000", "371000"})) {
            if (cancellable) *cancellable = 0;
            return 1;
        }
    }
    // The default is to send pending reversals first, which covers the purchase code "000000".
    return 1;
}

// out is set to 1 whatever the result; the caller in this engine does not use it.
int trnMng_IfSendVerfyBeforeTrn(const IsoMessage *request, unsigned char *out) {
    if (out) *out = 1;
    std::string p = proc(request);
    if (mti_is(request, "0200") && any_of(p, {"390000", "340000", "350000"})) return 1;
    return mti_is(request, "0100") && p == "380000" ? 1 : 0;
}

// Decides whether the request is stored for reversal before sending. forceReversal overrides the
// type and code rules, and a type not named here, such as 0220, does get one.
int trnMng_HasReversal(const IsoMessage *request, const TrnMngOptions *options) {
    if (options && options->forceReversal == 1) return 1;
    if (mti_is(request, "0100") || mti_is(request, "0700")) return 0;
    if (!mti_is(request, "0200")) return 1;
    std::string p = proc(request);
    if (any_of(p, {"330000", "310000", "130000"})) return 0;
    // For bills the configuration decides: only the value 2 keeps a reversal.
    if (p == "400000") return cfg()[709] == 2 ? 1 : 0;
    if (any_of(p, {"650000", "320000", "371000", "370000"})) return 0;
    return 1;
}

// Used both to choose the serial for field 11 and to choose the counter to advance afterwards; the
// two must agree, or a trace number would be used twice.
int trnMng_ifSetTrnSerial(const IsoMessage *request) { return management_0700(request) ? 0 : 1; }

int trnMng_IsCancalabelOnReceive(const IsoMessage *request) {
    if (management_0700(request)) return 0;
    if (mti_is(request, "0200") && any_of(proc(request), {"400000", "371000", "370000"})) return 0;
    if (mti_is(request, "0220") || mti_is(request, "0420")) return 0;
    return 1;
}

// Fields 11, 12, 13, 32 and 49 are filled only when absent, so a caller's values survive; 25 and
// 41 are overwritten. The code in field 3 must be set before the call.
void trnMng_SetGeneralFields(IsoMessage *request, const TrnMngOptions *options) {
    if (!request) return;
    const std::string p = proc(request);
    const bool short_header = (mti_is(request, "0100") && any_of(p, {"200000", "951282"})) ||
                              (mti_is(request, "0700") && (p == "100009" || trnMng_IsManagementCode(p.c_str())));
    std::string header = cfg_text(short_header ? 63 : 58, 5);
    Packager_SetHeader(request, header.c_str());
    if (!has(request, 11)) {
        // Six bytes are taken without looking for a NUL, so the serial text must hold at least
        // six.
        const char *serial = trnMng_ifSetTrnSerial(request) ? _TransSerial : _ConfigSerialNo;
        set(request, 11, std::string(serial ? serial : "000000", 6));
    }
    char now[16] = {0};
    utlGetCurrentDateTimeBuffer(now);
    // The buffer starts with MMDDhhmmss: "0517123045" gives "123045" here and "0517" for field 13.
    if (!has(request, 12)) set(request, 12, std::string(now + 4, 6));
    if (!has(request, 13)) set(request, 13, std::string(now, 4));
    set(request, 25, "14");
    if (!has(request, 32)) set(request, 32, cfg_text(626, 11));
    if (options && options->retrievalReference[0])
        set(request, 37, std::string(options->retrievalReference, strnlen(options->retrievalReference, 12)));
    set(request, 41, cfg_text(585, 8));
    if (!has(request, 49) && !any_of(p, {"200000", "951282", "100009", "110000", "290000", "100014"}) &&
        !trnMng_IsManagementCode(p.c_str())) {
        char cur[12];
        int_to_asc(cfg16(608), cur, 0);
        set(request, 49, cur);
    }
    // ISO 8583 keeps the MAC in the last field of the last bitmap used. A field from 65 to 127
    // means a second bitmap, hence 128 instead of 64. This must follow the other fields, whose
    // presence decides it.
    bool high = false;
    for (int n = 65; n <= 127 && !high; ++n) high = has(request, n);
    SetField(request, high ? 128 : 64, "2222222", 8);
}

void trnMng_DisplaySendMessage(const IsoMessage *, const TrnMngOptions *options) {
    if (options && options->ownSendNotice == 1) {
        show_page(options->sendNotice);
        return;
    }
    hosttext::notice("Sending", "ارسال اطلاعات", false);
}

void trnMng_DisplayReceiveMessage(const IsoMessage *request, const TrnMngOptions *options) {
    if (options && options->ownReceiveNotice == 1) {
        // The same page is already on screen from the sending step, so it is not drawn again.
        if (options->ownSendNotice == 1 &&
            memcmp(&options->sendNotice, &options->receiveNotice, sizeof(MessagePage)) == 0)
            return;
        show_page(options->receiveNotice);
        return;
    }
    if (mti_is(request, "0100") && proc(request) == "111000")
        hosttext::notice("Receiving Currency", "دريافت اطلاعات ارز", false);
    else
        hosttext::notice("Receiving", "دريافت اطلاعات", false);
}

int trnMng_updateDateTime(const IsoMessage *answer) {
    // Only a MAC-checked answer may set the clock, and only to a date and time that exist.
    if (!answer || !answer->macVerified || !has(answer, 46)) return 0;
    std::string t = text(answer, 46);
    // The digit check must precede the arithmetic below, which subtracts '0' without looking.
    if (t.size() < 12 || !digits(t.substr(0, 12))) return 0;
    auto v = [&](int i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    int yy = v(0), mo = v(2), dd = v(4), hh = v(6), mi = v(8), ss = v(10);
    // The month is tested first because days_in uses it as an index; the short-circuit keeps a
    // month of 0 or 13 out of the table.
    if (mo < 1 || mo > 12 || dd < 1 || dd > days_in(2000 + yy, mo) || hh > 23 || mi > 59 || ss > 59) return 0;
    unsigned char bcd[6];
    str2bcd(t.c_str(), bcd, 12, 2, 0);
    // The PIN pad is notified only after the terminal's own clock was set.
    if (VqSetTime(bcd) != 0) return 0;
    NotifyPinPad(6);
    return 1;
}

int trnMng_doTransaction(IsoMessage *request, IsoMessage *answer, TrnMngOptions *options) {
    unsigned char send_buf[kBuffer];
    unsigned char recv_buf[kBuffer];
    memset(send_buf, 0, sizeof send_buf);
    memset(recv_buf, 0, sizeof recv_buf);
    // Cleared at the start so that a failure kind from an earlier exchange is not taken for this
    // one.
    if (options) options->failureKind = 0;
    if (!request || !answer) return TRN_PACK;
    if (trnMng_ifCommsCheckIsNeeded(request) && COMSS_Check() != 0) return TRN_NO_LINK;
    if (cfg()[584] == 3 && cfg()[145] == 1 && fnCheckCableConnected() != 0 && VqModemCheck() != 0)
        return TRN_NO_LINK;
    unsigned char cancellable = 1;
    if (trnMng_IfSendReverseBeforeTrn(request, options, &cancellable)) {
        trnMng_SendReversals(cancellable);
        // A wallet record still listed after the attempt blocks the new request before anything of
        // it is packed or stored.
        if (cancellable == 0 && list_holds_860000()) return TRN_BLOCKED;
    }
    unsigned char unused;
    if (trnMng_IfSendVerfyBeforeTrn(request, &unused)) fn_SendVerify();
    // Runs after the reversals and the verify, so the time in field 12 is taken close to the
    // actual sending.
    trnMng_SetGeneralFields(request, options);
    trnMng_DisplaySendMessage(request, options);
    const std::string f33 = text(request, 33);
    int len = ISO_Pack(request, send_buf, kBuffer);
    if (len <= 0) return TRN_PACK;
    const bool reversal = trnMng_HasReversal(request, options) == 1;
    const std::string date = text(request, 13), time = text(request, 12), trace = text(request, 11);
    if (reversal) {
        // send_buf is already packed, so rewriting field 33 affects only the reversal stored
        // below. It becomes exactly six bytes: "1234" is followed by two NULs, and a longer value
        // is cut.
        char kept[6] = {0};
        memcpy(kept, f33.data(), f33.size() < 6 ? f33.size() : 6);
        SetField(request, 33, kept, 6);
        const int saved = options && options->supersede
                              ? trnMng_SaveReversalReplacing(request, options->supersededDate, options->supersededTime,
                                                             options->supersededTrace)
                              : trnMng_SaveReversal(request);
        // Without a stored reversal the request is not sent, since a lost answer could then not be
        // undone.
        if (!saved) return TRN_NO_REVERSAL;
    }
    // The serial used by this request must be on file before the request leaves: else a restart
    // would send the next request with the same trace number.
    int serial = trnMng_ifSetTrnSerial(request) ? IncSerialNo() : IncConfigSerialNo();
    if (serial < 0) {
        PrintLog_OnlyForRelease("IncSerialNo failed");
        // The request has not left, so the reversal is withdrawn; date, time and trace from the
        // packed request identify it.
        if (reversal) REV_Remove(date.c_str(), time.c_str(), trace.c_str());
        return TRN_NO_REVERSAL;
    }
    if (COMMS_Send(send_buf, static_cast<uint16_t>(len)) != 0) {
        if (reversal) REV_Remove(date.c_str(), time.c_str(), trace.c_str());
        return TRN_SEND;
    }
    trnMng_DisplayReceiveMessage(request, options);
    const char *expected = mti_is(request, "0100") ? "0110"
                           : mti_is(request, "0200") ? "0210"
                           : mti_is(request, "0700") ? "0710"
                                                     : "";
    // got works both ways: it carries the no-cancel mark into the receive call and the number of
    // bytes out of it.
    int16_t got = trnMng_IsCancalabelOnReceive(request) ? 0 : COMMS_NO_CANCEL;
    const int wait = options && options->receiveSeconds > 0 ? options->receiveSeconds : 50;
    int r = COMMS_Recv_New(recv_buf, kBuffer, &got, wait, expected);
    // The reversal stays on file here, because the switch may have processed the request although
    // no answer came.
    if (r != 0 || got <= 0) {
        if (options) {
            if (r == COMMS_TIMEOUT) options->failureKind = -1;
            if (r == COMMS_CANCELLED) options->failureKind = -2;
        }
        return TRN_NO_ANSWER;
    }
    // Both must be set before unpacking: the five bytes match the header length used for the
    // request, with no length prefix in front.
    answer->headerLength = 5;
    answer->lengthPrefix = 0;
    if (ISO_Unpack(answer, recv_buf, got) <= 0) return TRN_UNPACK;
    if (!*expected || memcmp(answer->mti, expected, 4) != 0) return TRN_MISMATCH;
    const std::string f11 = text(answer, 11);
    // A late answer to an earlier request carries another trace number and is refused here, before
    // it can set the clock.
    if (f11.size() < trace.size() || memcmp(f11.data(), trace.data(), trace.size()) != 0) return TRN_MISMATCH;
    trnMng_updateDateTime(answer);
    // TRN_OK means only that type and trace match. Field 39 and macVerified are left to the
    // caller, and a stored reversal is still on file.
    return TRN_OK;
}

}  // extern "C"

// Returns 1 only for a MAC-checked answer of the given type and trace whose response code counts
// as final.
extern "C" int trnMng_AnswerConfirms(const IsoMessage *answer, int unpacked, const char *mti, const char *trace) {
    if (!answer || unpacked <= 0 || !answer->macVerified || !mti || !trace || !mti_is(answer, mti)) return 0;
    const std::string f11 = text(answer, 11);
    const size_t n = strlen(trace);
    // An empty trace is refused because comparing zero bytes would match any answer.
    if (n == 0 || f11.size() < n || memcmp(f11.data(), trace, n) != 0) return 0;
    const std::string f39 = text(answer, 39);
    // Code "30" is turned down before the classification, whatever class it would get.
    if (f39.size() < 2 || f39.compare(0, 2, "30") == 0) return 0;
    char msg[40];
    int cls = Txn_TransResponse(f39.c_str(), msg);
    // Only classes 0 and 2 confirm; the text that Txn_TransResponse writes to msg is not used.
    return cls == 0 || cls == 2 ? 1 : 0;
}
