// The four journal record builders over random messages and random flow globals.
// Input: 8 set-up bytes, then fields as [number][length LE16][bytes] until the input ends.
//   0: builder (bits 0-1), flag (bits 2-3); 1: cash-register protocol; 2: SSP1126Operation 255
//   when odd; 3: BuyTypeID (signed); 4: _PaymentServiceID (signed, may lie past the table);
//   5: fetchField63 (bit 0), switch profile 1 (bit 1), shift open (bit 2), full texts (bit 3);
//   6-7: shift number LE16.
// With "full texts" every flow text is filled to its last byte, without a NUL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "mhost/trninfo.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mstandin/ecr.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"

namespace {

// Takes its values from set-up bytes 1 to 7 and leaves byte 0 to the caller, so `s` must point at
// 8 readable bytes or more. The globals outlive a run, so they are set again for each input.
void fill_globals(const uint8_t *s) {
    memset(_TermConfig, 0, sizeof *_TermConfig);
    strcpy(_TermConfig->terminalId, "12345678");
    _TermConfig->PcPosProtocol = s[1] % 8;
    _TermConfig->switchProfile = (s[5] & 2) ? 1 : 0;
    wr_le16(_TermConfig->shiftManagement, 1);
    wr_le16(_TermConfig->scaleModel, 7);
    SSP1126Operation = (s[2] & 1) ? 255 : 0;
    BuyTypeID = static_cast<int8_t>(s[3]);
    // Bytes from 0x80 up all become -1, so the range is -1 to 127: 0x7F gives 127, 0x80 gives -1.
    // BuyTypeID above keeps its full signed range.
    _PaymentServiceID = static_cast<int8_t>(s[4]) < 0 ? -1 : s[4];
    fetchField63 = s[5] & 1;
    wr_le16(_ShiftConfig.state, (s[5] & 4) ? 1 : 2);
    wr_le16(_ShiftConfig.openNumber, static_cast<uint16_t>(s[6] | (s[7] << 8)));
    bool full = s[5] & 8;
    // Full mode writes 'X' into all n bytes and leaves no terminator. Otherwise at most n - 1
    // bytes are copied over zeros, so the text always ends in a NUL.
    auto text = [full](char *p, size_t n, const char *v) {
        memset(p, 0, n);
        if (full) memset(p, 'X', n);
        else memcpy(p, v, strnlen(v, n - 1));
    };
    text(PANlen, sizeof PANlen, "6037991234567890");
    text(BillId, sizeof BillId, "1234567890123");
    text(PayId, sizeof PayId, "98765");
    text(BillType, sizeof BillType, "Water");
    text(PrintAdditionalData, sizeof PrintAdditionalData, "register");
    text(PublicPurchaseID, sizeof PublicPurchaseID, "PID");
    // Must come before the four texts below, which lie inside this structure and would be wiped by
    // it. In full mode the members not set afterwards keep 0xFF bytes.
    memset(&_CurrentValue, full ? 0xFF : 0, sizeof _CurrentValue);
    text(_CurrentValue.flowText, sizeof _CurrentValue.flowText, "Title");
    text(_CurrentValue.paramLabel, sizeof _CurrentValue.paramLabel, "Label");
    text(_CurrentValue.paramValue, sizeof _CurrentValue.paramValue, "Value");
    text(_CurrentValue.amount, sizeof _CurrentValue.amount, "15000");
    memset(PublicPurchaseMID, full ? 'M' : 0, sizeof PublicPurchaseMID);
    // Byte 6 is also the low half of the shift number, so the two vary together: 45 gives a count
    // of 3.
    PurchaseMIDCount = full ? 1000 : s[6] % 21;
    memset(_ChargeServices, full ? 'C' : 0, sizeof _ChargeServices);
    memset(_PaymentService, full ? 0xB : 0, sizeof _PaymentService);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    fill_globals(data);
    IsoMessage msg{};
    CreateMessage("0210", &msg);
    size_t pos = 8;
    while (pos + 3 <= size) {
        int number = data[pos] % ISO_FIELD_SLOTS;
        size_t len = data[pos + 1] | (data[pos + 2] << 8);
        pos += 3;
        // A length past the end of the input is cut to what remains: 300 with 10 bytes left
        // becomes 10, and the loop then ends.
        if (len > size - pos) len = size - pos;
        SetField(&msg, number, data + pos, static_cast<int>(len));  // exactly as long as its data
        pos += len;
    }
    // With data[0] = 0x0C the flag is 3 and the builder is 0, the one case that uses the flag.
    int flag = (data[0] >> 2) & 3;
    switch (data[0] & 3) {
        case 0: {
            std::unique_ptr<TransactionRecord> r(new TransactionRecord);
            ISO_CreateTransInf(flag, &msg, r.get());
            // The text area must end in a NUL even when the globals it may draw on have none.
            if (r->raw[TRN_OFF_RECEIPT_TEXT + TRN_LEN_RECEIPT_TEXT - 1] != 0) abort();
            if (!memchr(r->f.field48, 0, sizeof r->f.field48)) abort();
            break;
        }
        case 1: {
            std::unique_ptr<TransactionRecord> r(new TransactionRecord);
            ISO_CreateTransReqInf(&msg, r.get());
            if (!memchr(r->f.amount, 0, sizeof r->f.amount)) abort();
            break;
        }
        case 2: {
            std::unique_ptr<ChargeWalletRecord> r(new ChargeWalletRecord);
            ISO_CreateChargeWalletTransInf(&msg, r.get());
            if (!memchr(r->f.field48, 0, sizeof r->f.field48)) abort();
            if (!memchr(r->f.printText, 0, sizeof r->f.printText)) abort();
            break;
        }
        default: {
            std::unique_ptr<ChargeWalletRecord> r(new ChargeWalletRecord);
            // No field is checked here, so only a crash or a sanitizer report can fail this case.
            ISO_CreateTransReqInf_WalletCharge(&msg, r.get());
            break;
        }
    }
    // Freed only after the builder has run, since it reads the message's fields.
    ISO_FreeMem(&msg);
    return 0;
}
