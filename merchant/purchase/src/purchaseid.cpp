// Purchase ids: the input check, the record rules and the check digits.
#include "purchase/purchaseid.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "core/filemng.h"
#include "mcore/validate.h"
#include "mhost/purchasevars.h"

// The layout is relied on as raw bytes: CheckPurchaseIdValidity_Multi steps through records by
// this size, and the selection step reads the id and amount at fixed offsets. A changed field
// width would break both.
static_assert(sizeof(PurchaseIdRecord) == 97, "F20.DAT record");

namespace {

constexpr size_t kIdLen = 30;
constexpr size_t kAmountWidth = 15;
constexpr size_t kAmountSignificant = 12;

size_t width_len(const char *p, size_t width) { return strnlen(p, width); }

// True only for digits with at least one that is not zero: "0050" passes, while "000", an empty
// text and "12a" fail.
bool positive_amount(const char *p, size_t width) {
    size_t n = width_len(p, width);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        any = any || p[i] != '0';
    }
    return any;
}

bool typed_with_amount(char type) { return type == '1' || type == '2' || type == '9'; }

// The table record of the id whose amount is positive, or null.
const PurchaseIdRecord *priced_record(const char *id) {
    // The count is also held to the table's capacity. A match without a positive amount is passed
    // over, so a later duplicate that has a price can still be found.
    for (int i = 0; i < PurchaseIdsCount && i < PURCHASEID_CAP; ++i) {
        const PurchaseIdRecord &r = _PurchaseIdsInfo[i];
        if (strncmp(r.purchaseId, id, sizeof r.purchaseId) == 0 && positive_amount(r.amount, sizeof r.amount)) return &r;
    }
    return nullptr;
}

// The check-digit test of one 30-character id with its amount text (empty without an amount).
bool check_digits(const char *id, const std::string &amount) {
    const char type = id[0];
    // The amount is right-aligned in 15 zeros, whatever zeros it came with: "5000" and "0005000"
    // both become "000000000005000".
    std::string field(kAmountWidth, '0');
    size_t lead = 0;
    while (lead < amount.size() && amount[lead] == '0') ++lead;
    const std::string digits = amount.substr(lead);
    // Needed before the replace below, where more than 15 digits would make the unsigned
    // subtraction wrap.
    if (digits.size() > kAmountWidth) return false;
    field.replace(kAmountWidth - digits.size(), digits.size(), digits);
    // Leaves out characters 1 and 2, the check digits themselves: the type and the last 27
    // characters make 28.
    std::string p(1, type);
    p.append(id + 3, kIdLen - 3);
    std::string s1, s2;
    if (type == '3') {
        s1 = p;
        s2.assign(p.rbegin(), p.rend());
    } else if (typed_with_amount(type)) {
        s1 = p + field;
        // The id and the amount are reversed separately and the id stays in front: "12" with "05"
        // gives "2150", not "5021".
        s2.assign(p.rbegin(), p.rend());
        s2.append(field.rbegin(), field.rend());
    }
    // Character 1 checks the forward text and character 2 the reversed one; both must agree.
    return id[1] == static_cast<char>('0' + Verhoeff_CheckSum(s1.c_str())) &&
           id[2] == static_cast<char>('0' + Verhoeff_CheckSum(s2.c_str()));
}

}  // namespace

extern "C" int PurchaseIdHasAmount(const char *id) {
    if (!id) return 0;
    // Types 1, 2 and 9 have an amount even when the table does not know them. Any other type has
    // one only through a priced record.
    if (typed_with_amount(id[0])) return 1;
    return priced_record(id) ? 1 : 0;
}

// Judges by the type alone and never looks in the table, so a type 3 id has no amount here even if
// it is listed with one.
extern "C" int PurchaseIdHasAmount_Multi(const char *id) { return id && typed_with_amount(id[0]) ? 1 : 0; }

extern "C" int CheckPurchaseIdType(const char *id) { return id && (id[0] == '3' || typed_with_amount(id[0])) ? 1 : 0; }

