// Results to the cash register (see purchase/pcresult.h).
#include "purchase/pcresult.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/termconfig.h"
#include "ecr/ssp1126.h"
#include "ecr/tlv.h"
#include "mcore/textops.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mhost/trnmng.h"
#include "mstandin/ecr.h"
#include "mui/events.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "mui/uitrace.h"

// Reports the end of a purchase to the cash register over the link and message format that the
// terminal configuration selects. A success or a failure shows the "Send To PC" notice, cuts the
// record's fields to their widths and picks the sender by protocol; protocol 2 has one for serial
// and one for LAN. Protocol 1 and the Radin scale get a TLV answer built in the shared Rs232_Buff.
// After a successful TLV answer the global version text, which fnPtPBuy reads from the request,
// decides whether an acknowledgement is awaited.
char version[20];

namespace {

const TerminalConfig &cfg() { return *_TermConfig; }
int protocol() { return cfg().PcPosProtocol; }
bool lan() { return cfg().PcPosMedium == 1; }
// The model is stored low byte first, so the bytes 7, 0 read as 7.
int scale() { return cfg().scaleModel[0] | cfg().scaleModel[1] << 8; }
// Protocol 1 and the Radin scale take the TLV answer on the serial pipe.
bool tlv_register() { return protocol() == 1 || scale() == 7; }

// Stops at the first zero or at the field's width, since a field filled to its width need not end
// in a zero.
std::string text(const char *p, size_t width) { return std::string(p, strnlen(p, width)); }

const buytext::Text kSendToPc{"Send To PC", " ارسال به صندوق"};

// Sends the TLV answer with the code from a cleared buffer: the sender's result.
int send_tlv(const TransactionRecord *record, int code) {
    memset(Rs232_Buff, 0, sizeof Rs232_Buff);
    const int len = BuildRspTlv(record, code, Rs232_Buff);
    return VqPortSends(Rs232_Buff, static_cast<uint16_t>(len));
}

// The amount of an SSP1126 result: "0" lets the result take the switch answer's field 4; an
// answer without one (a bill under switch profile 1 is sent and answered without it) takes the
// record's amount, so that the register is told what was paid rather than nothing.
std::string ssp_amount(const TransactionRecord *rec) {
    if (!rec || HasField(&msg1, 4)) return "0";
    // For example, "000000150000" becomes "150000"; a character that is not a digit turns the
    // whole amount into "0".
    const std::string amount = textops::without_leading_zeros(text(rec->f.amount, sizeof rec->f.amount));
    for (char c : amount)
        if (c < '0' || c > '9') return "0";
    return amount.empty() ? "0" : amount;
}

}  // namespace

void Byte2Srt(const unsigned char *bytes, char *out, int count) { Byte2Str(bytes, out, count); }

