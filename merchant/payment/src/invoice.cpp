// The invoice an invoice service's inquiry returned and the shared-account tree sent back with it.
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ecr/tlvhex.h"
#include "mhost/agent.h"
#include "payment/invoice.h"
#include "payment/message.h"
#include "payment/walk.h"
#include "mdevice/vqnotify.h"
#include "paytext.h"

PaymentInvoice st_PaymentInvoice[PAY_INVOICES];
int sharedCount = 0;

namespace {

void copy(char *dst, const char *src, size_t n) {
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool digits(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// The children of a node in the order given: the pool's list puts each child after the first one,
// so the first goes in first and the others from the last.
bool add_children(TlvNode *parent, std::initializer_list<TlvNode *> children) {
    if (!parent) return false;
    TlvNode *const *v = children.begin();
    const size_t n = children.size();
    for (size_t k = 0; k < n; ++k) {
        TlvNode *c = v[k == 0 ? 0 : n - k];
        if (!c || !AddTlvChild(parent, c)) return false;
    }
    return true;
}

TlvNode *text_node(int tag, const char *text) { return NewTlv1(tag, text, static_cast<int>(strlen(text))); }

// A share slot's text as the invoice answer gave it (its 12 characters, zeros kept); "0" for an
// empty slot.
const char *share_text(const char *s) { return *s ? s : "0"; }

}  // namespace

int Payment_Fill_TLV(const char *amount) {
    static const unsigned char one = 1, zero = 0;
    char name[128] = {0};
    Agent_Get_PosAuth_TerminalName(name);
    name[sizeof name - 1] = '\0';
    const PaymentInvoice &inv = st_PaymentInvoice[0];
    TlvNode *root = NewTlv1(0x72, nullptr, 0), *b1 = NewTlv1(0xB1, nullptr, 0), *b2 = NewTlv1(0xB2, nullptr, 0);
    TlvNode *a1 = NewTlv1(0xA1, nullptr, 0), *a2 = NewTlv1(0xA2, nullptr, 0);
    TlvNode *ver = NewTlv1(0xA1, nullptr, 0), *uid = NewTlv1(0xA1, nullptr, 0);
    // Eight shared accounts go to the host; slots 9 and 10 are not sent.
    const bool ok = add_children(root, {b1, b2}) &&
                    add_children(b1, {text_node(0x81, amount), text_node(0x82, name), NewTlv1(0x83, &one, 1),
                                      NewTlv1(0x84, &zero, 1), NewTlv1(0x85, &zero, 1), NewTlv1(0x86, &one, 1)}) &&
                    add_children(b2, {a1, a2}) &&
                    add_children(a1, {text_node(0x81, share_text(inv.shares[1])), text_node(0x82, share_text(inv.shares[2])),
                                      text_node(0x83, share_text(inv.shares[3])), text_node(0x84, share_text(inv.shares[4])),
                                      text_node(0x85, share_text(inv.shares[5])), text_node(0x86, share_text(inv.shares[6])),
                                      text_node(0x87, share_text(inv.shares[7])), text_node(0x88, share_text(inv.shares[8]))}) &&
                    add_children(a2, {ver, uid}) && add_children(ver, {text_node(0x81, "PrgVer"), text_node(0x82, "v2.0.50727")}) &&
                    add_children(uid, {text_node(0x81, "uId"), text_node(0x82, "Pay")});
    if (!ok) return -1;
    _tlv_buff = root;
    return 0;
}

int fnPayment_MagSwiped(void *) {
    NotificationAction(1);
    pay::cut_pan();
    return fnPayment_GetPin();
}

int fnPayment_FuturesPay_MagSwiped(void *) {
    NotificationAction(1);
    pay::cut_pan();
    return fnPayment_FuturesPay_GetPin();
}

int fnPayment_FillPaymentInvoice(const char *text, int length) {
    memset(st_PaymentInvoice, 0, sizeof st_PaymentInvoice);
    sharedCount = 0;
    if (!text || length < PAY_INVOICE_FIXED) return -1;
    const size_t len = strnlen(text, static_cast<size_t>(length));
    if (len < PAY_INVOICE_FIXED || !digits(text + 80, 2)) return -1;
    const int n = (text[80] - '0') * 10 + (text[81] - '0');
    // The answer is not trusted: more shares than the record holds, or fewer bytes than the count
    // needs, refuse the invoice.
    if (n > PAY_INVOICE_SHARES_MAX || len < static_cast<size_t>(PAY_INVOICE_FIXED + 12 * n)) return -1;
    PaymentInvoice &inv = st_PaymentInvoice[0];
    copy(inv.head, text, 2);
    copy(inv.invoiceId, text + 2, 36);
    copy(inv.mark, text + 38, 2);
    copy(inv.text48, text + 48, 12);
    copy(inv.text60, text + 60, 8);
    copy(inv.amount, text + 68, 12);
    copy(inv.shares[0], text + 68, 12);
    for (int i = 1; i <= n; ++i) copy(inv.shares[i], text + 82 + 12 * (i - 1), 12);
    sharedCount = n;
    if (n > 0) {
        if (_tlv_buff) FreeTlvMem();
        _tlv_buff = nullptr;
        if (Payment_Fill_TLV(inv.shares[0]) != 0) {
            FreeTlvMem();
            sharedCount = 0;
            return -1;
        }
    }
    return 0;
}
