// The register's request table and the checks of a received message.
#include <string.h>

#include "ecr/ssp1126.h"

// Holds the shared buffer and length of the last received message, checks and unpacks it, and maps
// a process code to the operation it asks for. SSP1126_GetProcessCode copies the buffer and hands
// the copy to SSP1126_ProcessCodeOf, which lets SSP1126_CheckMessage unpack it and then reads
// field 3. The code can then go to SSP1126_FindRequest with a subtype. The receive side fills the
// buffer before it sets msgLength.
unsigned char SSP1126_Buff[3000];
// Any value below 1 means there is no message: SSP1126_CheckMessage refuses it. The wait for an
// acknowledgement puts it back to -1 after dropping a message.
std::atomic<int32_t> msgLength{-1};

namespace {

const char kNoAccessFa[] = "\xda\xcf\xe3\x20\xcf\xd3\xca\xd1\xd3\xed\x20\xc8\xe5\x20\xe3\xe4\xe6\xed";

// Every byte here is an escape, spaces too. A hex escape takes in all hex digits that follow it,
// so a plain digit or a letter from a to f straight after one would change the byte.
#define FA_BALANCE "\xe3\xe6\xcc\xe6\xcf\xed"
#define FA_PURCHASE "\xce\xd1\xed\xcf"
#define FA_BILL "\x81\xd1\xcf\xc7\xce\xca\x20\xde\xc8\xd6"
#define FA_MCI_INQ "\xc7\xd3\xca\xda\xe1\xc7\xe3\x20\xde\xc8\xd6\x20\xe5\xe3\xd1\xc7\xe5\x20\xc7\xe6\xe1"
#define FA_MCI_BILL "\xde\xc8\xd6\x20\xe5\xe3\xd1\xc7\xe5\x20\xc7\xe6\xe1"
#define FA_TCI_INQ "\xc7\xd3\xca\xda\xe1\xc7\xe3\x20\xde\xc8\xd6\x20\xca\xe1\xdd\xe4"
#define FA_TCI_BILL "\xde\xc8\xd6\x20\xca\xe1\xdd\xe4"
#define FA_PIN "\xd1\xe3\xd2\x20\xd4\xc7\xd1\x8e\x20\xca\x98\xed"
#define FA_TOPUP "\xd4\xc7\xd1\x8e\x20\xe3\xd3\xca\xde\xed\xe3"
#define FA_REPORTS "\x90\xd2\xc7\xd1\xd4\xc7\xca"

// The first matching row acts: the order is the register's contract.
const Ssp1126Request kRequests[] = {
    {"395000", {}, 0, "395000", 1, 0, SSPOP_LAST_TRANSACTION, nullptr, nullptr},
    {"310000", {}, 573, "310000", 0, 0, SSPOP_BALANCE, "Balance Inquiry", FA_BALANCE},
    {"600000", {"100"}, 0, "600000", 0, 0, SSPOP_PAYMENT_SERVICE, nullptr, nullptr},
    {"600000", {"200"}, 0, "600000", 0, 0, SSPOP_PAYMENT_SERVICE_AMOUNT, nullptr, nullptr},
    {"600000", {"300"}, 0, "600000", 0, 0, SSPOP_PAYMENT_SERVICE_NEW, nullptr, nullptr},
    {"000000", {"100", "101"}, 578, "000000", 0, 0, SSPOP_PURCHASE_CARD_FIRST, "Purchase", FA_PURCHASE},
    {"000000", {"200"}, 578, "000000", 0, 0, SSPOP_PURCHASE_AMOUNT, "Purchase", FA_PURCHASE},
    {"000000", {"300"}, 578, "000000", 0, 0, SSPOP_PURCHASE_AMOUNT_FIRST, "Purchase", FA_PURCHASE},
    {"400000", {}, 574, "400000", 0, 0, SSPOP_BILL_PAYMENT, "Bill Payment", FA_BILL},
    {"170000", {"100"}, 580, "170000", 1, 0, SSPOP_MCI_BILL, "MCI Inquery", FA_MCI_INQ},
    {"170000", {"200"}, 580, "170000", 1, 1, SSPOP_MCI_BILL, "MCI Bill", FA_MCI_BILL},
    {"170000", {"300"}, 580, "170000", 1, 2, SSPOP_MCI_BILL, "MCI Bill", FA_MCI_BILL},
    // The stored English name begins with the Arabic comma (0xA1 in Windows-1256).
    {"180000", {"100"}, 581, "180000", 1, 0, SSPOP_TCI_BILL, "\xa1TCI Inquery", FA_TCI_INQ},
    {"180000", {"200"}, 581, "180000", 1, 1, SSPOP_TCI_BILL, "TCI Bill", FA_TCI_BILL},
    {"180000", {"300"}, 581, "180000", 1, 2, SSPOP_TCI_BILL, "TCI Bill", FA_TCI_BILL},
    {"300000", {}, 575, "300000", 0, 0, SSPOP_PIN_CHARGE, "Prepaid PIN", FA_PIN},
    {"370000", {}, 577, "370000", 0, 0, SSPOP_TOPUP, "Topup Charge", FA_TOPUP},
    {"380000", {}, 579, "380000", 1, 0, SSPOP_REPORTS, "Reports", FA_REPORTS},
    {"390000", {}, 0, "390000", 0, 0, SSPOP_AUTHORIZED_OPERATIONS, nullptr, nullptr},
    {"910000", {}, 0, nullptr, 0, 0, SSPOP_QR_PURCHASE, nullptr, nullptr},
    {"920000", {}, 0, nullptr, 0, 0, SSPOP_QR_START_PAYMENT, nullptr, nullptr},
    {"930000", {}, 0, nullptr, 0, 0, SSPOP_QR_INQUIRY, nullptr, nullptr},
    // The echo test's later answers carry the permissions request's code, as registers expect.
    {"410000", {}, 0, "390000", 0, 0, SSPOP_ECHO_TEST, nullptr, nullptr},
    {"810000", {}, 0, "810003", 0, 0, SSPOP_TERMINAL_ID, nullptr, nullptr},
    {"000008", {"200"}, 578, "000008", 0, 0, SSPOP_CARD_AMOUNT, "Purchase", FA_PURCHASE},
    {"000009", {"300"}, 0, "000009", 0, 0, SSPOP_QR_INQUIRY_RESULT, nullptr, nullptr},
};

}  // namespace

