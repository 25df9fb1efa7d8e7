// The displayed-QR purchase: the amount, then a QR code of the payment company's web-payment
// address and the amount, printed or shown. Nothing is sent and nothing is stored.
#include <stdio.h>
#include <string.h>

#include <string>

#include "buytext.h"
#include "core/termconfig.h"
#include "core/le.h"
#include "mcore/amount.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqkeys.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqwindow.h"
#include "mhost/purchasevars.h"
#include "mui/forms.h"
#include "mui/idle.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "purchase/qrpay.h"
#include "syscore/properties.h"

namespace {

const buytext::Text kQrCodePayment{"QR Code Payment", "پرداخت با QR-Code"};

// The address a deployment sets; its last segment "9999;" is the payment company's.
constexpr char kPayUrlProperty[] = "persist.sys.qr.payurl";
constexpr char kPayUrlDefault[] = "https://pay.example/9999;";

std::string i_QRShowTitles[2];
OptionItem i_QRShowType[2];

uint16_t currency() { return _TermConfig ? rd_le16(_TermConfig->currency) : 0; }

std::string amount_text() {
    return std::string(_CurrentValue.amount, strnlen(_CurrentValue.amount, sizeof _CurrentValue.amount));
}

}  // namespace

extern "C" int fnBuy_QR_GetAmount(int) {
    i_QRShowTitles[0] = buytext::pick("Print QR Code", "چاپ QR Code");
    i_QRShowTitles[1] = buytext::pick("Display QR Code", "نمايش QR Code");
    for (int i = 0; i < 2; ++i) i_QRShowType[i] = OptionItem{i_QRShowTitles[i].c_str(), i + 1, 2, 0};
    char hint[40] = {};
    GetCurrencyTitle(currency(), hint);
    Frm_GetTxt(buytext::pick("Purchase", "خريد").c_str(), buytext::pick("Enter Amount", "مبلغ را وارد کنيد").c_str(),
               hint, fnBuy_QR_GetAmount_Callback, 1, 12, 2, nullptr);
    return 0;
}

extern "C" int fnBuy_QR_GetAmount_Callback(char *amount) {
    memset(_CurrentValue.amount, 0, sizeof _CurrentValue.amount);
    snprintf(_CurrentValue.amount, sizeof _CurrentValue.amount, "%.12s", amount ? amount : "");
    return fnBuy_QR_GenerateQRCode();
}

extern "C" int fnBuy_QR_GenerateQRCode(void) {
    return Frm_GetType(kQrCodePayment.str().c_str(), buytext::pick("QR PresentType", "نحوه نمايش کد").c_str(),
                       reinterpret_cast<void *>(&fnBuy_QR_GenerateQRCode_CallBack), i_QRShowType, 5);
}

extern "C" int fnBuy_QR_BuildText(const char *amount, char *out, size_t size) {
    if (!out || size == 0) return 0;
    char url[92] = {};
    property_get(kPayUrlProperty, url, kPayUrlDefault);
    char text[100];
    const int n = snprintf(text, sizeof text, "%s%s;01", url, amount ? amount : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof text || static_cast<size_t>(n) >= size) return 0;
    memcpy(out, text, static_cast<size_t>(n) + 1);
    return 1;
}

extern "C" int fnBuy_QR_GenerateQRCode_CallBack(int choice) {
    char text[100] = {};
    if (choice != 1 && choice != 2) return 0;
    if (!fnBuy_QR_BuildText(amount_text().c_str(), text, sizeof text)) return FN_Show_App_Idle();
    return choice == 1 ? fnBuy_QR_Print(text) : fnBuy_QR_Display(text);
}

extern "C" int fnBuy_QR_Print(const char *qrText) {
    Rep_PrintQR_Payment(qrText, amount_text().c_str());
    return FN_Show_App_Idle();
}

extern "C" int fnBuy_QR_Display(const char *qrText) {
    VqScrClr();
    char formatted[40] = {}, title[40] = {};
    FormatAmount(amount_text().c_str(), formatted);
    GetCurrencyTitle(currency(), title);
    const std::string line = std::string(formatted) + " " + title;
    // The amount in the title band and the code below it, as the QR screen draws them, so that
    // a phone can read the code off the screen (a text row below the code's top would be hidden).
    MSG_Show_Title(line.c_str(), 88);
    const int scale = 4, level = 2;
    int w = 0, h = 0;
    vqScr_getQrSize(scale, level, qrText, &w, &h);
    const int width = Display_Size_Types.screenWidth > 0 ? Display_Size_Types.screenWidth : 240;
    vqScr_displayQr(w < width ? (width - w) / 2 : 0, 45, scale, level, qrText, 1);
    VqTimerSet(0, 200);
    while (VqTimerCheck(0) != 0) {
        if (Vqkbhit() == 0 && Vqgetkey() == 27) break;
        VqDelayMs(20);
    }
    vqScr_destroyQr();
    return FN_Show_App_Idle();
}
