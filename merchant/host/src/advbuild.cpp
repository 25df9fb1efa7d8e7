// The advice builders of the engine (see mhost/advice.h).
#include <stddef.h>
#include <string.h>

#include <string>

#include "host/hostcrypto.h"
#include "host/iso8583.h"
#include "hostfields.h"
#include "core/filemng.h"
#include "mcore/conv.h"
#include "mhost/advice.h"
#include "ecr/flattlv.h"
#include "print/receipts.h"

using namespace hostfields;

namespace {

// The amount without its leading zeros; "0" for all zeros.
std::string amount_of(const std::string &v) {
    size_t i = v.find_first_not_of('0');
    return i == std::string::npos ? std::string("0") : v.substr(i);
}

constexpr size_t kPosAuthTaxMemoryId = 277;
constexpr size_t kTaxArea = offsetof(ReceiptPrintResult, text);
constexpr size_t kTaxAreaSize = sizeof(ReceiptPrintResult::text);
constexpr size_t kTaxRrnAt = 11;
static_assert(kTaxArea == 6 && kTaxAreaSize == 50, "the tax string goes into bytes 6-55 of the receipt record");

// The tax string of the advice into the receipt record's text area: the memory ID turned into
// digits, the answer's reference number at 11, then the string in their place. The message of
// field 121 carries only the record's first six bytes, so the string stays with the record. A
// converted ID of more than 10 characters would run into the reference number, so it is handed
// over apart.
void put_tax_string(const IsoMessage *answer, unsigned char *receipt) {
    char *area = reinterpret_cast<char *>(receipt + kTaxArea);
    char id[24] = {};
    memcpy(id, _PosAuth.bytes + kPosAuthTaxMemoryId, 5);
    convertTaxCode(id);
    const std::string rrn = text(answer, 37).substr(0, 12);
    memset(area, 0, kTaxAreaSize);
    const size_t n = strlen(id);
    if (n <= 10) {
        memcpy(area, id, n);
        memcpy(area + kTaxRrnAt, rrn.data(), rrn.size());
        iso_createTaxString(area);
    } else {
        iso_createTaxStringFrom(id, rrn.c_str(), area);
    }
}

// The receipt-result TLV as upper-case hex: false when it cannot be built.
bool receipt_hex(const unsigned char *receipt, std::string &out) {
    unsigned char tlv[256];
    int32_t len = 0;
    if (!TLV_PrintReceiptResultTlvBuffer(reinterpret_cast<const ReceiptPrintResult *>(receipt), tlv, &len) ||
        len < 0 || len > 256)
        return false;
    out.assign(static_cast<size_t>(len) * 2, '\0');
    bcd2str2(tlv, out.data(), len);
    return true;
}

}  // namespace

extern "C" {

int trnMng_SaveVerify(IsoMessage *request, IsoMessage *answer, unsigned char *receipt) {
    if (!request) return 0;
    AdviceRecord rec;
    memset(&rec, 0, sizeof rec);
    unsigned char *r = rec.raw;
    if (has(request, 2)) put(r, ADV_OFF_PAN, 20, text(request, 2));
    put(r, ADV_OFF_PROC, 7, text(request, 3));
    put(r, ADV_OFF_AMOUNT, 13, text(request, 4));
    const std::string pc = proc(request);
    // The amount the advice confirms: the cardholder-billing amount of the answer when it sent
    // one, else the amount it approved, else the amount asked for; never 0 for a missing field.
    std::string confirm = pc == "390000" || pc == "340000" ? text(request, 4)
                          : pc == "280000"                 ? text(answer, 5)
                          : has(answer, 6)                 ? text(answer, 6)
                          : has(answer, 4)                 ? text(answer, 4)
                                                           : text(request, 4);
    put(r, ADV_OFF_CONFIRM, 13, pc == "390000" || pc == "340000" ? confirm : amount_of(confirm));
    std::string dt = text(request, 13).substr(0, 4) + text(request, 12).substr(0, 6);
    memcpy(r + ADV_OFF_DATETIME, dt.data(), dt.size() < 10 ? dt.size() : 10);
    put(r, ADV_OFF_TRACE, 7, text(request, 11).substr(0, 6));
    put(r, ADV_OFF_TIME, 7, text(request, 12));
    put(r, ADV_OFF_DATE, 5, text(request, 13));
    put(r, ADV_OFF_F22, 4, text(request, 22));
    put(r, ADV_OFF_F32, 12, text(request, 32));
    if (has(request, 36)) put(r, ADV_OFF_F36, 100, text(request, 36));
    put(r, ADV_OFF_RRN, 13, text(answer, 37));
    if (request->keepField48 && has(request, 48)) put(r, ADV_OFF_F48, 30, text(request, 48));
    if (has(request, 49)) {
        uint16_t cur = static_cast<uint16_t>(asc_to_int(text(request, 49).c_str(), 5));
        r[ADV_OFF_CURRENCY] = static_cast<unsigned char>(cur);
        r[ADV_OFF_CURRENCY + 1] = static_cast<unsigned char>(cur >> 8);
    }
    if (cfg()[709] != 2 && receipt) {
        put_tax_string(answer, receipt);
        std::string hex;
        if (!receipt_hex(receipt, hex)) return 0;
        put(r, ADV_OFF_F121, ADV_OFF_F48 - ADV_OFF_F121, hex);
    }
    put(r, ADV_OFF_TID, 9, cfg_text(585, 8));
    if (!Ver_Open()) return 0;
    if (Ver_AddVerify(&rec) < 0) return 0;
    Ver_Close();
    return 1;
}

int trnMng_UpdateVerify_Field121(IsoMessage *request, IsoMessage *answer, unsigned char *receipt) {
    if (!request || !answer || !receipt) return 0;
    put_tax_string(answer, receipt);
    std::string hex;
    if (!receipt_hex(receipt, hex)) return 0;
    return Ver_UpdateField121(text(request, 11).substr(0, 6).c_str(), text(request, 12).c_str(),
                              text(request, 13).c_str(), hex.c_str());
}

}  // extern "C"