// Returns a pointer into the constant table, not to be freed, or nullptr for an unknown pair.
// "000000" with "101" gives the card-first purchase, while "000000" with "400" gives nullptr. A
// null subtype acts as an empty one and so matches just the rows that list no subtypes.
const Ssp1126Request *SSP1126_FindRequest(const char *code, const char *subtype) {
    if (!code) return nullptr;
    if (!subtype) subtype = "";
    for (const auto &row : kRequests) {
        if (strcmp(row.code, code) != 0) continue;
        // A row without subtypes takes its code whatever the subtype, so placed above other rows
        // of that code it would hide them.
        if (!row.subtypes[0]) return &row;
        // Slots a row leaves unfilled are null and must be skipped, since strcmp may not be given
        // a null pointer.
        for (const char *s : row.subtypes)
            if (s && strcmp(s, subtype) == 0) return &row;
    }
    return nullptr;
}

// Reasons not listed, 0 and negative ones such as -6 included, give "98".
const char *SSP1126_CancelReasonCode(int reason) {
    switch (reason) {
    case 200: return "99";
    case 2: return "35";
    case 84: return "A1";
    case 104: return "08";
    default: return "98";
    }
}

const char *SSP1126_NoAccessText(int persian) { return persian ? kNoAccessFa : "Access Restricted"; }

// Returns 1 when the buffer unpacks and its fields hold up, else 0. It does not release what the
// unpacking stored in m, not even on failure: the caller does that with ISO_FreeMem.
int SSP1126_CheckMessage(IsoMessage *m, const unsigned char *buf, int length) {
    if (!m || !buf || length < 1 || length > static_cast<int>(sizeof SSP1126_Buff)) return 0;
    if (ISO_Unpack_SSP1126(m, buf, length) < 0) return 0;
    for (int n = 1; n < ISO_FIELD_SLOTS; ++n) {
        if (!HasField(m, n)) continue;
        const IsoField *f = m->fields[n];
        // A field marked present must carry data, and no field can be longer than the message that
        // brought it.
        if (!f || !f->data || f->len < 1 || f->len > length) return 0;
    }
    return 1;
}

int SSP1126_ProcessCodeOf(const unsigned char *buf, int length, char out[7]) {
    out[0] = '\0';
    IsoMessage m;
    // ISO_FreeMem below runs on every path, also when the check returns before unpacking, so the
    // message must start zeroed.
    memset(&m, 0, sizeof m);
    int ok = SSP1126_CheckMessage(&m, buf, length);
    const IsoField *f3 = ok && HasField(&m, 3) ? m.fields[3] : nullptr;
    // Six bytes and the terminator fill out exactly; any other length counts as failure and leaves
    // out empty.
    if (f3 && f3->len == 6) {
        memcpy(out, f3->data, 6);
        out[6] = '\0';
    } else {
        ok = 0;
    }
    ISO_FreeMem(&m);
    return ok;
}

int SSP1126_GetProcessCode(char out[7]) {
    int len = msgLength.load();
    // The cap keeps the copy inside its array. A length of 0 or -1 copies nothing, and the check
    // refuses it before the copy is read.
    if (len > static_cast<int>(sizeof SSP1126_Buff)) len = static_cast<int>(sizeof SSP1126_Buff);
    unsigned char copy[sizeof SSP1126_Buff];
    if (len > 0) memcpy(copy, SSP1126_Buff, static_cast<size_t>(len));
    return SSP1126_ProcessCodeOf(copy, len, out);
}
