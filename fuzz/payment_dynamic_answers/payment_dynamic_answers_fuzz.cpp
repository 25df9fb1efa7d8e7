// The answers of a multi-step payment service, chosen by the first byte: 0 the invoice data of an
// invoice answer, 1 the first invoice answer with its "selected=" piece, 2 the bill data of a bill
// inquiry, 3 a purchase-ID list (field 59), 4 the register's list of a payment-service order
// (items separated by '\n', the name to look up in the first byte after the selector), 5 the
// invoice answer of an invoice service's inquiry, 6 the answer to its selection.
// The rest is the answer, in an allocation of its own size. Invoices are taken only whole and
// never more than the table; bills at most 100 with IDs of at most 13 characters, every text
// ending inside its field; a register value fits the bounds and holds none of '@', '=', ';'; a
// selection is taken only as 30 bytes of the customer's with a total of digits.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "mcore/validate.h"
#include "payment/dynamic.h"
#include "payment/invoiceinq.h"

namespace {

template <size_t N> void ends_inside(const char (&text)[N]) {
    if (strnlen(text, N) >= N) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 1 + 3000) return 0;
    const int selector = data[0] % 7;
    const size_t n = size - 1;
    std::unique_ptr<char[]> buf(new char[n + 1]);
    memcpy(buf.get(), data + 1, n);
    buf[n] = 0;
    switch (selector) {
        case 0: {
            static DynInvoice inv[PAY_DYN_INVOICES];
            char batch[11];
            const int r = payment_parse_invoices(buf.get(), n, inv, PAY_DYN_INVOICES, batch);
            if (r < -1 || r > PAY_DYN_INVOICES) abort();
            if (r >= 0 && (n < 10 || (n - 10) % 30 != 0 || static_cast<size_t>(r) != (n - 10) / 30)) abort();
            for (int i = 0; i < r; ++i) {
                ends_inside(inv[i].number);
                ends_inside(inv[i].due);
                ends_inside(inv[i].amount);
            }
            if (r >= 0 && strlen(batch) != 10) abort();
            break;
        }
        case 1: {
            std::string inv;
            int off = -1;
            const std::string f48(buf.get(), n);
            const int r = payment_invoice_answer(f48, &inv, &off);
            if (r < -1 || r > 1) abort();
            if (r == 1 && (off < 10 || inv.size() >= f48.size())) abort();
            break;
        }
        case 2: {
            static DynBill bills[PAY_DYN_BILLS];
            const int r = payment_parse_bills(buf.get(), bills, PAY_DYN_BILLS);
            if (r < -1 || r > PAY_DYN_BILLS || r == 0) abort();
            for (int i = 0; i < r; ++i) {
                ends_inside(bills[i].billId);
                ends_inside(bills[i].payId);
                ends_inside(bills[i].title);
                for (auto &l : bills[i].lines) ends_inside(l);
            }
            break;
        }
        case 3: {
            const int r = Validate_PurchaseID(buf.get());
            if (r != 0 && r != -1) abort();
            break;
        }
        case 5: {
            static DynInvoice inv[PAY_DYN_INVOICES];
            char cust[10] = {0}, batch[11] = {0};
            const int r = payment_invoice_list_answer(buf.get(), n, cust, batch, inv, PAY_DYN_INVOICES);
            if (r < 0 || r > PAY_DYN_INVOICES) abort();
            if (r > 0 && (strlen(cust) != 8 || memcmp(cust, buf.get(), 8) != 0)) abort();
            break;
        }
        case 6: {
            char due[9], token[11], total[13];
            const bool taken = payment_invoice_selection_answer(buf.get(), n, "CUST0001", due, token, total);
            if (taken && (n != 30 || memcmp(buf.get(), "CUST0001", 8) != 0)) abort();
            if (taken) {
                ends_inside(due);
                ends_inside(token);
                ends_inside(total);
                if (strlen(token) != 10 || !total[0] || strspn(total, "0123456789") != strlen(total)) abort();
            }
            break;
        }
        default: {
            if (n < 1) break;
            std::vector<std::string> texts;
            std::string cur;
            for (size_t i = 1; i < n; ++i) {
                if (buf[i] == '\n') {
                    texts.push_back(cur);
                    cur.clear();
                } else {
                    cur += buf[i];
                }
            }
            texts.push_back(cur);
            std::vector<const char *> items;
            for (const std::string &t : texts) items.push_back(t.c_str());
            const std::string name(1, buf[0]);
            const int minLen = static_cast<unsigned char>(buf[0]) % 4, maxLen = minLen + 8;
            std::string v;
            const int r = payment_register_value(items.data(), static_cast<int>(items.size()), name.c_str(), minLen, maxLen, &v);
            if (r < -1 || r > 1) abort();
            if (r == 1 && (static_cast<int>(v.size()) < minLen || static_cast<int>(v.size()) > maxLen ||
                           v.find_first_of("@=;") != std::string::npos))
                abort();
            break;
        }
    }
    return 0;
}
