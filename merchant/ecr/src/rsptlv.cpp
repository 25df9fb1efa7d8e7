// The answer to the cash register on the serial protocol 1: 0x72 > 0xB1 > the result elements.
#include <string.h>

#include "ecr/tlv.h"
#include "host/respcode.h"
#include "mcore/datetext.h"

namespace {

// The text of a record field, up to its NUL and never past its width.
bool text_leaf(TlvNode *parent, int tag, const char *field, size_t width) {
    TlvNode *n = NewTlv1(tag, field, static_cast<int>(strnlen(field, width)));
    return n && AddTlvChild(parent, n);
}

bool leaf(TlvNode *parent, int tag, const void *value, int len) {
    TlvNode *n = NewTlv1(tag, value, len);
    return n && AddTlvChild(parent, n);
}

// The approved answer's elements, added in tag order 0x85 to 0x8E: the lists put 0x85 first and
// the rest from 0x8E down on the wire.
bool approved(TlvNode *b1, const TransactionFields &f) {
    const unsigned char result[2] = {0x01, static_cast<unsigned char>(Txn_TLVResponse(f.respCode))};
    char when[20];
    FormatTime(when, f.dateTime);
    return text_leaf(b1, 0x85, f.stan, sizeof f.stan) && leaf(b1, 0x86, "1", 1) &&
           leaf(b1, 0x87, when, static_cast<int>(strnlen(when, sizeof when))) && leaf(b1, 0x88, result, 2) &&
           text_leaf(b1, 0x89, f.terminalId, sizeof f.terminalId) && text_leaf(b1, 0x8A, f.pan, sizeof f.pan) &&
           text_leaf(b1, 0x8B, f.rrn, sizeof f.rrn) && text_leaf(b1, 0x8C, f.approval, sizeof f.approval) &&
           text_leaf(b1, 0x8D, f.amount, sizeof f.amount) && text_leaf(b1, 0x8E, f.f6Amount, sizeof f.f6Amount);
}

TlvNode *build(const TransactionRecord *record, int code) {
    TlvNode *root = NewTlv1(0x72, nullptr, 0);
    TlvNode *b1 = NewTlv1(0xB1, nullptr, 0);
    if (!root || !b1 || !AddTlvChild(root, b1)) return nullptr;
    bool ok;
    if (code == 0 && record) {
        ok = approved(b1, record->f);
    } else if (code == 200) {
        ok = leaf(b1, 0x85, "garnet", 6);
    } else {
        const unsigned char result[2] = {0x01, static_cast<unsigned char>(code)};
        ok = leaf(b1, 0x88, result, 2);
    }
    return ok ? root : nullptr;
}

}  // namespace

extern "C" int BuildRspTlv(const TransactionRecord *record, int code, unsigned char *out) {
    TlvNode *root = build(record, code);
    if (!root) {
        // The pools are full of the request: the answer does not read it, so it goes first.
        FreeTlvMem();
        root = build(record, code);
    }
    const int n = root ? getTLV(root, out + 6) : 0;
    FreeTlvMem();
    return n + 6;
}
