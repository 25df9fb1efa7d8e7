// The bill IDs as they arrive from outside, chosen by the first byte: 0 a scanned text through the
// bill barcode reader, 1 a bill ID and a payment ID (split at the first '=') through the checks.
// The rest is the input, in an allocation of its own size. Whatever is accepted is all digits,
// each ID at most 13 characters, and its amount at most 12 digits followed by nothing else.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "payment/bill.h"

namespace {

bool digits(const char *s, size_t cap) {
    const size_t n = strnlen(s, cap);
    if (n == 0 || n >= cap) return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

void check_accepted() {
    if (!digits(BillId, sizeof BillId) || !digits(PayId, sizeof PayId)) abort();
    char amount[32];
    memset(amount, 'x', sizeof amount);
    GetBillAmount(amount);
    if (strnlen(amount, sizeof amount) > 12 || !digits(amount, 13)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 200) return 0;
    const size_t n = size - 1;
    std::unique_ptr<char[]> buf(new char[n + 1]);
    memcpy(buf.get(), data + 1, n);
    buf[n] = 0;
    if (data[0] % 2 == 0) {
        if (bill_read_scan(buf.get()) == BILL_SCAN_OK) check_accepted();
        return 0;
    }
    const std::string text(buf.get(), strnlen(buf.get(), n));
    const size_t eq = text.find('=');
    memset(BillId, 0, sizeof BillId);
    memset(PayId, 0, sizeof PayId);
    const std::string bill = text.substr(0, eq), pay = eq == std::string::npos ? "" : text.substr(eq + 1);
    memcpy(BillId, bill.data(), bill.size() < 13 ? bill.size() : 13);
    memcpy(PayId, pay.data(), pay.size() < 13 ? pay.size() : 13);
    if (IsValidBillId() == 0 && IsValidPayId(1) == 0) check_accepted();
    return 0;
}
