// The host answers of a payment service, chosen by the first byte: 0 the refusal text split into
// display lines, 1 the invoice of an inquiry answer's field 48 (with its shared-account tree),
// 2 the receipt configuration of an answer's field 121, 3 the amount text of an inquiry answer,
// 4 the campaign list of a campaign answer's field 48.
// The rest is the answer, in an allocation of its own size. Each line of a split holds at most 16
// characters; an invoice is taken only whole, with at most ten shares;
// the configuration takes only 0, 1 and 2; an amount is 1 to 12 digits; at most six campaigns are
// stored, each name ending inside its record.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "core/smallsvc.h"
#include "ecr/tlv.h"
#include "payment/campaign.h"
#include "payment/inquiry.h"
#include "payment/invoice.h"
#include "payment/message.h"
#include "payment/walk.h"

namespace {

void check_line(const char *l) {
    if (strnlen(l, 100) > 16) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 3000) return 0;
    const int selector = data[0] % 5;
    const size_t n = size - 1;
    std::unique_ptr<char[]> buf(new char[n ? n : 1]);
    memcpy(buf.get(), data + 1, n);
    switch (selector) {
        case 0: {
            char l[4][100];
            memset(l, 0x55, sizeof l);
            const int r = fnPayment_SplitResponseErrorText(buf.get(), static_cast<int>(n), l[0], l[1], l[2], l[3]);
            if (r != 0 && r != 1) abort();
            if (r == 1) {
                for (auto &line : l) check_line(line);
                if (!l[0][0] && !l[1][0] && !l[2][0] && !l[3][0]) abort();
            }
            break;
        }
        case 1: {
            const int r = fnPayment_FillPaymentInvoice(buf.get(), static_cast<int>(n));
            if (r != 0 && r != -1) abort();
            if (sharedCount < 0 || sharedCount > 10 || (r != 0 && sharedCount != 0)) abort();
            if (r == 0 && n < static_cast<size_t>(82 + 12 * sharedCount)) abort();
            if (r == 0 && sharedCount > 0) {
                if (!_tlv_buff) abort();
                static unsigned char out[4096];
                if (CalcLength(_tlv_buff) > 3000) abort();
                if (getTLV(_tlv_buff, out) <= 0) abort();
            }
            break;
        }
        case 2: {
            ReceiptPrintConfig conf;
            getDefaultConfigForPrintTrnReceiptConfig(&conf);
            if (payment_receipt_config(std::string(buf.get(), n), &conf)) {
                const uint8_t *c = &conf.customerDirect;
                for (int i = 0; i < 4; ++i)
                    if (c[i] > 2) abort();
            }
            break;
        }
        case 4: {
            const int n_c = payment_campaigns_of_answer(std::string(buf.get(), n));
            if (n_c < 0 || n_c > 6) abort();
            for (int i = 0; i < 10; ++i)
                if (strnlen(camps[i].name, sizeof camps[i].name) >= sizeof camps[i].name || (i >= n_c && camps[i].id != 0)) abort();
            break;
        }
        default: {
            char amount[13];
            if (payment_inquiry_amount(std::string(buf.get(), n), amount, sizeof amount)) {
                const size_t a = strlen(amount);
                if (a < 1 || a > 12 || strspn(amount, "0123456789") != a) abort();
            }
            break;
        }
    }
    return 0;
}