// Checks lengths and amount form only; the check digits are tested by CheckPurchaseIdValidity.
extern "C" int CheckPurchaseIdInfoValidity(const PurchaseIdRecord *rec) {
    if (!rec) return 0;
    if (width_len(rec->purchaseId, sizeof rec->purchaseId) != kIdLen) return 0;
    size_t amount = width_len(rec->amount, sizeof rec->amount);
    if (amount > kAmountWidth) return 0;
    size_t t1 = width_len(rec->dateTime1, sizeof rec->dateTime1), t2 = width_len(rec->dateTime2, sizeof rec->dateTime2);
    if (t1 < 1 || t1 > 14 || t2 < 1 || t2 > 14) return 0;
    char id[kIdLen + 1];
    memcpy(id, rec->purchaseId, kIdLen);
    id[kIdLen] = 0;
    if (!PurchaseIdHasAmount(id)) return 1;
    size_t lead = 0;
    while (lead < amount && rec->amount[lead] == '0') ++lead;
    if (lead == amount) return 0;  // empty or all zeros
    for (size_t i = lead; i < amount; ++i)
        if (rec->amount[i] < '0' || rec->amount[i] > '9') return 0;
    // Up to 12 digits may follow the leading zeros: "000123456789012" passes, "001234567890123"
    // has 13 and fails.
    return amount - lead <= kAmountSignificant ? 1 : 0;
}

extern "C" int CheckPurchaseIdValidity(const PurchaseIdRecord *rec) {
    if (!rec || width_len(rec->purchaseId, sizeof rec->purchaseId) != kIdLen) return 0;
    const std::string amount =
        PurchaseIdHasAmount(rec->purchaseId) ? std::string(rec->amount, width_len(rec->amount, sizeof rec->amount)) : "";
    return check_digits(rec->purchaseId, amount) ? 1 : 0;
}

extern "C" int CheckPurchaseIdValidity_Multi(const unsigned char *records) {
    // A count of zero or less checks nothing and returns 1. Otherwise records must hold count
    // times 97 bytes, and the first bad record fails the whole set.
    const int count = std::clamp(PurchaseMIDCount, 0, 20);
    for (int i = 0; i < count; ++i) {
        PurchaseIdRecord rec;
        memcpy(&rec, records + static_cast<size_t>(i) * sizeof rec, sizeof rec);
        if (width_len(rec.purchaseId, sizeof rec.purchaseId) != kIdLen) return 0;
        const std::string amount = PurchaseIdHasAmount_Multi(rec.purchaseId)
                                       ? std::string(rec.amount, width_len(rec.amount, sizeof rec.amount))
                                       : "";
        if (!check_digits(rec.purchaseId, amount)) return 0;
    }
    return 1;
}

int fnBuy_ProcessInputPurchaseIdBuffer(const char *text, char *out) {
    PurchaseIdRecord rec;
    memset(&rec, 0, sizeof rec);
    // Cleared before any check, so every refusal leaves the caller an all-zero record.
    if (out) memset(out, 0, sizeof rec);
    if (!text || !out) return 0;
    // Bounded: an id, then at most a 15-digit amount.
    const size_t len = strnlen(text, kIdLen + kAmountWidth + 1);
    // The scan stops at 46 characters, one past the longest valid text of 45, so an overlong input
    // is refused without being read to its end.
    if (len < kIdLen || len > kIdLen + kAmountWidth) return 0;
    memcpy(rec.purchaseId, text, kIdLen);
    if (PurchaseIdHasAmount(rec.purchaseId)) {
        std::string amount;
        // A bare id takes its price from the table; an amount typed after the id is used instead
        // of the listed one.
        const PurchaseIdRecord *listed = len == kIdLen ? priced_record(rec.purchaseId) : nullptr;
        if (listed)
            amount.assign(listed->amount, width_len(listed->amount, sizeof listed->amount));
        else
            amount.assign(text + kIdLen, len - kIdLen);
        if (amount.size() > kAmountWidth) return 0;
        memset(rec.amount, '0', kAmountWidth - amount.size());
        memcpy(rec.amount + kAmountWidth - amount.size(), amount.data(), amount.size());
    } else if (len > kIdLen) {
        return 0;
    }
    // The check below wants 1 to 14 characters in both fields, and typed input has none to give,
    // so "0" fills them.
    rec.dateTime1[0] = '0';
    rec.dateTime2[0] = '0';
    if (CheckPurchaseIdInfoValidity(&rec) != 1) return 0;
    memcpy(out, &rec, sizeof rec);
    return 1;
}
