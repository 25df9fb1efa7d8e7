// Builders of the journal records.
#include "mhost/trninfo.h"

#include <string.h>

#include "core/filemng.h"
#include "core/le.h"
#include "core/termconfig.h"
#include "host/iso8583.h"
#include "mcore/calendar.h"
#include "mcore/datetext.h"
#include "mcore/services.h"
#include "mdevice/vqtime.h"
#include "mhost/isoamount.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mstandin/ecr.h"
#include "mstandin/ecr.h"
#include "mcore/appstate.h"
#include "mhost/purchasevars.h"

namespace {

// Fills journal records for answered transactions and for requests, in an ordinary and a
// charge-wallet form. Each builder clears its record, then copies values from the ISO message and
// from the globals of the running transaction, so a value that is absent simply stays empty. The
// processing code then selects extra steps, and some of these overwrite what an earlier step
// wrote, notably the origin, the print text and field 48. The order of the steps is therefore part
// of the result.
struct Bytes {
    const unsigned char *p = nullptr;
    int n = 0;
    bool present = false;
};

// The value of field n; absent when the bitmap lacks it or the slot holds nothing.
Bytes field(const IsoMessage *m, int n) {
    Bytes b;
    if (!m || !HasField(m, n) || n < 0 || n >= ISO_FIELD_SLOTS) return b;
    const IsoField *f = m->fields[n];
    if (!f || !f->data || f->len < 0) return b;
    // The pointer borrows the message's own buffer: it is valid only while the message keeps that
    // field, and the data is bounded by n, not by a NUL.
    b.p = f->data;
    b.n = f->len;
    b.present = true;
    return b;
}

// Bounded because a fixed-width value may fill its array without a NUL.
size_t text_len(const char *s, size_t max) { return strnlen(s, max); }

// Copies at most width - 1 bytes and a NUL (dst is zero already).
void put_text(char *dst, size_t width, const void *src, size_t n) {
    // width counts the NUL and must be at least 1, since width - 1 is unsigned.
    if (n > width - 1) n = width - 1;
    if (n) memcpy(dst, src, n);
    dst[n] = 0;
}

// An absent field leaves dst untouched, which is why the records are cleared first.
void put_field(char *dst, size_t width, const IsoMessage *m, int n) {
    Bytes b = field(m, n);
    if (b.present) put_text(dst, width, b.p, static_cast<size_t>(b.n));
}

// Amount text of a 12-digit amount field; "0" when absent.
void put_amount(char *dst13, const IsoMessage *m, int n) {
    Bytes b = field(m, n);
    // An absent field is passed on with length 0, so the null pointer goes with no bytes to read.
    int len = b.present ? (b.n < 12 ? b.n : 12) : 0;
    ISO_GetAmount(reinterpret_cast<const char *>(b.p), len, dst13);
}

// The text of the field (up to a NUL), blanks removed at both ends, then left-padded with '0' to `pad` characters and cut to it.
void put_trimmed(char *dst, size_t pad, const IsoMessage *m, int n) {
    Bytes b = field(m, n);
    if (!b.present) return;
    int s = 0, e = static_cast<int>(strnlen(reinterpret_cast<const char *>(b.p), static_cast<size_t>(b.n)));
    while (s < e && b.p[s] == ' ') ++s;
    while (e > s && b.p[e - 1] == ' ') --e;
    size_t len = static_cast<size_t>(e - s);
    // Too long a value loses its tail, not its head. With pad 6, " 123 " becomes "000123" and an
    // all-blank field becomes "000000"; dst needs pad + 1 bytes.
    if (len > pad) len = pad;
    size_t zeros = pad - len;
    memset(dst, '0', zeros);
    memcpy(dst + zeros, b.p + s, len);
    dst[pad] = 0;
}

void put_mti(char *dst5, const IsoMessage *m) {
    if (!m) return;
    size_t n = strnlen(m->mti, 4);
    memcpy(dst5, m->mti, n);
    dst5[n] = 0;
}


void put_terminal_id(char *dst9) {
    if (_TermConfig) put_text(dst9, 9, _TermConfig->terminalId, text_len(_TermConfig->terminalId, 8));
}

// Packs two digit characters into one byte: '2','5' gives 0x25.
uint8_t bcd_pair(const unsigned char *two) {
    return static_cast<uint8_t>(((two[0] & 0x0F) << 4) | (two[1] & 0x0F));
}

// BCD date-time: month to second from field 46 (when it holds YYMMDDhhmmss) or from fields 13
// (MMDD) and 12 (hhmmss), the year from the terminal clock.
void put_datetime(uint8_t *dst, const IsoMessage *m, bool use46) {
    Bytes f46 = field(m, 46);
    if (use46 && f46.present && f46.n >= 12) {
        // Starts two characters in, past the year: "240517123045" gives the bytes 05 17 12 30 45
        // after the year byte.
        for (int i = 0; i < 5; ++i) dst[1 + i] = bcd_pair(f46.p + 2 + 2 * i);
    } else {
        unsigned char mmddhhmmss[10];
        // Prefilled with '0' so that a missing or short field yields zeros: "0517" in field 13 and
        // no field 12 gives 05 17 00 00 00.
        memset(mmddhhmmss, '0', sizeof mmddhhmmss);
        Bytes f13 = field(m, 13), f12 = field(m, 12);
        if (f13.present) memcpy(mmddhhmmss, f13.p, static_cast<size_t>(f13.n < 4 ? f13.n : 4));
        if (f12.present) memcpy(mmddhhmmss + 4, f12.p, static_cast<size_t>(f12.n < 6 ? f12.n : 6));
        for (int i = 0; i < 5; ++i) dst[1 + i] = bcd_pair(mmddhhmmss + 2 * i);
    }
    unsigned char now[6];
    VqGetTime(now);
    dst[0] = now[0];
}

void put_date_number(uint8_t *dst) {
    char now[32] = {0};
    NowTime(now);
    // Stored byte by byte in little-endian order, as the record's numbers are raw byte arrays.
    wr_le32(dst, static_cast<uint32_t>(GetTxnDate(now)));
}

// An exact match of six characters. proc[6] is read only once the six have matched, so a shorter
// code is not read past its NUL.
bool is(const char *proc, const char *code) { return strncmp(proc, code, 6) == 0 && proc[6] == 0; }
bool begins(const char *proc, const char *code) { return strncmp(proc, code, 6) == 0; }

int32_t input_int(const uint8_t *p) { return rd_les32(p); }

// The selected payment service, or null when none is selected (or the index is out of the table).
const PaymentServiceRecord *selected_service() {
    if (_PaymentServiceID < 0 || _PaymentServiceID >= PAYSERVICE_CAP) return nullptr;
    return &_PaymentService[_PaymentServiceID];
}

// Null for an index outside the table; callers then keep the amount they already have.
const ChargeServiceRecord *charge_service(int32_t index) {
    if (index < 0 || index >= CHARGESERVICE_CAP) return nullptr;
    return &_ChargeServices[index];
}

// Without a terminal configuration the result is 0, which matches none of the cash-register rules.
int protocol() { return _TermConfig ? _TermConfig->PcPosProtocol : 0; }
bool ssp1126_running() { return protocol() == 4 && SSP1126Operation.load() == 255; }

// Purchase text: the title, a blank, the parameter label, and the value 35 characters after the
// title's end; cut to the print-text width.
void put_purchase_type(char *dst, size_t width) {
    const TransactionInput &in = _CurrentValue;
    size_t tlen = text_len(in.flowText, sizeof in.flowText);
    // Without a title nothing is written, so the label and value are not printed alone.
    if (tlen == 0) return;
    char buf[sizeof in.flowText + 64] = {0};
    memcpy(buf, in.flowText, tlen);
    buf[tlen] = ' ';
    size_t llen = text_len(in.paramLabel, sizeof in.paramLabel);
    memcpy(buf + tlen + 1, in.paramLabel, llen);
    size_t vlen = text_len(in.paramValue, sizeof in.paramValue);
    // For a title of 8 characters the label starts at 9 and the value at 43. A label longer than
    // 34 characters has its tail overwritten by the value.
    memcpy(buf + tlen + 35, in.paramValue, vlen);
    size_t end = tlen + 35 + vlen;
    // A long label may reach beyond a short value; the end is whichever lies further.
    if (end < tlen + 1 + llen) end = tlen + 1 + llen;
    // The bytes between the label and the value stay NUL, as readers expect.
    size_t n = end < width - 1 ? end : width - 1;
    // Copied by length, not as a string: strlen of the result stops after the label, so the value
    // is reached only by its offset.
    memcpy(dst, buf, n);
    dst[n] = 0;
}

// The cash register's print text replaces the additional print text (at most width - 1 bytes).
void put_register_text(char *dst, size_t width) {
    size_t n = text_len(PrintAdditionalData, sizeof PrintAdditionalData);
    // An empty register text keeps the print text built earlier.
    if (n == 0) return;
    // dst may already hold a purchase text, whose value sits behind NULs; clearing the whole width
    // removes it.
    memset(dst, 0, width);
    put_text(dst, width, PrintAdditionalData, n);
}

// Writes the number only when shift management is on and the shift state is 1; otherwise the field
// stays empty.
void put_shift(TransactionFields &r) {
    if (!_TermConfig || rd_le16(_TermConfig->shiftManagement) != 1) return;
    if (rd_le16(_ShiftConfig.state) != 1) return;
    unsigned number = rd_le16(_ShiftConfig.openNumber);
    if (number > 9999) return;  // does not fit the field: left empty
    char digits[8];
    int n = 0;
    char rev[8];
    // The loop runs at least once, so number 0 yields "0". Digits come out lowest first and are
    // reversed below.
    do {
        rev[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    for (int i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
    // A 4-digit number fills the field; its NUL is the first byte of the bill type.
    memcpy(r.shiftNumber, digits, static_cast<size_t>(n));
    // Writing into billType does no harm to a bill record, since the callers use this only for
    // codes "000000" and "800000", while billType is filled for "400000".
    if (n < 4) r.shiftNumber[n] = 0;
    else r.billType[0] = 0;
}

// Origin by the cash-register protocol; `fallback` when no rule applies.
uint8_t origin_by_protocol(uint8_t fallback) {
    // The first matching rule wins. The scale model counts only with protocol 6; protocol 1 gives
    // 5 whatever the scale.
    int p = protocol();
    if (p == 2) return 6;
    if (ssp1126_running()) return 7;
    if (p == 5) return 8;
    uint16_t scale = _TermConfig ? rd_le16(_TermConfig->scaleModel) : 0;
    if (p == 1 || (p == 6 && (scale == 7 || scale == 8))) return 5;
    return fallback;
}

// The cash-register rule of the top-up, charge, bill and payment-service codes.
void cash_register_rule(TransactionFields &r) {
    // When neither rule applies, the caller's origin and print text both stay: a bill keeps origin
    // 2.
    if (ssp1126_running()) r.originKind = 7;
    else if (protocol() == 5) r.originKind = 8;
    else return;
    put_register_text(r.printText, sizeof r.printText);
}

void put_bill_ids(char *dst, size_t width) {
    char buf[40] = {0};
    size_t a = text_len(BillId, sizeof BillId), b = text_len(PayId, sizeof PayId);
    memcpy(buf, BillId, a);
    buf[a] = '=';
    memcpy(buf + a + 1, PayId, b);
    // The target already holds the message's field 48 in one caller, so it is cleared before the
    // joined "bill=pay" text goes in.
    memset(dst, 0, width);
    put_text(dst, width, buf, a + 1 + b);
}

}  // namespace

// Builds the record of an answered transaction. flag is stored in it, and the value 1 makes it a
// payment-service record whatever the processing code.
extern "C" void ISO_CreateTransInf(int flag, const IsoMessage *msg, TransactionRecord *rec) {
    if (!rec) return;
    // The helpers below skip absent fields, so this clearing is what makes those fields read as
    // empty.
    memset(rec, 0, sizeof *rec);
    TransactionFields &r = rec->f;
    r.payServiceFlag = static_cast<uint8_t>(flag);
    char proc[7] = {0};
    {
        Bytes f3 = field(msg, 3);
        if (f3.present) put_text(proc, sizeof proc, f3.p, static_cast<size_t>(f3.n));
    }
    // 2: the amount
    bool by_f5 = (begins(proc, "300000") || begins(proc, "370000") || begins(proc, "600000") || flag == 1) &&
                 _TermConfig && _TermConfig->switchProfile == 1;
    put_amount(r.amount, msg, by_f5 ? 5 : 4);
    r.originKind = 0;
    // 3, 4, 5
    if (field(msg, 6).present) put_amount(r.f6Amount, msg, 6);  // empty without one, not "0"
    put_field(r.field48, sizeof r.field48, msg, 48);
    put_mti(r.mti, msg);
    // 6: the PAN
    size_t pan = text_len(PANlen, sizeof PANlen);
    if (pan) put_text(r.pan, sizeof r.pan, PANlen, pan);
    if (begins(proc, "900000") || begins(proc, "920000") || begins(proc, "910000")) {
        // For these codes the card number is replaced. Field 2 goes in from the second position,
        // so "1234567890" gives "01234567890" with zeros behind it; without field 2 only zeros
        // remain.
        memset(r.pan, '0', sizeof r.pan);
        Bytes f2 = field(msg, 2);
        if (f2.present) memcpy(r.pan + 1, f2.p, static_cast<size_t>(f2.n < 10 ? f2.n : 10));
    }
    // 7, 8
    memcpy(r.procCode, proc, sizeof proc);
    put_trimmed(r.rrn, 12, msg, 37);
    // A fixed text: field 39 of the message is not consulted here.
    memcpy(r.respCode, "00", 2);
    put_terminal_id(r.terminalId);
    put_field(r.stan, sizeof r.stan, msg, 11);
    put_trimmed(r.approval, 6, msg, 38);
    // 9: field 54, whole 20-character entries only
    const PaymentServiceRecord *svc = selected_service();
    {
        Bytes f54 = field(msg, 54);
        bool fuel = svc && svc->serviceType == 11;
        bool take05 = !is(proc, "300000") && !is(proc, "350000") && !is(proc, "370000");
        // Stops before a partial entry: a 50-byte field yields two entries and its last 10 bytes
        // are ignored. If a type occurs twice, the later entry overwrites the earlier.
        for (int k = 0; f54.present && 20 * k + 20 <= f54.n; ++k) {
            const unsigned char *e = f54.p + 20 * k;
            // Within an entry the type sits at offsets 2 and 3 and the 12-digit amount at offset
            // 8.
            if (fuel && e[2] == '4' && e[3] == '1') put_text(r.amount41, sizeof r.amount41, e + 8, 12);
            if (take05 && e[2] == '0' && e[3] == '5') put_text(r.amount05, sizeof r.amount05, e + 8, 12);
        }
    }
    // 10
    put_field(r.cardLabel, sizeof r.cardLabel, msg, 60);
    put_field(r.settleAccount, sizeof r.settleAccount, msg, 61);
    // 11
    if (!is(proc, "280000")) put_purchase_type(r.printText, sizeof r.printText);
    // 12
    put_date_number(r.dateNumber);
    // The index is stored even when it selects no service; the group, service and type then stay
    // zero.
    wr_les32(r.payServiceIndex, _PaymentServiceID);
    if (svc) {
        memcpy(r.payGroupId, svc->groupId, 4);
        memcpy(r.payServiceId, svc->serviceId, 4);
        r.payServiceType = svc->serviceType;
    }
    memcpy(r.purchaseCount, _CurrentValue.purchaseCount, 4);
    // 13: purchase
    if (is(proc, "000000")) {
        r.originKind = origin_by_protocol(1);
        int p = protocol();
        // These are the protocols that give origin 6, 7 or 8; for the others the purchase text
        // stays.
        if (p == 2 || ssp1126_running() || p == 5) put_register_text(r.printText, sizeof r.printText);
        put_shift(r);
    }
    // 14
    put_datetime(r.dateTime, msg, true);
    // 15, 16: top-up, charge PIN
    if (is(proc, "370000")) {
        r.originKind = 4;
        cash_register_rule(r);
    }
    if (is(proc, "300000")) {
        r.originKind = 4;
        // Only the low 16 bits of the selected index fit the record; other codes store 0.
        wr_le16(r.chargeIndex, static_cast<uint16_t>(input_int(_CurrentValue.itemIndex)));
        cash_register_rule(r);
    } else {
        wr_le16(r.chargeIndex, 0);
    }
    // 17: bill
    if (is(proc, "400000")) {
        r.originKind = 2;
        // Replaces the field 48 copied from the message above.
        put_bill_ids(r.field48, sizeof r.field48);
        put_text(r.billType, sizeof r.billType, BillType, text_len(BillType, sizeof BillType));
        cash_register_rule(r);
    }
    // 18: payment service
    if (is(proc, "600000") || flag == 1) {
        // With flag 1 this overrides the origin set by an earlier step: code "000000" had 1 and
        // ends with 3, unless a cash-register rule then changes it.
        r.originKind = 3;
        cash_register_rule(r);
    }
    // 19: purchase with ID
    if (is(proc, "800000")) {
        // Kinds -5 and -7 store a list of entries, -6 stores only the kind, and any other kind
        // stores the single ID under kind -2.
        if (BuyTypeID == -5 || BuyTypeID == -7) {
            int count = PurchaseMIDCount;
            // The cap keeps the copy inside the record's array; entries beyond it are dropped.
            if (count > TRN_MID_ENTRIES) count = TRN_MID_ENTRIES;
            for (int i = 0; i < count; ++i) {
                const char *t = reinterpret_cast<const char *>(PublicPurchaseMID[i]) + TRN_MID_TEXT;
                char *d = reinterpret_cast<char *>(r.purchaseMids[i]) + TRN_MID_TEXT;
                // Only the text part of an entry is copied; the bytes before TRN_MID_TEXT stay
                // zero.
                put_text(d, TRN_MID_ENTRY_SIZE - TRN_MID_TEXT, t, text_len(t, TRN_MID_ENTRY_SIZE - TRN_MID_TEXT));
            }
            wr_les32(r.purchaseIdKind, BuyTypeID);
        } else if (BuyTypeID == -6) {
            wr_les32(r.purchaseIdKind, -6);
        } else {
            put_text(r.purchaseId, sizeof r.purchaseId, PublicPurchaseID, text_len(PublicPurchaseID, sizeof PublicPurchaseID));
            wr_les32(r.purchaseIdKind, -2);
        }
        put_shift(r);
        // The fallback is the origin so far: 0 for this code, or 3 when flag is 1.
        r.originKind = origin_by_protocol(r.originKind);
        put_register_text(r.printText, sizeof r.printText);
    }
    // 20: settled amount
    bool settled = false;
    Bytes f47 = field(msg, 47);
    // The settled amount is taken from field 63 only for a purchase with field 47 present and
    // fetchField63 set, and only if the processing succeeds.
    if (f47.present && fetchField63 == 1 && is(proc, "000000")) {
        char f63[13] = {0};
        if (field63Process(msg, f63) == 0) {
            ISO_GetAmount(f63, 12, r.settledAmount);
            memcpy(r.field47, f47.p, static_cast<size_t>(f47.n < 100 ? f47.n : 100));
            settled = true;
        }
    }
    // Without a separate settled amount the two amounts are equal, so readers need not test for an
    // empty one.
    if (!settled) memcpy(r.settledAmount, r.amount, sizeof r.amount);
}

// Builds the record from the request alone: the amount comes from the entered value, and the date
// and time from fields 13 and 12, not 46. The result is 0 on each path, including a null record.
extern "C" int ISO_CreateTransReqInf(const IsoMessage *req, TransactionRecord *rec) {
    if (!rec) return 0;
    memset(rec, 0, sizeof *rec);
    TransactionFields &r = rec->f;
    put_text(r.amount, sizeof r.amount, _CurrentValue.amount, text_len(_CurrentValue.amount, sizeof _CurrentValue.amount));
    put_mti(r.mti, req);
    put_text(r.pan, sizeof r.pan, PANlen, text_len(PANlen, sizeof PANlen));
    put_field(r.procCode, sizeof r.procCode, req, 3);
    memcpy(r.respCode, "00", 2);
    put_terminal_id(r.terminalId);
    put_field(r.stan, sizeof r.stan, req, 11);
    put_datetime(r.dateTime, req, false);
    if (is(r.procCode, "300000")) {
        int32_t index = input_int(_CurrentValue.itemIndex);
        wr_le16(r.chargeIndex, static_cast<uint16_t>(index));
        if (const ChargeServiceRecord *c = charge_service(index)) {
            // Clears the entered amount first, so that a shorter table amount leaves none of its
            // digits behind. An index outside the table keeps the entered amount.
            memset(r.amount, 0, sizeof r.amount);
            put_text(r.amount, sizeof r.amount, c->amount, text_len(c->amount, sizeof c->amount));
        }
    }
    if (is(r.procCode, "400000")) put_bill_ids(r.field48, sizeof r.field48);
    return 0;
}

extern "C" void ISO_CreateChargeWalletTransInf(const IsoMessage *msg, ChargeWalletRecord *rec) {
    if (!rec) return;
    memset(rec, 0, sizeof *rec);
    ChargeWalletFields &r = rec->f;
    put_amount(r.amount, msg, 4);
    put_field(r.procCode, sizeof r.procCode, msg, 3);
    put_amount(r.f6Amount, msg, 6);
    put_mti(r.mti, msg);
    // Only these two codes record the card number and the card label; for others both stay empty,
    // even if PANlen still holds a number.
    bool card = is(r.procCode, "850000") || is(r.procCode, "860000");
    size_t pan = text_len(PANlen, sizeof PANlen);
    if (card && pan) put_text(r.pan, sizeof r.pan, PANlen, pan);
    put_trimmed(r.rrn, 12, msg, 37);
    memcpy(r.respCode, "00", 2);
    put_terminal_id(r.terminalId);
    put_field(r.stan, sizeof r.stan, msg, 11);
    put_trimmed(r.approval, 6, msg, 38);
    Bytes f47 = field(msg, 47);
    // The wallet record keeps at most 20 bytes of field 47, against 100 in the ordinary record.
    if (f47.present) memcpy(r.field47, f47.p, static_cast<size_t>(f47.n < 20 ? f47.n : 20));
    put_field(r.field48, sizeof r.field48, msg, 48);
    put_date_number(r.dateNumber);
    memcpy(r.purchaseCount, _CurrentValue.purchaseCount, 4);
    wr_les32(r.payServiceIndex, _PaymentServiceID);
    put_datetime(r.dateTime, msg, true);
    if (is(r.procCode, "340000") || is(r.procCode, "390000"))
        wr_le16(r.chargeIndex, static_cast<uint16_t>(input_int(_CurrentValue.itemIndex)));
    put_purchase_type(r.printText, sizeof r.printText);
    if (card) put_field(r.cardLabel, sizeof r.cardLabel, msg, 60);
}

extern "C" void ISO_CreateTransReqInf_WalletCharge(const IsoMessage *req, ChargeWalletRecord *rec) {
    if (!rec) return;
    memset(rec, 0, sizeof *rec);
    ChargeWalletFields &r = rec->f;
    put_mti(r.mti, req);
    put_field(r.procCode, sizeof r.procCode, req, 3);
    memcpy(r.respCode, "00", 2);
    put_terminal_id(r.terminalId);
    put_field(r.stan, sizeof r.stan, req, 11);
    put_datetime(r.dateTime, req, false);
    Bytes f4 = field(req, 4);
    // Field 4 is copied as it stands, without passing through ISO_GetAmount as in the answer's
    // record.
    if (f4.present && f4.n > 0) put_text(r.amount, sizeof r.amount, f4.p, static_cast<size_t>(f4.n));
    const char *p = r.procCode;
    // For these codes the amount in the charge table, when the index is valid, takes precedence
    // over field 4.
    if (is(p, "300000") || is(p, "340000") || is(p, "390000") || is(p, "370000")) {
        int32_t index = input_int(_CurrentValue.itemIndex);
        wr_le16(r.chargeIndex, static_cast<uint16_t>(index));
        if (const ChargeServiceRecord *c = charge_service(index)) {
            memset(r.amount, 0, sizeof r.amount);
            put_text(r.amount, sizeof r.amount, c->amount, text_len(c->amount, sizeof c->amount));
        }
    }
    Bytes f47 = field(req, 47);
    if (f47.present) memcpy(r.field47, f47.p, static_cast<size_t>(f47.n < 20 ? f47.n : 20));
    if (is(p, "400000")) put_bill_ids(r.field48, sizeof r.field48);
}
