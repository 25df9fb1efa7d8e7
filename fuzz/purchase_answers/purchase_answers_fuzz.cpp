// The purchase's readers of outside texts: the fee answer's field 48 (byte 0 even) and a typed or
// scanned purchase id (byte 0 odd), over the rest of the input.
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "purchase/purchaseid.h"
#include "purchase/wage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        const int r = fnBuy_ParseWageAnswer(text.data(), static_cast<int>(text.size()));
        // Each value fits its global with its NUL; a refusal leaves them cleared.
        for (const char *v : {_CurrRate, _CurrWage, _CurrMaxWage})
            if (strnlen(v, 13) > 12 || (r == 0 && v[0])) abort();
        if (_CurrIsPercent > 1) abort();
        char out[200];
        fnBuy_GenerateCurrMessage(out);
        if (strnlen(out, sizeof out) >= sizeof out) abort();
        return 0;
    }
    char rec[97];
    const int r = fnBuy_ProcessInputPurchaseIdBuffer(text.c_str(), rec);
    if (r != 0 && r != 1) abort();
    PurchaseIdRecord p;
    memcpy(&p, rec, sizeof p);
    if (r == 1 && (CheckPurchaseIdInfoValidity(&p) != 1 || strnlen(p.purchaseId, 31) != 30)) abort();
    CheckPurchaseIdValidity(&p);
    return 0;
}
