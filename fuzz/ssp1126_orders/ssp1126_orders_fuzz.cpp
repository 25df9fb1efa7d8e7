// The readers of the SSP1126 register's order texts: the purchase's share list (field 47) and
// merchant-ID list (field 63), the payment service's share list with its second list behind '|',
// and the direct payment-service text (field 62); with bit 8 of the selector the protocol-2
// register's total and split ("TOTAL\nSPLIT"), against the total before the walk would go on
// (the confirmation is cancelled here). Input: one selector byte, then the text. What
// is taken stays within its holders: at most 10 shares of at most 16 digits, at most 20 entries
// with IDs of at most 30 and amounts of at most 15 characters, a second list of at most 200.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/le.h"
#include "ecr/ssp1126payservice.h"
#include "ecr/ssp1126purchase.h"
#include "payment/registerpay.h"
#include "payment/screens.h"
#include "payment/walk.h"

namespace {

void check_slots(char (*slots)[17], int n) {
    if (n < -1 || n > SSP1126_MAX_SHARES) abort();
    for (int i = 0; i < 11; ++i)
        if (slots[i][16] != 0) abort();
    for (int i = 1; i <= n; ++i) {
        if (slots[i][0] == 0) abort();
        for (const char *p = slots[i]; *p; ++p)
            if (*p < '0' || *p > '9') abort();
    }
}

// A payment-service table the direct text can name: the judiciary service and one with a kind-29
// parameter.
void services() {
    static bool done = false;
    if (done) return;
    done = true;
    memset(_PaymentService, 0, sizeof(PaymentServiceRecord) * 2);
    wr_les32(_PaymentService[0].serviceId, JudiciaryPaymentSrv);
    wr_les32(_PaymentService[1].serviceId, 7001);
    PaymentServiceCount = 2;
    PaySrvcGroupCount = 1;
    memset(_PaymentParam, 0, sizeof(PaymentParameterRecord));
    wr_les32(_PaymentParam[0].serviceId, 7001);
    _PaymentParam[0].inputType = 29;
    PaymentParamCount = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 12000) return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();  // up to the first NUL, as the register's field arrives
    char slots[11][17];
    switch (data[0] % 4) {
    case 0: {
        memset(slots, 0, sizeof slots);
        check_slots(slots, SSP1126_SplitShares(t, slots, (data[0] & 4) ? '|' : 0));
        break;
    }
    case 1: {
        unsigned char entries[SSP1126_MAX_MID_ENTRIES][97];
        memset(entries, 0, sizeof entries);
        const int n = SSP1126_SplitMerchantIds(t, entries);
        if (n < -1 || n > SSP1126_MAX_MID_ENTRIES) abort();
        for (int i = 0; i < n; ++i)
            if (strnlen(reinterpret_cast<char *>(entries[i] + 20), 31) > 30 || strnlen(reinterpret_cast<char *>(entries[i] + 51), 16) > 15)
                abort();
        break;
    }
    case 2: {
        if (data[0] & 8) {
            // The confirmation of amounts that add up is cancelled: -6; 255 when they do not.
            g_PaymentScreens.page = [](MessagePage *, int, int) { return 1; };
            SelectedParam = 0;
            _pK = 0;
            const size_t nl = text.find('\n');
            const std::string total = text.substr(0, nl), split = nl == std::string::npos ? "" : text.substr(nl + 1);
            const int r = P2_ParsePaymentParameters(total.c_str(), split.c_str());
            if (r != 255 && r != -6) abort();
            check_slots(amount, 0);
            break;
        }
        memset(slots, 0, sizeof slots);
        char second[201];
        const int n = SSP1126_SplitPaymentShares(t, slots, second);
        check_slots(slots, n);
        if (strnlen(second, 201) > 200) abort();
        break;
    }
    default: {
        services();
        const int i = SSP1126_DirectServiceIndex(t);
        if (i < -1 || i > 1) abort();
        break;
    }
    }
    return 0;
}