// Sends the failure code and then, if the caller passed its screen, holds that screen until a key
// or the end of the timer. A null record gives empty fields and a null code an empty one. The
// plain serial protocol 2 sender does not set the result, which stays 255 there unless a TLV
// answer follows.
int fnSendFailorResultToPC(const char *code, const char *extra, void *record, MessagePage *screen) {
    const TransactionRecord *rec = static_cast<const TransactionRecord *>(record);
    const std::string resp = code ? text(code, 2) : "";
    int result = 255;

    static MessagePage page;
    memset(&page, 0, sizeof page);
    const std::string send = kSendToPc.str();
    if (screen) {
        memcpy(page.title, screen->title, sizeof page.title);
        page.title[sizeof page.title - 1] = 0;
        snprintf(page.lines[0], sizeof page.lines[0], "%s", send.c_str());
        for (int i = 0; i < 4; ++i) memcpy(page.lines[i + 1], screen->lines[i], sizeof page.lines[i + 1]);
    } else {
        snprintf(page.title, sizeof page.title, "%s", buytext::kError.str().c_str());
        snprintf(page.lines[0], sizeof page.lines[0], "%s", send.c_str());
    }
    MSG_DisplayMessage(&page, 2, 0);
    // Started before the sending, so the time the exchange takes counts against the wait further
    // down.
    if (screen) VqTimerSet(20, 30);

    const std::string stan = rec ? text(rec->f.stan, sizeof rec->f.stan) : "";
    const std::string approval = rec ? text(rec->f.approval, sizeof rec->f.approval) : "";
    const std::string rrn = rec ? text(rec->f.rrn, sizeof rec->f.rrn) : "";
    const std::string batch = text(cfg().batchNumber, sizeof cfg().batchNumber);
    const int p = protocol();
    if (p == 2 && !lan()) {
        VqDelayMs(100);
        fn_Send_Auth_Response(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str(), rrn.c_str());
        VqDelayMs(100);
    } else if (p == 3) {
        result = fn_Send_Auth_Response_Gralvenor(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str());
    } else if (p == 2) {
        result = VqLAN_Send_Auth_Response(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str(), rrn.c_str());
    } else if (p == 4 || p == 5) {
        result = SSP1126_ResultReceivedWithRespCode(1, msg1.headerLength != 0 ? &msg1 : nullptr, resp.c_str(), extra,
                                                    "0", nullptr, 0);
    }
    if (tlv_register()) {
        // Turns the two ASCII digits into a number: "51" gives 10 * 5 + 1 = 51. The codes 12 and
        // 98 both go out as 4, and a code that is not two characters long goes out as 0.
        int n = resp.size() == 2 ? 10 * (resp[0] & 0x0F) + (resp[1] & 0x0F) : 0;
        if (n == 12 || n == 98) n = 4;
        result = send_tlv(rec, n);
    }
    // Protocol 4 has no idle handler on this event during the key wait; it is registered again
    // below for the medium in use.
    if (p == 4) UnRegisterEvent(EVT_SSP1126);
    if (screen) {
        while (VqTimerCheck(20)) {
            if (Vqkbhit() == 0) {
                // Reads the key out so that it does not stay waiting for the next screen.
                Vqgetkey();
                break;
            }
            VqDelayMs(20);
        }
    }
    IsInIdle = 1;
    if (p == 4)
        RegisterEvent(EVT_SSP1126, lan() ? FN_App_Idle_SSP1126NetworkShock : FN_App_Idle_SSP1126PortShock, 0);
    return result;
}

// The first matching protocol returns its sender's result, so the TLV answer is reached only
// outside protocols 2 to 5. That path returns 255 whatever the acknowledgement was.
int fnSendSuccessResultToPC(const TransactionRecord *record) {
    const buytext::Text title{"Message", "پيغام"};
    buytext::box(nullptr, &kSendToPc, nullptr, title, 2);
    const int p = protocol();
    const TransactionRecord *rec = record;
    const std::string resp = rec ? text(rec->f.respCode, sizeof rec->f.respCode) : "";
    const std::string stan = rec ? text(rec->f.stan, sizeof rec->f.stan) : "";
    const std::string approval = rec ? text(rec->f.approval, sizeof rec->f.approval) : "";
    const std::string rrn = rec ? text(rec->f.rrn, sizeof rec->f.rrn) : "";
    const std::string batch = text(cfg().batchNumber, sizeof cfg().batchNumber);
    if (p == 2 && !lan())
        return fn_Send_Auth_Response(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str(), rrn.c_str());
    if (p == 3) return fn_Send_Auth_Response_Gralvenor(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str());
    if (p == 2) return VqLAN_Send_Auth_Response(resp.c_str(), stan.c_str(), batch.c_str(), approval.c_str(), rrn.c_str());
    if (p == 4 || p == 5) return SSP1126_ResultReceivedWithRespCode(1, &msg1, "00", nullptr, ssp_amount(rec).c_str(), rec, 1);
    if (tlv_register() && rec) {
        send_tlv(rec, 0);
        SendToPc();
    }
    return 255;
}

int SendToPc(void) {
    // Registers up to version 2.4, and those that sent none, expect no acknowledgement.
    const char major = version[0];
    // "2.4" stops here and "2.5" or "3.0" goes on; an empty version has a zero first byte, which
    // is below '2'.
    if (major < '2' || (major == '2' && (version[1] == 0 || version[2] <= '4'))) return 0;
    VqDelayMs(200);
    unsigned char b = 0;
    if (VqPortRecv(DEFAULT_COM_PORT, &b, 5000) != 0 || (b != 0x06 && b != 0x16)) return 255;
    Send_EOT();
    return 0;
}

int fnPtpBuy_CancelOp(int code) {
    if (tlv_register()) {
        send_tlv(nullptr, code);
        VqDelayMs(100);
    }
    // fnPtPBuy sets this back to 0 once the next purchase has passed its first checks.
    is_block_RS232 = 1;
    UiTrace("fnPtpBuy_CancelOp", code, 0, "");
    FN_Show_App_Idle();
    return 0;
}
