// Response-code classes and messages.
#include "host/respcode.h"

#include <string.h>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/calendar.h"
#include "mcore/textops.h"
#include "mdevice/vqtime.h"
#include "mhost/comms.h"

// Class 0 only for 00; class 1 for 09, 19-22, 68, 80, 84, 85, 89-91, 93, 96; class 2 otherwise.
extern "C" const unsigned char RSPMap[97] = {
    0, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1,  // 00-19
    1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 20-39
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 40-59
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 60-79
    1, 2, 2, 2, 1, 1, 2, 2, 2, 1, 1, 1, 2, 1, 2, 2, 1,  // 80-96
};

namespace {

// One row of a response table: a response number with its English and Persian text.
struct RspText {
    unsigned char code;
    const char *en;
    const char *fa;
};

#include "respcode_texts.inc"

constexpr const char *kDefaultEn = "Error in Txn";
constexpr const char *kDefaultFa = " \xCE\xD8\xC7 \xCF\xD1 \xCA\xD1\xC7\x98\xE4\xD4";  // " خطا در تراکنش"

// Looks the number up in one table for the text, but takes the class from RSPMap, so the class is
// the same whichever table is used.
template <size_t N>
int respond(const char *code, char *msg, const RspText (&table)[N]) {
    unsigned char n = Txn_ResponseNumber(code);
    // These stay in place for a number the table does not list; otherwise the first matching row
    // wins.
    const char *en = kDefaultEn, *fa = kDefaultFa;
    for (const RspText &t : table)
        if (t.code == n) {
            en = t.en;
            fa = t.fa;
            break;
        }
    if (msg) {
        const char *text = _TerminalLanguage == 0 ? fa : en;
        // At most 35 bytes are copied plus the terminator, so msg needs room for 36. A null msg
        // asks for the class alone.
        size_t len = strnlen(text, 35);
        memcpy(msg, text, len);
        msg[len] = '\0';
    }
    // Two characters can give numbers past the end of RSPMap, such as 98; those get class 2.
    return n < 97 ? RSPMap[n] : 2;
}

}  // namespace

extern "C" {

// Uses the low four bits of each character: "68" is 0x36 0x38, giving 6 * 10 + 8 = 68. The largest
// result, 165, still fits an unsigned char.
unsigned char Txn_ResponseNumber(const char *code) {
    if (!code) return 0;
    return static_cast<unsigned char>((code[0] & 0x0F) * 10 + (code[1] & 0x0F));
}

int Txn_TransResponse(const char *code, char *msg) { return respond(code, msg, kTransTexts); }
int Txn_QuilletTransResponse(const char *code, char *msg) { return respond(code, msg, kQuilletTexts); }
int Txn_WalletTransResponse(const char *code, char *msg) { return respond(code, msg, kWalletTexts); }

// Has its own result numbers, unrelated to the RSPMap classes: 84 gives 5 here but is class 1
// there.
int Txn_TLVResponse(const char *code) {
    switch (Txn_ResponseNumber(code)) {
        case 0: return 0;
        case 68: return 1;
        case 84: return 5;
        case 34: return 100;
        case 55: return 101;
        default: return 150;
    }
}

}  // extern "C"
