// The QR text a protocol-2 register's purchase composes on the terminal, the QR screen and the
// QR receipt.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/filemng.h"
#include "core/fileroller.h"
#include "core/le.h"
#include "core/records.h"
#include "core/smallsvc.h"
#include "core/termconfig.h"
#include "korva.h"
#include "mcore/amount.h"
#include "mcore/textops.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mdevice/vqwindow.h"
#include "print/receipts.h"
#include "purchase/qrpay.h"

namespace {

// The merchant name of the authorisation record: 31 bytes from byte 20.
constexpr size_t kNameOffset = 20, kNameSize = 31;
// "\uXXXX" for each of its bytes, and the terminator.
constexpr size_t kEscapedSize = kNameSize * 6 + 1;
constexpr int kJsonMax = 1024;

const buytext::Text kGeneralFailure{"General Failure", "خطا در عمليات"};

// Every byte of the name as "\u" and the digits of its UTF-16 code unit, high byte first. A byte
// the conversion refuses leaves a bare "\u".
void escape_name(char *out) {
    // The name is read straight from the record and may fill all 31 bytes without a terminator, so
    // the length loop stops at kNameSize as well as at a zero byte. An empty name leaves out as
    // "".
    const char *name = reinterpret_cast<const char *>(_PosAuth.bytes + kNameOffset);
    size_t len = 0;
    while (len < kNameSize && name[len] != 0) ++len;
    size_t at = 0;
    out[0] = 0;
    for (size_t i = 0; i < len; ++i) {
        char unit[10] = {};
        int n = OsCodeConvert("cp1256", "UNICODE", name + i, 1, unit, sizeof unit);
        if (n < 0) n = 0;
        // Two bytes at most keeps each name byte to six output characters, the figure kEscapedSize
        // is built on; a longer conversion would push at past the buffer.
        if (n > 2) n = 2;
        at += static_cast<size_t>(snprintf(out + at, kEscapedSize - at, "\\u"));
        for (int k = n - 1; k >= 0; --k)
            at += static_cast<size_t>(snprintf(out + at, kEscapedSize - at, "%02x", static_cast<uint8_t>(unit[k])));
    }
}

// Gives 0 when no configuration is loaded, so callers need no null check of their own.
uint16_t currency() { return _TermConfig ? rd_le16(_TermConfig->currency) : 0; }

std::string terminal_id() {
    if (!_TermConfig) return "";
    return std::string(_TermConfig->terminalId, strnlen(_TermConfig->terminalId, sizeof _TermConfig->terminalId));
}

// Copies a fixed-width field that may have no terminator: the copy ends at the first zero byte or
// at size, whichever comes first.
std::string bounded(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

// "1,500 IRR": the amount with separators, a blank and the currency title.
std::string amount_line(const char *digits) {
    char formatted[40] = {}, title[40] = {};
    FormatAmount(digits, formatted);
    GetCurrencyTitle(currency(), title);
    return std::string(formatted) + " " + title;
}

}  // namespace

// Returns 1 with the text in out, or 0 with out untouched: on a null argument, a non-zero flag, an
// oversized JSON or a failed store. The longest text is "0,1024," plus 1024 characters of JSON, a
// comma and four hex digits, so out must hold 1037 bytes with the terminator.
extern "C" int qrPayment_generateQrBuffer(const QrRequest *request, char *out) {
    if (!request || !out || request->flags[0] != 0 || request->flags[1] != 0) return 0;
    char name[kEscapedSize];
    escape_name(name);
    const std::string id = bounded(request->qrId, sizeof request->qrId);
    // One byte longer than the id field, so an id that fills its field and has no leading zeros
    // still fits with its terminator. An id of "000000012345" goes into the JSON as "12345", while
    // the stored record keeps the padded id.
    char stan[sizeof request->qrId + 1] = {};
    RemovePadLeft(id.c_str(), stan, '0');
    const std::string amount = bounded(request->amount, sizeof request->amount);
    char json[kJsonMax + 1];
    const int len = snprintf(json, sizeof json,
                             "{\"Ver\":\"1.0\",\"IM\":\"0\",\"Lang\":\"0\",\"MerName\":\"%s\",\"TermID\":\"%s\","
                             "\"Amnt\":\"%s\",\"Curr\":\"%d\",\"STAN\":\"%s\"}",
                             name, terminal_id().c_str(), amount.c_str(), currency(), stan);
    // snprintf returns the length the full text would have had, so a value above kJsonMax means
    // the JSON was cut. It is refused, since a cut object would not parse and its checksum would
    // cover the wrong text. Exactly 1024 still fits.
    if (len < 0 || len > kJsonMax) return 0;
    // The checksum covers the JSON alone, not the two numbers and commas put before it.
    const uint16_t fcs = compute_fcs(reinterpret_cast<const uint8_t *>(json), len);
    char text[kJsonMax + 32];
    // A JSON of 180 characters with checksum 0x0a3f becomes "0,180,{...},0a3f"; the length is that
    // of the JSON, not of the whole text.
    snprintf(text, sizeof text, "%d,%d,%s,%04x", 0, len, json, fcs);
    // Stored before the text is handed out: a code the inquiry could not find is never shown.
    if (qrPayment_appendRecord(FN_QRLIST_LOCAL, amount.c_str(), id.c_str(), QR_STATUS_SETTLED, "") != 0) {
        buytext::box(&buytext::kError, &kGeneralFailure, nullptr, buytext::kMessage, 1);
        return 0;
    }
    memcpy(out, text, strlen(text) + 1);
    return 1;
}

// Clears the screen, measures the code, then draws it with the amount and id in a layout chosen by
// model. It returns 27 whether the code was drawn or an argument was null, so the result does not
// tell the two apart.
extern "C" int qrPayment_displayQr(const char *title, const QrRequest *request, const char *qrText, int) {
    if (!request || !qrText) return 27;
    Vqkbmute(1);
    VqScrClr();
    const int model = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    const bool small = model == 0 || model == 1 || model == 2 || model == 5;
    // The same scale and level go to the measuring call and to the drawing calls; if they
    // differed, the centring below would be worked out for another size of code.
    const int scale = 4, level = small ? 3 : 2;
    int w = 0, h = 0;
    vqScr_getQrSize(scale, level, qrText, &w, &h);
    const std::string amount = amount_line(bounded(request->amount, sizeof request->amount).c_str());
    const std::string id = buytext::cp1256("شناسه") + bounded(request->qrId, sizeof request->qrId);
    const int width = Display_Size_Types.screenWidth > 0 ? Display_Size_Types.screenWidth : 240;
    // Centres the code: a width of 148 on a 240-wide screen starts at 46. A code as wide as the
    // screen or wider starts at 0 instead of at a negative column.
    const int x = w < width ? (width - w) / 2 : 0;
    // Models 0 and 5 show the amount as the title and do not use the caller's title. The other
    // models show the caller's title and put the label, amount and id on their own rows above the
    // code.
    if (model == 0 || model == 5) {
        MSG_Show_Title(amount.c_str(), 88);
        vqScr_displayQr(x, 45, scale, level, qrText, 1);
        VqScrPrint_new_2(0, 170, 24, 68, 1, id.c_str(), id.c_str());
    } else {
        MSG_Show_Title(title ? title : "", 88);
        const int top = Display_Size_Types.firstContentRow;
        VqScrPrintCenter(static_cast<unsigned char>(top + 2), 0, buytext::pick("Amount", "مبلغ").c_str());
        VqScrPrintCenter(static_cast<unsigned char>(top + 4), 0, amount.c_str());
        VqScrPrintCenter(static_cast<unsigned char>(top + 6), 0, id.c_str());
        vqScr_displayQr(x, model == 1 || model == 2 ? 125 : 310, scale, level, qrText, 7);
    }
    VqTimerSet(0, 200);
    return 27;
}

// Returns 1 only when the printer status is 0 after the whole receipt has been issued. It prints
// what it is given and stores nothing, so it can be called again with the same text.
extern "C" int qrPayment_printQr(const QrRequest *request, const char *qrText) {
    if (!request || !qrText) return 0;
    // Lives until the function returns, so its destructor runs after the status has been read on
    // either exit.
    PrnReceiptScope whole;
    std::string title = buytext::pick("QR Payment", "پرداخت با QR");
    unsigned char now[6] = {};
    VqGetTime(now);
    Rep_PrintLogo(title.c_str(), now, nullptr, 0, 1);
    Rep_PrintLine();
    const std::string tid = terminal_id();
    Rep_PrintTerminalID(tid.c_str());
    const std::string id = bounded(request->qrId, sizeof request->qrId);
    Rep_Print(buytext::pick("QR ID:", "شناسه QR:").c_str(), id.c_str(), 0, 0);
    if (buytext::english()) VqPrnStep(5);
    char formatted[40] = {};
    FormatAmount(bounded(request->amount, sizeof request->amount).c_str(), formatted);
    Rep_Print(buytext::pick("Amount:", "مبلغ:").c_str(), formatted, 0, 0);
    VqPrn_printQr(qrText, 0);
    RecFooterInfo footer{};
    footer.footerLogo = 16;
    Rep_PrintFooter(&footer);
    if (VqPrnStatus() == 0) return 1;
    vqScr_destroyQr();
    return 0;
}
