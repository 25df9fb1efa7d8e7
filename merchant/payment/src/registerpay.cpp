// The payment-service walk's amount requests to the cash register that started it, and the
// protocol-2 register's answer with the total and its split.
#include "payment/registerpay.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/termconfig.h"
#include "ecr/protocol2.h"
#include "ecr/ssp1126.h"
#include "ecr/ssp1126payservice.h"
#include "ecr/ssp1126purchase.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqport.h"
#include "mdevice/vqsys.h"
#include "mui/events.h"
#include "payment/screens.h"
#include "payment/walk.h"
#include "syscore/plat.h"
#include "paytext.h"

using namespace pay;

namespace {

// Parameter 54's fixed total and split: the register's shortcut pays one share of the whole.
constexpr const char *kShortcutTotal = "2000";
constexpr const char *kShortcutSplit = "2000,|0,";
// The longest total the walk takes.
constexpr size_t kTotalDigits = 12;
// The serial line's and the LAN's waits for the register's answer, and the parameter frame's
// (ticks of 100 ms).
constexpr uint16_t kAnswerTicksSerial = 1800, kAnswerTicksLan = 2160;
constexpr uint16_t kParamFrameTicks = 50;
constexpr int kEsc = 27;

int protocol() { return _TermConfig ? _TermConfig->PcPosProtocol : 0; }
bool lan() { return _TermConfig && _TermConfig->PcPosMedium == 1; }

const char *kMessage() { return tx("پيغام", "Message"); }
void waiting_box() {
    g_PaymentScreens.box(tx("در انتظار دريافت مبلغ", "Waiting For Amount"), nullptr, nullptr, kMessage(), nullptr, 2);
}

bool esc_waiting() { return VqNoChqkbhit() == 0 && VqNoChqGetkey() == kEsc; }

// The parameter frame of the walk's text at frame (200 bytes): its length, or -1 when the text
// does not fit. The LAN's frame has a second check byte behind the LRC.
int param_frame(unsigned char *frame, bool onLan) {
    const size_t n = strnlen(SSP1126PaymentServiceAmounts, sizeof SSP1126PaymentServiceAmounts);
    if (n > P2_PARAM_TEXT_MAX) return -1;
    memset(frame, 0, 200);
    const int L = static_cast<int>(n);
    int len = P2_BuildListFrame(P2_PAYMENT_PARAMS, SSP1126PaymentServiceAmounts, L, frame);
    if (!onLan) return len;
    // The second check byte is taken while it is still zero: over LEN to the LRC, which is 0.
    frame[8 + L] = Get_LRC(frame + 1, 8 + L);
    return len + 1;
}

// The register's answer frame of n bytes in Buffer91: 0 taken (the total in Total_Amount, the
// split in PrintAdditionalData), -1 refused.
int take_answer(int n) {
    memset(Auth_Response, 0, sizeof Auth_Response);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(PrintAdditionalData, 0, 1000);
    static P2Request r;
    const P2Layout layout{0, 0};
    if (n <= 43 || n > P2_RECEIVE_MAX || Buffer91[0] != P2_STX || Buffer91[3] != P2_REQUEST ||
        P2_ParseRequest(Buffer91, n, &layout, &r) != 0 || r.type != P2_REQUEST)
        return -1;
    P2_KeepRequest(r);
    if (!r.amountText[0]) return -1;
    memset(BcdAmountTemp, 0, sizeof BcdAmountTemp);
    memcpy(BcdAmountTemp, r.amount, 8);
    memcpy(Total_Amount, r.amountText, strnlen(r.amountText, sizeof Total_Amount - 1));
    return 0;
}

bool all_digits(const std::string &s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

int hand_over() {
    const int r = P2_ParsePaymentParameters(Total_Amount, PrintAdditionalData);
    return r == 0 ? 0 : 255;
}

}  // namespace

int P2_ParsePaymentParameters(const char *total, const char *split) {
    std::string t = total ? total : "", s = split ? split : "";
    if (SelectedParam == PAY_SELECT_ALL_SHORTCUT) {
        t = kShortcutTotal;
        s = kShortcutSplit;
    }
    memset(amount, 0, sizeof amount);
    if (t.size() > kTotalDigits || !all_digits(t)) return 255;
    put(amount[0], t.c_str());
    char digits[201] = {};
    const int count = SSP1126_SplitPaymentShares(s.c_str(), amount, digits);
    if (count < 0) return 255;
    // The split against the total as numbers: a total "001500" is 1500.
    unsigned long long sum = 0;
    for (int i = 1; i <= count; ++i) sum += strtoull(amount[i], nullptr, 10);
    if (sum != strtoull(amount[0], nullptr, 10)) return 255;
    return fnSSP1126GetAmountsParameter(amount, digits, count + 1);
}

int P2PaymentServiceCOM_SendParamToPC(void) {
    unsigned char frame[200];
    const int n = param_frame(frame, false);
    if (n < 0) return 255;
    VqTimerSet(1, kParamFrameTicks);
    waiting_box();
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (VqPortSends(frame, static_cast<uint16_t>(n)) != 0) continue;
        const int a = Get_ACK_NAK_Msg(500);
        if (a == P2_ACK) return 0;
        if (a == P2_NAK) continue;
        return a == 7 ? 7 : 255;
    }
    return 255;
}

