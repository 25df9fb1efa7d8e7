// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "mstandin/hubscript.h"

// Purchase and QR calls that do no payment work: they turn their arguments into text, take a
// result from the hub or a default, and log it. The two option entries go through
// standin_flows::entry and so also appear in standin_flows::calls, while the inquiry and the QR
// generation reach only the call log.
unsigned char Flag_Shaparak = 1;

int qrPayment_GetInqueryOption(int parameter) { return standin_flows::entry("qrPayment_GetInqueryOption", parameter); }
int qrPayment_GetPurchaseOption(int parameter) { return standin_flows::entry("qrPayment_GetPurchaseOption", parameter); }
int qrPayment_Inquiry(const QrRecord *record, int type, int timeout, int mode) {
    // A null record is logged as none. The record's fields are read with strnlen, so one that
    // fills its array without an ending zero is not overrun.
    std::string args = "none";
    if (record)
        args = "\"" + std::string(record->serial, strnlen(record->serial, sizeof record->serial)) + "\", \"" +
               std::string(record->amount, strnlen(record->amount, sizeof record->amount)) + "\"";
    return standin_hub::scripted_call("qrPayment_Inquiry", 0,
                                      args + ", " + std::to_string(type) + ", " + std::to_string(timeout) + ", " +
                                          std::to_string(mode));
}
// The list starts with a count of 0; a test that fills entries must set QrProviderCount too, up to
// QR_PROVIDER_CAP.
QrProvider QrProviderList[QR_PROVIDER_CAP];
int32_t QrProviderCount = 0;
int qrPayment_GenerateQr(char *text, int type, int displayKind, int value, int providerId) {
    // At most 1000 characters of text are read and nothing is written back; null is logged as an
    // empty pair of quotes.
    const std::string code = text ? std::string(text, strnlen(text, 1000)) : std::string();
    // Unscripted, the generation fails with -1, unlike the inquiry, which gives 0.
    return standin_hub::scripted_call("qrPayment_GenerateQr", -1,
                                      "\"" + code + "\", " + std::to_string(type) + ", " + std::to_string(displayKind) +
                                          ", " + std::to_string(value) + ", " + std::to_string(providerId));
}
/* ---- the purchase entries the idle screen starts ---- */
char g_stScanedPurchaseId[97];

