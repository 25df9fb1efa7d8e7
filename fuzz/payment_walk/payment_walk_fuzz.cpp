// The payment-service walk over random host tables, cashier answers and host texts.
// Input: 8 set-up bytes, then the parameter rows and list items as stored (132 and 48 bytes), then
// the answers, then the rest as the host text of the confirmations.
//   0: service type; 1: parameter-count text (0-99); 2: register order kind (bits 0-2), retail
//   protocol (bit 3), Persian (bit 4), pad on and active (bit 5), '6' shortcut (bit 6); 3: model
//   code; 4: parameter rows (0-16); 5: list items (0-20); 6: answers' length; 7: track 2 (bit 0).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "../common/fuzz_clock.h"
#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mcore/trntype.h"
#include "mdevice/vqsys.h"
#include "mpinpad/link.h"
#include "mstandin/hubscript.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "payment/screens.h"
#include "payment/walk.h"

namespace {

// Plays a payment-service walk with the functions in g_PaymentScreens answering from the input's
// bytes instead of a person. g_in and g_left form the one cursor that those functions and the main
// loop consume. Screens that reply through a callback only park it in g_text or g_choice, and the
// loop delivers the reply later. The global tables must be filled before fnPayment starts the
// walk; the values are read out after the loop, and the confirmations run last on the leftover
// bytes. No result is compared, so a failure shows as a crash or a sanitizer report.
const uint8_t *g_in;
size_t g_left;
FrmTextCallback g_text;
void *g_choice;
bool g_multi;

// Once the answers are used up the fallback is returned without moving the cursor, so a screen can
// still be answered after the input ends.
int next_byte(int fallback) {
    if (!g_left) return fallback;
    --g_left;
    return *g_in++;
}
// The first byte modulo 24 is the length, cut to the bytes left and to cap - 1: a byte of 30 asks
// for 6 characters. std::min takes g_left by reference, so it sees the count after the length byte
// was consumed. cap must be at least 1, or cap - 1 wraps around.
void next_text(char *out, size_t cap) {
    size_t n = std::min<size_t>(static_cast<size_t>(next_byte(0)) % 24, g_left);
    n = std::min(n, cap - 1);
    memcpy(out, g_in, n);
    out[n] = 0;
    g_in += n;
    g_left -= n;
}
// b must not be negative, as it indexes the table. The fallbacks 2 and 3 used below select -2 and
// -6, so exhausted answers give a negative result.
int result_of(int b) {
    static const int results[] = {0, -1, -2, -6, 13, 27, -3334, 1};
    return results[b % 8];
}

void install() {
    g_PaymentScreens.getTxtNew = [](const char *, const char *, const char *, const char *, int, int maxLen, int, int,
                                    int, char *text, uint8_t *) {
        int r = result_of(next_byte(2));
        char t[32];
        // A maxLen of 5 gives a cap of 6, so at most five characters and the NUL reach the
        // caller's buffer; a negative maxLen gives an empty text.
        next_text(t, std::min<size_t>(sizeof t, static_cast<size_t>(std::max(maxLen, 0)) + 1));
        strcpy(text, t);
        return r;
    };
    g_PaymentScreens.getTxt = [](const char *, const char *, const char *, FrmTextCallback cb, int, int, int,
                                 const char *) -> char * {
        g_text = cb;
        return nullptr;
    };
    g_PaymentScreens.getType = [](const char *, const char *, void *cb, OptionItem *, int type) {
        g_choice = cb;
        // Records the callback's signature, because g_choice loses its type: every type but 5 is
        // answered with a text, type 5 with a number.
        g_multi = type != 5;
        return 0;
    };
    g_PaymentScreens.getMenu = [](const char *, const char *, const char *, FrmTypeCallback cb, OptionItem *, int) {
        g_choice = reinterpret_cast<void *>(cb);
        g_multi = false;
        return 0;
    };
    g_PaymentScreens.box = [](const char *, const char *, const char *, const char *, MsgCallback, int) -> int16_t {
        return 0;
    };
    g_PaymentScreens.box4 = [](const char *, const char *, const char *, const char *, const char *, const char *,
                               const char *, const char *, MsgCallback, int) { return 0; };
    g_PaymentScreens.page = [](MessagePage *, int, int) { return result_of(next_byte(3)); };
    g_PaymentScreens.multiLine = [](MessagePage *, int, int, int, int) { return result_of(next_byte(3)); };
    g_PaymentScreens.idle = [](void *) { return 0; };
    g_PaymentScreens.drawMenu = [](int) { return 0; };
    g_PaymentScreens.pinPadAmount = [](const char *, int, int, int, FrmTextCallback cb, const char *) {
        g_text = cb;
        return 1;
    };
    g_PaymentScreens.waitKey = [](int) { return next_byte(27); };
    g_PaymentScreens.checkPrinter = [](uint8_t) { return 0; };
    g_PaymentScreens.hostLink = []() { return 0; };
    g_PaymentScreens.waitSwipe = [](int) { return 0; };
    g_PaymentScreens.exchange = [] { return standin_payment::record_message("fnPayment_GenerateISOMsg"); };
    g_PaymentScreens.inquiry = [] { return standin_hub::scripted_call("fnPayment_InitForm", 0); };
    g_PaymentScreens.campaigns = [](int t) { return standin_hub::scripted_call("fnGetCampaign", 0, std::to_string(t)); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    // The walk's time-outs (the register's result screen waits 3 s for a key) pass at once.
    fuzz_fast_clock("payment-walk");
    // The scripted screens read only the globals above: installed once for the process.
    static const bool installed = (install(), true);
    (void)installed;
    const uint8_t *s = data;
    data += 8;
    size -= 8;
    // Settings from the previous input must not carry over, or a failing input would not reproduce
    // alone.
    memset(_TermConfig, 0, sizeof *_TermConfig);
    wr_le16(_TermConfig->currency, 364);
    _TermConfig->PcPosProtocol = (s[2] & 8) ? 3 : 0;
    // Bit 5 drives this field and pedIsActive together, so the pair is either 1 and 1 or 2 and 0.
    _TermConfig->externalPinPad = (s[2] & 32) ? 1 : 2;
    pedIsActive = (s[2] & 32) ? 1 : 0;
    _TerminalLanguage = (s[2] & 16) ? 0 : 1;
    vq_TransactionType = TransactionType{};
    vq_TransactionType.origin = static_cast<uint8_t>(s[2] & 7);
    static TerminalFacility facility;
    facility.modelCode = s[3] % 6;
    _terminal_Facility = &facility;
    memset(Track2, 0, sizeof Track2);
    if (s[7] & 1) strcpy(Track2, "6037991234567890=2912101123456789");

    PaySrvcGroupCount = 1;
    PaymentServiceCount = 1;
    memset(&_PaymentService[0], 0, sizeof _PaymentService[0]);
    wr_les32(_PaymentService[0].serviceId, 1234);
    _PaymentService[0].serviceType = s[0];
    char count[3];
    // The announced count is independent of the rows loaded below: 107 gives "07" even if no row
    // follows. Only the two digits are copied, without the NUL.
    snprintf(count, sizeof count, "%02d", s[1] % 100);
    memcpy(_PaymentService[0].paramCount, count, 2);
    PaymentParamCount = 0;
    // Only complete rows are taken: with three wanted and 300 bytes left, two rows of 132 load and
    // 36 bytes remain for the items. The count follows each copy, so it never covers a row that
    // was not loaded.
    for (int i = 0; i < s[4] % 17 && size >= sizeof(PaymentParameterRecord); ++i) {
        memcpy(&_PaymentParam[i], data, sizeof(PaymentParameterRecord));
        // An even first tag byte gives the row this service's ID; an odd one keeps the ID from the
        // input, so rows of other services can be mixed in.
        if (!(_PaymentParam[i].hdr.tag[0] & 1)) wr_les32(_PaymentParam[i].serviceId, 1234);
        data += sizeof(PaymentParameterRecord);
        size -= sizeof(PaymentParameterRecord);
        PaymentParamCount = i + 1;
    }
    PaymentParamListCount = 0;
    for (int i = 0; i < s[5] % 21 && size >= sizeof(ParameterListItem); ++i) {
        memcpy(&_PaymentParamList[i], data, sizeof(ParameterListItem));
        data += sizeof(ParameterListItem);
        size -= sizeof(ParameterListItem);
        PaymentParamListCount = i + 1;
    }
    // At most 255 bytes, as the length is a single byte; what lies beyond becomes the host text.
    const size_t answers = std::min<size_t>(size, s[6]);
    g_in = data;
    g_left = answers;
    g_text = nullptr;
    g_choice = nullptr;

    fnPayment(0);
    SelectedParam = (s[2] & 64) ? '6' : 0;
    // Ends when the answers run out, when no screen is waiting, or after 64 rounds, which bounds a
    // walk that keeps reopening screens.
    for (int round = 0; round < 64 && g_left && (g_text || g_choice); ++round) {
        char text[32];
        if (g_text) {
            FrmTextCallback cb = g_text;
            // Cleared before the call, because the callback may open the next screen and park a
            // new callback here.
            g_text = nullptr;
            next_text(text, sizeof text);
            cb(text);
        } else {
            void *cb = g_choice;
            g_choice = nullptr;
            if (g_multi) {
                next_text(text, sizeof text);
                reinterpret_cast<FrmTextCallback>(cb)(text);
            } else {
                // The cast makes bytes above 127 negative, 200 becoming -56, so negative choices
                // are tried as well.
                reinterpret_cast<FrmTypeCallback>(cb)(static_cast<int8_t>(next_byte(0)));
            }
        }
    }
    char value[1200] = {0};
    fnPayment_GetValue(value);
    memset(value, 0, sizeof value);
    fnPayment_GetValue_Dynamic(value);
    memset(value, 0, sizeof value);
    fnPayment_FuturesPay_GetValue(value);

    // The rest is a host text (field 55 of an inquiry answer).
    data += answers;
    size -= answers;
    std::string host(reinterpret_cast<const char *>(data), size);
    // Screens opened by the confirmations take their answers from the same bytes as the host text,
    // which was copied first.
    g_in = data;
    g_left = size;
    fnPayment_ConfirmPaymentInfo(host.c_str(), static_cast<int>(host.size()));
    fnPayment_ConfirmPaymentInfo_Dynamic(host.c_str(), static_cast<int>(host.size()), static_cast<int>(size % 3));
    fnPayment_ConfirmAmountInfo(host.c_str(), static_cast<int>(host.size()));
    char texts[4][17] = {"15000", "9000", "6000", ""};
    // The count runs from 1 to 4: 7 remaining bytes give 4, which includes the empty last text.
    fnSSP1126GetAmountsParameter(texts, nullptr, 1 + static_cast<int>(size % 4));
    _terminal_Facility = nullptr;
    // The exchange stand-in's message list goes within the input that filled it: memory an input
    // keeps makes libFuzzer look for a leak (a whole-heap scan) after it.
    standin_payment::reset();
    return 0;
}