int P2PaymentServiceLAN_SendParamToPC(void) {
    unsigned char frame[200];
    const int n = param_frame(frame, true);
    if (n < 0) return 255;
    VqTimerSet(1, kParamFrameTicks);
    waiting_box();
    int a = 255;
    for (;;) {
        if (esc_waiting()) {
            VqLAN_Send_EOT();
            return 255;
        }
        const bool sent = VqLANTcpSend(frame, static_cast<uint16_t>(n), 10) == 0;
        if (VqTimerCheck(1) == 0) break;
        if (!sent) continue;
        a = VqLAN_Get_ACK_NAK_Msg();
        if (a == P2_ACK) return 0;
        if (a != P2_NAK) break;
        a = 255;
    }
    if (a == 7) return 7;
    g_PaymentScreens.box(tx("پاسخ مناسب دريافت نشد", "No Proper Answer"), nullptr, nullptr, kMessage(), nullptr, 4);
    return 255;
}

int PaymentCOM_Get_Auth_Message(void) {
    memset(Auth_Response, 0, sizeof Auth_Response);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(PrintAdditionalData, 0, 1000);
    VqTimerSet(1, kAnswerTicksSerial);
    int n = 0;
    for (;;) {
        if (esc_waiting()) {
            Send_EOT();
            return 255;
        }
        if (VqPortRecvsAll(DEFAULT_COM_PORT, Buffer91, P2_RECEIVE_MAX, &n) == 0 && n > 0) break;
        if (VqTimerCheck(1) == 0) return 255;
    }
    if (take_answer(n) != 0) {
        Send_NAK();
        return 255;
    }
    Send_ACK();
    return hand_over();
}

int PaymentLAN_Get_Auth_Message(void) {
    memset(Auth_Response, 0, sizeof Auth_Response);
    memset(Total_Amount, 0, sizeof Total_Amount);
    memset(PrintAdditionalData, 0, 1000);
    VqTimerSet(1, kAnswerTicksLan);
    uint16_t n = 0;
    for (;;) {
        if (esc_waiting()) {
            VqLAN_Send_EOT();
            return 255;
        }
        if (iLANSocket < 0) return 255;
        // The receive ends on its own 50 s (timer slot 0), on a key or on a broken link; only
        // its time-out repeats, while the answer's wait runs.
        Cancelable = 1;
        if (VqLANTcpReceive(Buffer91, 500, 0, &n) == 0 && n > 0) break;
        if (VqTimerCheck(0) != 0 || VqTimerCheck(1) == 0) return 255;
    }
    if (take_answer(n) != 0) {
        VqLAN_Send_NAK();
        return 255;
    }
    VqLAN_Send_ACK();
    return hand_over();
}

int fnPayment_SendToPcPOS(void) {
    const int p = protocol();
    int result = 0;
    if ((p == 4 && SSP1126Operation.load() == 255) || p == 5) {
        RegisterEvent(EVT_KEY, SSP1126_KeyPress, 0);
        SSP1126PaymentService_SendParamsToPC(0);
    } else if (p == 2) {
        const bool onLan = lan();
        auto eot = [onLan] { onLan ? VqLAN_Send_EOT() : Send_EOT(); };
        result = 255;
        if (strnlen(SSP1126PaymentServiceAmounts, sizeof SSP1126PaymentServiceAmounts) > P2_PARAM_TEXT_MAX) {
            // Never a cut frame: the register is told the exchange is over.
            g_PaymentScreens.box(tx("فرمت نامعتبر", "Invalid Format"), nullptr, nullptr, kMessage(), nullptr, 2);
            eot();
        } else if ((onLan ? P2PaymentServiceLAN_SendParamToPC() : P2PaymentServiceCOM_SendParamToPC()) == 7) {
            if ((onLan ? PaymentLAN_Get_Auth_Message() : PaymentCOM_Get_Auth_Message()) == 255) eot();
        }
    }
    plat_calllog("fnPayment_SendToPcPOS", result, "protocol %d", p);
    return result;
}
