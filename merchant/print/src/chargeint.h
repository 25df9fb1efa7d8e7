// What the charge receipts and the charge-wallet receipts share: their texts, the charge tables
// look-ups, the serial and PIN pieces of a charge text, and small text helpers.
#pragma once

#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/amount.h"
#include "mcore/datetext.h"
#include "prnint.h"
#include "prnlabels.h"

namespace prn::chg {

using prn::Label;


/* "خريد شارژ" */
inline constexpr Label kPrepaid{"\xce\xd1\xed\xcf\x20\xd4\xc7\xd1\x8e", "Prepaid Recharge"};
/* "عمليات موفق" */
inline constexpr Label kSuccess{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde", "Successful Operation"};
/* "عمليات موفق - چاپ مجدد" */
inline constexpr Label kSuccessAgain{"\xda\xe3\xe1\xed\xc7\xca\x20\xe3\xe6\xdd\xde\x20-\x20\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf",
                              "Successful Operation-Reprint"};
/* "سريال شارژ:" */
inline constexpr Label kSerial{"\xd3\xd1\xed\xc7\xe1\x20\xd4\xc7\xd1\x8e:", "Charge Serial:"};
/* "رمز شارژ:" */
inline constexpr Label kPin{"\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e:", "Prepaid PIN:"};
/* "شارژ مستقيم" */
inline constexpr Label kTopup{"\xd4\xc7\xd1\x8e\x20\xe3\xd3\xca\xde\xed\xe3", "Topup Charge"};
/* "شگفت انگيز" */
inline constexpr Label kAmazing{"\xd4\x90\xdd\xca\x20\xc7\xe4\x90\xed\xd2", "Amazing"};
/* "عادي" */
inline constexpr Label kNormal{"\xda\xc7\xcf\xed", "Normal"};
/* "شماره همراه:" */
inline constexpr Label kCellphone{"\xd4\xe3\xc7\xd1\xe5\x20\xe5\xe3\xd1\xc7\xe5:", "Cellphone No:"};

/* "شارژ گروهي" */
inline constexpr Label kMultiple{"\xd4\xc7\xd1\x8e\x20\x90\xd1\xe6\xe5\xed", "Multiple Charge"};
/* "اعتبار پذيرنده" */
inline constexpr Label kMerchantCredit{"\xc7\xda\xca\xc8\xc7\xd1\x20\x81\xd0\xed\xd1\xe4\xcf\xe5", "Merchant Credit"};
/* "شارژ کارت" */
inline constexpr Label kPinCharge{"\xd4\xc7\xd1\x8e\x20\x98\xc7\xd1\xca", "Pin Charge"};
/* "فروش شارژ آفلاين" */
inline constexpr Label kOfflineCharge{"\xdd\xd1\xe6\xd4\x20\xd4\xc7\xd1\x8e\x20\xc2\xdd\xe1\xc7\xed\xe4", "Pin Charge"};
/* "تاريخ چاپ:" */
inline constexpr Label kPrintDate{"\xca\xc7\xd1\xed\xce\x20\x8d\xc7\x81:", "Print Date:"};
/* "نوع شارژ:" */
inline constexpr Label kChargeType{"\xe4\xe6\xda\x20\xd4\xc7\xd1\x8e:", "Charge Type:"};
/* "شماره پشتيباني:" */
inline constexpr Label kEmergency{"\xd4\xe3\xc7\xd1\xe5\x20\x81\xd4\xca\xed\xc8\xc7\xe4\xed:", "Emergency number:"};
/* "چاپ مجدد/شارژ - فروش مجدد ممنوع" */
inline constexpr Label kPinReprint{"\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf/\xd4\xc7\xd1\x8e\x20-\x20\xdd\xd1\xe6\xd4\x20\xe3\xcc\xcf"
                            "\xcf\x20\xe3\xe3\xe4\xe6\xda",
                            "Pin ChargeReprint"};
/* "مبلغ شارژ" */
inline constexpr Label kChargeAmount{"\xe3\xc8\xe1\xdb\x20\xd4\xc7\xd1\x8e", "Charge Amount"};
/* "تعداد شارژ خريداري شده:" */
inline constexpr Label kPurchaseCount{"\xca\xda\xcf\xc7\xcf\x20\xd4\xc7\xd1\x8e\x20\xce\xd1\xed\xcf\xc7\xd1\xed\x20\xd4\xcf"
                               "\xe5:",
                               "Purchase Count:"};
/* " عدد" */
inline constexpr char kPieces[] = "\x20\xda\xcf\xcf";
/* "سريال شارژ(هاي) خريداري شده:" */
inline constexpr Label kSerialList{"\xd3\xd1\xed\xc7\xe1\x20\xd4\xc7\xd1\x8e(\xe5\xc7\xed)\x20\xce\xd1\xed\xcf\xc7\xd1\xed\x20"
                            "\xd4\xcf\xe5:",
                            "Purchased PinCharge(s) Serial:"};
/* "توجه:رسيد شارژهاي دريافتي مربوط به چاپ مجدد شارژهايي است که قبلا فروخته شده است و استفاده مجدد
 * مجاز نمي باشد." */
inline constexpr Label kReprintNotice{"\xca\xe6\xcc\xe5:\xd1\xd3\xed\xcf\x20\xd4\xc7\xd1\x8e\xe5\xc7\xed\x20\xcf\xd1\xed\xc7\xdd"
                               "\xca\xed\x20\xe3\xd1\xc8\xe6\xd8\x20\xc8\xe5\x20\x8d\xc7\x81\x20\xe3\xcc\xcf\xcf\x20\xd4"
                               "\xc7\xd1\x8e\xe5\xc7\xed\xed\x20\xc7\xd3\xca\x20\x98\xe5\x20\xde\xc8\xe1\xc7\x20\xdd\xd1"
                               "\xe6\xce\xca\xe5\x20\xd4\xcf\xe5\x20\xc7\xd3\xca\x20\xe6\x20\xc7\xd3\xca\xdd\xc7\xcf\xe5"
                               "\x20\xe3\xcc\xcf\xcf\x20\xe3\xcc\xc7\xd2\x20\xe4\xe3\xed\x20\xc8\xc7\xd4\xcf.",
                               "Pin ChargeReprint"};
/* "ايرانسل" */
inline constexpr Label kIrancell{"\xc7\xed\xd1\xc7\xe4\xd3\xe1", "Irancell"};

inline constexpr size_t kExtra = 52;  // title and extra-text buffers of the charge receipts
inline constexpr size_t kPiece = 50;  // serial and PIN buffers

// A text of the record of at most width bytes (a field may fill all its bytes).
template <size_t N>
inline void field(char (&out)[N], const TransactionRecord *rec, size_t at, size_t width) {
    prn::copy(out, width + 1 < N ? width + 1 : N, reinterpret_cast<const char *>(rec->raw + at));
}

// A table text of width bytes that need not end with a NUL.
template <size_t N>
inline void table_text(char (&out)[N], const char *text, size_t width) {
    static_assert(N > 1, "room for a text");
    const size_t n = strnlen(text, width < N - 1 ? width : N - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

inline void append(char *out, size_t cap, const char *src) {
    const size_t n = strnlen(out, cap - 1);
    prn::copy(out + n, cap - n, src);
}

// The grouped amount ("" for an empty amount).
inline void grouped(const char *amount, char (&out)[40]) {
    out[0] = 0;
    if (prn::empty(amount)) return;
    char digits[26];
    prn::copy(digits, amount);
    FormatAmount(digits, out);
}

inline uint16_t terminal_currency() {
    return static_cast<uint16_t>(prn::termconfig(608) | prn::termconfig(609) << 8);
}

// The charge tables: a service by its index or its code (byte 21), a group by its code (byte 21);
// null outside the tables or for a code nothing carries.
inline const ChargeServiceRecord *service_at(int index) {
    return index >= 0 && index < CHARGESERVICE_CAP ? &_ChargeServices[index] : nullptr;
}
inline const ChargeServiceRecord *service_by_code(int code) {
    for (const ChargeServiceRecord &s : _ChargeServices)
        if (s.title[0] && s.serviceCode[1] == code) return &s;
    return nullptr;
}
inline const ChargeGroupRecord *group_by_code(int code) {
    const int groups = ChargeGroupCount < 0 ? 0 : ChargeGroupCount > CHARGEGROUP_CAP ? CHARGEGROUP_CAP
                                                                                     : ChargeGroupCount;
    for (int i = 0; i < groups; ++i)
        if (_ChargeGroups[i].groupCode[1] == code) return &_ChargeGroups[i];
    return nullptr;
}

// The group title, operator name and service name; empty texts for a missing service or group.
struct ChargeTexts {
    char title[31] = {};
    char operatorName[21] = {};
    char service[21] = {};
};
inline ChargeTexts texts_of(const ChargeServiceRecord *s, const ChargeGroupRecord *g) {
    ChargeTexts t;
    if (s) table_text(t.service, s->title, sizeof s->title);
    if (g) {
        table_text(t.title, g->name2, sizeof g->name2);
        table_text(t.operatorName, g->name, sizeof g->name);
    }
    return t;
}
// A service by its index with the first group of its group code.
inline ChargeTexts charge_texts(int index) {
    const ChargeServiceRecord *s = service_at(index);
    return texts_of(s, s ? group_by_code(s->operatorCode) : nullptr);
}

// The first three '='-separated pieces of a charge text (serial, PIN, support number), each cut
// at 49 bytes; a missing piece is empty.
struct ChargePieces {
    char serial[kPiece] = {};
    char pin[kPiece] = {};
    char third[kPiece] = {};
};
inline ChargePieces charge_pieces(const char *text) {
    ChargePieces p;
    char *out[] = {p.serial, p.pin, p.third};
    const char *at = text;
    for (char *piece : out) {
        const char *eq = strchr(at, '=');
        const size_t n = eq ? static_cast<size_t>(eq - at) : strlen(at);
        prn::copy(piece, kPiece, std::string(at, n).c_str());
        if (!eq) break;
        at = eq + 1;
    }
    return p;
}
inline ChargePieces record_pieces(const TransactionRecord *record) {
    char charge[TRN_LEN_RECEIPT_TEXT + 1];
    field(charge, record, 1107, 1000);
    return charge_pieces(charge);
}

// A label and the formatted date-time of BCD bytes.
inline void date_line(const Label &label, const unsigned char *bcd) {
    char when[32] = {};
    FormatTime_Print(when, bcd);
    Rep_Print(label.get(), when, 0, 0);
}


}  // namespace prn::chg
