// The settings and device printouts: the device information, the support-request and
// maintenance-service receipts, the terminal settings (one line per setting of the configuration
// record, the switch's grants and the process-wide switches), the management-link settings (the
// management server of each connection profile and the list of servers), the communication
// settings with their live LAN and Wi-Fi tests and the cash-register link settings with theirs.
// The settings printouts show the "In printing" box; every printout is laid out again (its
// connection tests run again) after a printer fault.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "core/termshared.h"
#include "device/appkeys.h"
#include "core/state.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnet.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsock.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mdevice/vqwifi.h"
#include "mdevice/vqwireless.h"
#include "mhost/agent.h"
#include "mhost/comms.h"
#include "mhost/purchasevars.h"
#include "mstandin/payment.h"
#include "mui/cardtrack.h"
#include "mui/msgbox.h"
#include "print/receipts.h"
#include "prnint.h"

namespace {

using prn::Label;

/* "فعال" */
constexpr Label kOn{"\xdd\xda\xc7\xe1", "Enable"};
/* "غير فعال" */
constexpr Label kOff{"\xdb\xed\xd1 \xdd\xda\xc7\xe1", "Disable"};
/* "در حال چاپ" */
constexpr Label kInPrinting{"\xcf\xd1 \xcd\xc7\xe1 \x8d\xc7\x81", "In printing"};
/* "پيغام" */
constexpr Label kMessage{"\x81\xed\xdb\xc7\xe3", "Message"};
/* "پيکربندي" */
constexpr Label kConfiguration{"\x81\xed\x98\xd1\xc8\xe4\xcf\xed", "Configuration"};
/* "نوع سوييچ" */
constexpr Label kSwitchType{"\xe4\xe6\xda \xd3\xe6\xed\xed\x8d", "Switch Type"};
/* " کيب 1" */
constexpr Label kKib1{" \x98\xed\xc8 1", "Kib1"};
/* " کيب 2" */
constexpr Label kKib2{" \x98\xed\xc8 2", "Kib2"};
/* " کيب 3" */
constexpr Label kKib3{" \x98\xed\xc8 3", "Kib3"};
/* " کيب 4" */
constexpr Label kKib4{" \x98\xed\xc8 4", "Kib4"};
/* " کيب 5" */
constexpr Label kKib5{" \x98\xed\xc8 5", "Kib 5"};
/* "نوع ترمينال" */
constexpr Label kTermType{"\xe4\xe6\xda \xca\xd1\xe3\xed\xe4\xc7\xe1", "Terminal Type"};
/* "شاپرک" */
constexpr Label kShaparak{"\xd4\xc7\x81\xd1\x98", "Shaparak"};
/* "شتاب" */
constexpr Label kShetab{"\xd4\xca\xc7\xc8", "Shetab"};
/* "بازه ارسال" */
constexpr Label kSendPeriod{"\xc8\xc7\xd2\xe5 \xc7\xd1\xd3\xc7\xe1", "Send Period"};
/* "نوع ارز" */
constexpr Label kCurrencyType{"\xe4\xe6\xda \xc7\xd1\xd2", "Currency Type"};
/* "ريال" */
constexpr Label kRialName{"\xd1\xed\xc7\xe1", "IRR"};
/* "دلار" */
constexpr Label kDollar{"\xcf\xe1\xc7\xd1", "Dollar"};
/* "يورو" */
constexpr Label kEuro{"\xed\xe6\xd1\xe6", "Euro"};
/* "دينار" */
constexpr Label kDinar{"\xcf\xed\xe4\xc7\xd1", "Dinar"};
/* "شماره تراکنش" */
constexpr Label kTxnNo{"\xd4\xe3\xc7\xd1\xe5 \xca\xd1\xc7\x98\xe4\xd4", "Tranaction No"};
/* "دسته گردش" */
constexpr Label kCircleNo{"\xcf\xd3\xca\xe5 \x90\xd1\xcf\xd4", "Circle No"};
/* "تسويه خودکار" */
constexpr Label kAutoSettle{"\xca\xd3\xe6\xed\xe5 \xce\xe6\xcf\x98\xc7\xd1", "Auto Settlement"};
/* "چندحسابي" */
constexpr Label kMultiAccount{"\x8d\xe4\xcf\xcd\xd3\xc7\xc8\xed", "Multi-Account"};
/* "مديريت شيفت" */
constexpr Label kShiftMng{"\xe3\xcf\xed\xd1\xed\xca \xd4\xed\xdd\xca", "Shift Management"};
/* "شروع اتوماتيک شيفت" */
constexpr Label kShiftAuto{"\xd4\xd1\xe6\xda \xc7\xca\xe6\xe3\xc7\xca\xed\x98 \xd4\xed\xdd\xca", "Shift Auto Start"};
/* "دستگاه بارکد خوان" */
constexpr Label kScanner{"\xcf\xd3\xca\x90\xc7\xe5 \xc8\xc7\xd1\x98\xcf \xce\xe6\xc7\xe4", "Barcode Scanner"};
/* "پورت بارکدخوان:" */
constexpr Label kScannerPort{"\x81\xe6\xd1\xca \xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4:", "Barcode Port:"};
/* "جاپ بارکد" */
constexpr Label kPrintBarcode{"\xcc\xc7\x81 \xc8\xc7\xd1\x98\xcf", "Print Barcode"};
/* " بارکد خطي فعال" */
constexpr Label kLinear{" \xc8\xc7\xd1\x98\xcf \xce\xd8\xed \xdd\xda\xc7\xe1", "Active Linear Barcode"};
/* "بارکد دوبعدي فعال" */
constexpr Label kQrBarcode{"\xc8\xc7\xd1\x98\xcf \xcf\xe6\xc8\xda\xcf\xed \xdd\xda\xc7\xe1", "Active QR Barcode"};
/* "چاپ رسيد پذيرنده" */
constexpr Label kMerchantCopy{"\x8d\xc7\x81 \xd1\xd3\xed\xcf \x81\xd0\xed\xd1\xe4\xcf\xe5", "Print Merchant Receipt"};
/* "امکان شارژ گروهي" */
constexpr Label kMultiCharge{"\xc7\xe3\x98\xc7\xe4 \xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", "Multiple Charge Status"};
/* "پين پد" */
constexpr Label kPinPad{"\x81\xed\xe4 \x81\xcf", "Pin Pad"};
/* "خريد تعدادي" */
constexpr Label kMultiPurchase{"\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed", "Multi Purchase"};
/* "سقف تعداد خريد" */
constexpr Label kMaxCount{"\xd3\xde\xdd \xca\xda\xcf\xc7\xcf \xce\xd1\xed\xcf", "Max Purchase Count"};
/* "دسترسي سريع" */
constexpr Label kQuickAccess{"\xcf\xd3\xca\xd1\xd3\xed \xd3\xd1\xed\xda", "Quick Access"};
/* "خريد" */
constexpr Label kQuickPurchase{"\xce\xd1\xed\xcf", "Purchase"};
/* "خريد شارژ" */
constexpr Label kQuickRecharge{"\xce\xd1\xed\xcf \xd4\xc7\xd1\x8e", "Prepaid Recharge"};
/* "پرداخت قبض" */
constexpr Label kQuickBill{"\x81\xd1\xcf\xc7\xce\xca \xde\xc8\xd6", "Bill Payment"};
/* "سرويس پرداخت" */
constexpr Label kQuickService{"\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", "Payment Service"};
/* "خريد شناسه دار" */
constexpr Label kPurchaseWithId{"\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1", "Purchase With ID"};
/* "پرداخت با QR" */
constexpr Label kQrPayment{"\x81\xd1\xcf\xc7\xce\xca \xc8\xc7 QR", "QR Payment"};
/* "زبان دستگاه" */
constexpr Label kDeviceLang{"\xd2\xc8\xc7\xe4 \xcf\xd3\xca\x90\xc7\xe5", "Device Language"};
/* "زبان اعداد رسيد" */
constexpr Label kDigitLang{"\xd2\xc8\xc7\xe4 \xc7\xda\xcf\xc7\xcf \xd1\xd3\xed\xcf", "Rcpt Numbers Lang"};
/* "بوق خطا" */
constexpr Label kFailedBeep{"\xc8\xe6\xde \xce\xd8\xc7", "Failed Beep"};
/* "کد ملي در Topup" */
constexpr Label kNtlCode{"\x98\xcf \xe3\xe1\xed \xcf\xd1 Topup", "Ntl Code in Topup"};
/* "ذخيره شناسه قبض" */
constexpr Label kBillIdSave{"\xd0\xce\xed\xd1\xe5 \xd4\xe4\xc7\xd3\xe5 \xde\xc8\xd6", "Brindle save id"};
/* "کليد پاور دستگاه" */
constexpr Label kPowerKey{"\x98\xe1\xed\xcf \x81\xc7\xe6\xd1 \xcf\xd3\xca\x90\xc7\xe5", "Device Power Key"};
/* "شناسه مالياتي" */
constexpr Label kTaxCode{"\xd4\xe4\xc7\xd3\xe5 \xe3\xc7\xe1\xed\xc7\xca\xed", "Tax Code"};
/* "رسيد ناموفق" */
constexpr Label kUnsuccess{"\xd1\xd3\xed\xcf \xe4\xc7\xe3\xe6\xdd\xde", "Unsuccess Receipt"};
/* "تلفن پشتيباني" */
constexpr Label kSupportTel{"\xca\xe1\xdd\xe4 \x81\xd4\xca\xed\xc8\xc7\xe4\xed", "Support Tel No"};
/* "تنظيمات TMS" */
constexpr Label kTmsTitle{"\xca\xe4\xd9\xed\xe3\xc7\xca TMS", "TMS Config"};
/* "نوع ارتباط جاري" */
constexpr Label kCurConn{"\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8 \xcc\xc7\xd1\xed", "Current Conn Type"};
/* "تلفن" */
constexpr Label kHdlc{"\xca\xe1\xdd\xe4", "HDLC"};
/* "ارتباط تلفن" */
constexpr Label kHdlcConn{"\xc7\xd1\xca\xc8\xc7\xd8 \xca\xe1\xdd\xe4", "HDLC Conn"};
/* "ارتباط شبکه" */
constexpr Label kNetConn{"\xc7\xd1\xca\xc8\xc7\xd8 \xd4\xc8\x98\xe5", "Network Conn"};
/* "ارتباط شبکه و تلفن" */
constexpr Label kNetHdlcConn{"\xc7\xd1\xca\xc8\xc7\xd8 \xd4\xc8\x98\xe5 \xe6 \xca\xe1\xdd\xe4", "Network-HDLC Conn"};
/* "اولويت ارتباط" */
constexpr Label kPrior{"\xc7\xe6\xe1\xe6\xed\xca \xc7\xd1\xca\xc8\xc7\xd8", "Prior Connection"};
/* "شبکه" */
constexpr Label kNetwork{"\xd4\xc8\x98\xe5", "Network"};
/* "ارتباط WIFI" */
constexpr Label kWifiConn{"\xc7\xd1\xca\xc8\xc7\xd8 WIFI", "WIFI Conn"};
/* "ارتباط GPRS" */
constexpr Label kGprsConn{"\xc7\xd1\xca\xc8\xc7\xd8 GPRS", "GPRS Conn"};
/* "ارتباط WIFI-GPRS" */
constexpr Label kWifiGprsConn{"\xc7\xd1\xca\xc8\xc7\xd8 WIFI-GPRS", "WIFI-GPRS Conn"};
/* "اتصال TMS از طريق" */
constexpr Label kConnectBy{"\xc7\xca\xd5\xc7\xe1 TMS \xc7\xd2 \xd8\xd1\xed\xde", "Connect TMS by"};
/* "شماره تلفن" */
constexpr Label kTelNo{"\xd4\xe3\xc7\xd1\xe5 \xca\xe1\xdd\xe4", "Tel No"};
/* "تنظيمات کلي" */
constexpr Label kConnConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca \x98\xe1\xed", "Connection Config"};
/* "تنظيمات تلفن" */
constexpr Label kHdlcConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xe1\xdd\xe4", "HDLC Config"};
/* "تنظيم نشده" */
constexpr Label kNotSet{"\xca\xe4\xd9\xed\xe3 \xe4\xd4\xcf\xe5", "Not Set"};
/* "فارسي" */
constexpr char kFarsi[] = "\xdd\xc7\xd1\xd3\xed";

// Joins two record bytes with the low byte first; the shift binds tighter than the OR. Currency
// 364 is held as 0x6C at 608 and 0x01 at 609, so the result is 0x6C | 0x0100 = 0x016C = 364. Some
// settings of the record are two bytes wide and others one, so a caller must pick this or
// prn::termconfig to match the field.
uint16_t cfg16(size_t at) { return static_cast<uint16_t>(prn::termconfig(at) | prn::termconfig(at + 1) << 8); }
// A text of the record up to its NUL, at most n bytes.
std::string cfg_text(size_t at, size_t n) {
    // A field filled to its whole width has no NUL, and the count n is then what keeps the text
    // from running into the next field: offset 585 with n = 8 reads bytes 585 to 592 at most. A
    // field that starts with NUL gives an empty string, which several callers take as "nothing
    // stored".
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(prn::termconfig(at + i));
        if (!c) break;
        out += c;
    }
    return out;
}

// The first overload takes string literals directly. In the other two the value is turned into a
// pointer only for the length of the Rep_Print call, so a temporary such as the result of cfg_text
// can be passed straight in.
void line(const Label &label, const char *value) { Rep_Print(label.get(), value, 0, 0); }
void line(const Label &label, const std::string &value) { Rep_Print(label.get(), value.c_str(), 0, 0); }
void line(const Label &label, const Label &value) { Rep_Print(label.get(), value.get(), 0, 0); }
void on_off(const Label &label, bool on) { line(label, on ? kOn : kOff); }
// 1 on, 2 off, any other value no line.
void one_two(const Label &label, int value) {
    if (value == 1 || value == 2) on_off(label, value == 1);
}

// Prints the settings in a fixed order straight from byte offsets of the configuration record, the
// switch's grants (posauth) and a few globals. Settings differ in how they treat an unexpected
// value: some print no line, others fall to the last alternative, so check the test of a line
// before changing its values.
void settings_lines() {
    static const Label *const kProfiles[] = {&kKib1, &kKib2, &kKib3, &kKib4, &kKib5};
    // Kept in a variable because it is needed twice: for the switch type here and, further down,
    // to drop the national-code line for profile 2.
    const uint8_t profile = prn::termconfig(709);
    // The byte counts from 1 and the table from 0: value 1 picks kProfiles[0], value 5 picks
    // kProfiles[4]. The range test guards the table index, so 0 or 6 prints no line.
    if (profile >= 1 && profile <= 5) line(kSwitchType, *kProfiles[profile - 1]);
    Rep_PrintTerminalID(cfg_text(585, 8).c_str());
    // Only the value 1 gives Shaparak; any other value, zero included, prints Shetab.
    line(kTermType, cfg16(594) == 1 ? kShaparak : kShetab);
    line(kSendPeriod, cfg_text(604, 4));
    // The cases are ISO 4217 numeric codes: 364 the Iranian rial, 840 the US dollar, 978 the euro,
    // 368 the Iraqi dinar. A currency outside these four leaves the line out instead of printing a
    // wrong name.
    switch (cfg16(608)) {
    case 364: line(kCurrencyType, kRialName); break;
    case 840: line(kCurrencyType, kDollar); break;
    case 978: line(kCurrencyType, kEuro); break;
    case 368: line(kCurrencyType, kDinar); break;
    default: break;
    }
    // A null _TransSerial becomes an empty value. Otherwise at most six characters are taken, so
    // the buffer needs no NUL when all six are used.
    line(kTxnNo, std::string(_TransSerial ? _TransSerial : "", _TransSerial ? strnlen(_TransSerial, 6) : 0));
    line(kCircleNo, cfg_text(617, 5));
    one_two(kAutoSettle, cfg16(622));
    // The grants are characters, so the test is against '1' and not the number 1. The same grant
    // decides in pm_accounts between the account list and the single account.
    on_off(kMultiAccount, prn::posauth(270) == '1');
    // Value 1 prints two lines and value 2 one; anything else prints none. The auto-start flag is
    // shown only with shifts on and comes from _ShiftConfig, not from the configuration record.
    const uint16_t shifts = cfg16(624);
    if (shifts == 1) {
        on_off(kShiftMng, true);
        on_off(kShiftAuto, _ShiftConfig.autoStart == 1);
    } else if (shifts == 2) {
        on_off(kShiftMng, false);
    }
    const uint16_t scanner = cfg16(660);
    if (scanner == 1) {
        on_off(kScanner, true);
        // The port is printed only below a scanner that is on. A port number other than 0, 3 or 13
        // gives no port line, though the scanner line above is still there.
        const uint16_t port = cfg16(662);
        if (port == 0) line(kScannerPort, "RS232");
        if (port == 3) line(kScannerPort, "PinPad");
        if (port == 13) line(kScannerPort, "USB");
    } else if (scanner == 2) {
        on_off(kScanner, false);
    }
    const uint16_t barcode = cfg16(654);
    // Unlike the one_two settings this one has a line for any value: 0 is off, 1 is linear, and
    // whatever remains, such as 2 or 9, prints as QR.
    line(kPrintBarcode, barcode == 0 ? kOff : barcode == 1 ? kLinear : kQrBarcode);
    one_two(kMerchantCopy, prn::termconfig(664));
    // A grant that is missing is not printed as "Disable"; the line is simply left out. The
    // purchase-with-ID grant below works the same way.
    if (prn::posauth(238) == '1') on_off(kMultiCharge, true);
    if (prn::model() != 1 && prn::model() != 2) one_two(kPinPad, prn::termconfig(665));
    // Also used by the quick-access line below, where choice 7 depends on it. The maximum count is
    // printed only while the feature is on.
    const bool multi = prn::termconfig(680) == 1;
    on_off(kMultiPurchase, multi);
    if (multi) line(kMaxCount, cfg_text(681, 4));
    switch (prn::termconfig(672)) {
    case 1: line(kQuickAccess, kQuickPurchase); break;
    case 2: line(kQuickAccess, kQuickRecharge); break;
    case 3: line(kQuickAccess, kQuickBill); break;
    // Choice 7 points at multi purchase, which may itself be off. With byte 672 at 7 and byte 680
    // at 0 the line therefore reads "Disable", the same as for a choice outside the list.
    case 7: line(kQuickAccess, multi ? kMultiPurchase : kOff); break;
    case 8: line(kQuickAccess, kQuickService); break;
    default: line(kQuickAccess, kOff); break;
    }
    if (prn::posauth(271) == '1') on_off(kPurchaseWithId, true);
    on_off(kQrPayment, prn::termconfig(710) == 1);
    line(kDeviceLang, prn::termconfig(656) == 0 ? kFarsi : "English");
    line(kDigitLang, prn::termconfig(693) == 1 ? kFarsi : "English");
    on_off(kFailedBeep, cfg16(658) == 1);
    if (profile != 2) on_off(kNtlCode, prn::termconfig(707) == 1);
    if (BrindleParentID != 0) on_off(kBillIdSave, prn::termconfig(724) == 1);
    on_off(kPowerKey, prn::termconfig(708) == 1);
    if (printTaxInfo == 1) {
        // Takes the five characters at grant positions 277 to 281. The array has six bytes and
        // starts zeroed, so the last one stays as the NUL that ends the text.
        char tax[6] = {};
        for (size_t i = 0; i < 5; ++i) tax[i] = static_cast<char>(prn::posauth(277 + i));
        line(kTaxCode, tax);
    } else {
        on_off(kTaxCode, false);
    }
    on_off(kUnsuccess, prn::termconfig(769) == 1);
    line(kSupportTel, cfg_text(638, 15));
}

// The heading of a settings printout: the title under the print time, double size off.
void settings_heading(const Label &title, void (*logo)(const char *, const unsigned char *)) {
    // The clock is read inside the layout, so a printout laid out again after a fault carries the
    // time of the new attempt. The double size is switched off after the logo call, so the lines
    // that follow start at normal size whatever the logo left in force.
    unsigned char now[7] = {};
    VqGetTime(now);
    char text[64];
    prn::copy(text, title.get());
    logo(text, now);
    VqPrnDoubleHeight(0, 0);
    VqPrnDoubleWidth(0, 0);
}

void in_printing_box() { MSG_Generator(nullptr, kInPrinting.get(), nullptr, kMessage.get(), nullptr, 2); }

}  // namespace

int Rep_PrintTermSetting(void) {
    // Stands outside the cycle, so the box comes up once, before the first layout, and is not
    // shown again when a printer fault makes the cycle repeat the lines.
    in_printing_box();
    return prn::receipt_cycle([](RecFooterInfo &) {
        settings_heading(kConfiguration, Rep_PrintLogo1_New);
        settings_lines();
        Rep_PrintLine();
        return 0;
    });
}

/* ---- management-link settings ---- */

namespace {

// A management server: its place in the record and its names.
struct TmsServer {
    // Byte offsets into _TmsLocalConfig, not into the configuration record. The address takes 16
    // bytes and the port the 6 after it, so in each entry port is addr + 16, as in 60 and 76. The
    // two labels are separate because their English texts can differ, for example "APN Irancell"
    // as a name and "APN MTN" as a heading.
    size_t addr, port;
    Label name;     // the value of "Connect TMS by"
    Label heading;  // its heading in the list
};
// Must stay a single object: profile_block recognises the dial-up server by its address in memory,
// and a copy of it would lose the telephone line.
const TmsServer kDialServer{37, 53, {"\xca\xe1\xdd\xe4", "HDLC"}, {"\xca\xe1\xdd\xe4", "HDLC"}};
// The order is part of the stored format: choice bytes 1 to 4 of the LAN and Wi-Fi profiles index
// this table, and apn_server refers to its entries by position. Moving an entry would print
// another server's name and address for settings that are already stored.
const TmsServer kServers[4] = {
    {60, 76, {"\xc7\xed\xe4\xca\xd1\xe4\xca", "Internet"}, {"\xc7\xed\xe4\xca\xd1\xe4\xca", "Internet"}},
    {106, 122, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1", "APN Irancell"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1", "APN MTN"}},
    {129, 145, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", "APN MCI"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", "APN MCI"}},
    {152, 168, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4", "APN Tolvafon"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4", "APN TOLVAFON"}},
};
// The hand-entered servers are kept out of kServers because no choice byte from 1 to 4 selects
// them; chosen falls back to them for any other value.
const TmsServer kLanServer{174, 190, {"\xd4\xc8\x98\xe5 - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "NETWORK - MANUAL"},
                           {"\xd4\xc8\x98\xe5 - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "Network - Manual"}};
const TmsServer kWifiServer{196, 212,
                            {"\xe6\xc7\xed \xdd\xc7\xed - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "WIFI - MANUAL"},
                            {"\xe6\xc7\xed \xdd\xc7\xed - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "WIFI - Manual"}};

// A text of the management record up to its NUL, at most n bytes.
std::string tms_text(size_t at, size_t n) {
    // The record is read as raw bytes. The size test stands before the byte access in the
    // condition, so an offset near the end of the record stops the loop before it reads past it.
    const auto *p = reinterpret_cast<const unsigned char *>(&_TmsLocalConfig);
    std::string out;
    for (size_t i = 0; i < n && at + i < sizeof _TmsLocalConfig && p[at + i]; ++i) out += static_cast<char>(p[at + i]);
    return out;
}
std::string addr_of(const TmsServer &s) { return tms_text(s.addr, 16); }
std::string port_of(const TmsServer &s) { return tms_text(s.port, 6); }

// The server of a profile's choice byte: 1 to 4, else the profile's own.
const TmsServer &chosen(uint8_t choice, const TmsServer &own) {
    // Choice 3 gives kServers[2], the entry at offset 129; choice 0 or 5 gives own. The result is
    // a reference whose address callers pass on, so own has to be an object that outlives the
    // call, as the namespace-level servers do.
    return choice >= 1 && choice <= 4 ? kServers[choice - 1] : own;
}
// The server the preset APN name selects; null for a name outside the list.
const TmsServer *apn_server() {
    // The comparisons below are exact and mind upper and lower case, so a name stored with other
    // capitals selects no server. The callers then print their heading without a server address.
    const std::string apn = cfg_text(168, 33);
    if (apn.empty()) return nullptr;
    // These four names all lead to the entry labelled "Internet"; the names tested after them lead
    // to the servers behind the operators' own access points.
    for (const char *name : {"mtnirancell", "mcinet", "rightel", "tolvafon"})
        if (apn == name) return &kServers[0];
    // This name is not a constant of the program text but is fetched through AppKeys_Text on each
    // call. The buffer starts zeroed, and an empty name is not compared.
    char own[64] = {};
    AppKeys_Text(AT_TMS_PRIVATE_APN, own, sizeof own);
    if (own[0] && apn == own) return &kServers[1];
    if (apn == "kib") return &kServers[2];
    if (apn == "tolvakib") return &kServers[3];
    return nullptr;
}

// Copies the label into a local buffer before printing it centred. It hands Rep_PrintCenter_New a
// 2 as second argument where centre_label, used by the maintenance receipt, hands it a 0.
void heading(const Label &label, unsigned char bold, unsigned char reverse) {
    char text[128];
    prn::copy(text, label.get());
    Rep_PrintCenter_New(text, 2, bold, reverse);
}
// The two captions are fixed English text, so they do not follow the language of the labels around
// them.
void address_lines(const std::string &addr, const std::string &port) {
    Rep_Print("Server IP", addr.c_str(), 0, 0);
    Rep_Print("Server Port", port.c_str(), 0, 0);
}
// One profile's block: its heading, the server's name and address (a telephone line first for
// the dial-up server); the heading alone without a server.
void profile_block(const Label &title, const TmsServer *server) {
    heading(title, 0, 0);
    if (!server) return;
    line(kConnectBy, server->name);
    // Compares addresses, not contents: only a pointer to kDialServer itself brings the telephone
    // number. The number is read from the management record, not from the terminal's own record.
    if (server == &kDialServer) line(kTelNo, tms_text(21, 16));
    address_lines(addr_of(*server), port_of(*server));
}
// A server entered by hand in the list: "Not Set" twice when its address or port is empty.
void manual_entry(const TmsServer &s) {
    heading(s.heading, 1, 0);
    const std::string addr = addr_of(s), port = port_of(s);
    if (addr.empty() || port.empty())
        address_lines(kNotSet.get(), kNotSet.get());
    else
        address_lines(addr, port);
}

// Returns a copy, and a value-initialised one when the pointer is null, so the callers can test
// the hardware flags without a null check of their own.
TerminalFacility facility() { return _terminal_Facility ? *_terminal_Facility : TerminalFacility{}; }

// The current connection type and a line for each profile the terminal's hardware can run, on or
// off; with priorities, the priority line under each two-link profile that is on.
void summary_lines(bool priorities) {
    const TerminalFacility f = facility();
    // The codes of byte 584 are shared by the whole file: the connection tests write 1 for the
    // network or 6 for Wi-Fi into the same byte before they connect. A code without a case, such
    // as 0 or 4, prints no line.
    switch (prn::termconfig(584)) {
    case 1: line(kCurConn, "Network"); break;
    case 2: line(kCurConn, kHdlc); break;
    case 3: line(kCurConn, "Network-HDLC"); break;
    case 5: line(kCurConn, "GPRS"); break;
    case 6: line(kCurConn, "WIFI"); break;
    case 7: line(kCurConn, "WIFI-GPRS"); break;
    default: break;
    }
    // A profile counts as on only when its byte is exactly 1. These are the profiles that are set
    // up; the type in byte 584 above is the one in use, and the two are printed independently.
    const bool dial = prn::termconfig(20) == 1, lan = prn::termconfig(68) == 1, lanDial = prn::termconfig(144) == 1,
               gprs = prn::termconfig(146) == 1, wifi = prn::termconfig(306) == 1, wifiGprs = prn::termconfig(382) == 1;
    if (f.modem) on_off(kHdlcConn, dial);
    if (f.ethernet) on_off(kNetConn, lan);
    if (f.modem && f.ethernet) {
        on_off(kNetHdlcConn, lanDial);
        if (priorities && lanDial) line(kPrior, kNetwork);
    }
    if (f.wifi) on_off(kWifiConn, wifi);
    if (f.cellular) on_off(kGprsConn, gprs);
    if (f.wifi && f.cellular) {
        on_off(kWifiGprsConn, wifiGprs);
        // The priority byte uses the same codes as the connection type, 6 for Wi-Fi and 5 for
        // GPRS. Any other value leaves the priority line out even though the profile is on.
        if (priorities && wifiGprs && prn::termconfig(383) == 6) line(kPrior, "WIFI");
        if (priorities && wifiGprs && prn::termconfig(383) == 5) line(kPrior, "GPRS");
    }
}

// Prints in two parts. The first follows the profiles that are on and shows the server each would
// use; the second, from the "Connection Config" heading on, follows the hardware alone and lists
// the servers whether or not a profile uses them.
void tms_lines() {
    const TerminalFacility f = facility();
    summary_lines(true);
    const bool dial = prn::termconfig(20) == 1, lan = prn::termconfig(68) == 1, lanDial = prn::termconfig(144) == 1,
               gprs = prn::termconfig(146) == 1, wifi = prn::termconfig(306) == 1, wifiGprs = prn::termconfig(382) == 1;
    // A two-link profile counts for both of its links. With only the network-telephone profile on,
    // and both a modem and Ethernet fitted, the telephone block and the network block are both
    // printed.
    if (f.modem && (dial || lanDial)) profile_block(kHdlcConn, &kDialServer);
    if (f.ethernet && (lan || lanDial)) profile_block(kNetConn, &chosen(prn::termconfig(71), kLanServer));
    if (f.wifi && (wifi || wifiGprs)) profile_block(kWifiConn, &chosen(prn::termconfig(309), kWifiServer));
    // The mobile link has no choice byte here: its server follows from the preset APN name, and a
    // name that matches nothing gives a null pointer, for which profile_block prints the heading
    // alone.
    if (f.cellular && (gprs || wifiGprs)) profile_block(kGprsConn, apn_server());

    heading(kConnConfig, 1, 1);
    if (f.modem) {
        heading(kHdlcConfig, 1, 0);
        line(kTelNo, tms_text(21, 16));
        address_lines(addr_of(kDialServer), port_of(kDialServer));
    }
    // The four common servers serve any of the IP links, so they are listed once if at least one
    // such link is fitted, not once per link.
    if (f.ethernet || f.wifi || f.cellular)
        for (const TmsServer &s : kServers) {
            heading(s.heading, 1, 0);
            address_lines(addr_of(s), port_of(s));
        }
    if (f.ethernet) manual_entry(kLanServer);
    if (f.wifi) manual_entry(kWifiServer);
}

}  // namespace

int Rep_PrintTmsConfig(void) {
    return prn::receipt_cycle([](RecFooterInfo &) {
        settings_heading(kTmsTitle, Rep_PrintLogo1);
        tms_lines();
        // Shown after the lines are laid out and inside the cycle, so here the box comes up again
        // with each new layout, unlike in the terminal settings printout.
        in_printing_box();
        Rep_PrintLine();
        return 0;
    });
}

/* ---- device information and support request ---- */

namespace {

/* "گزارش اطلاعات دستگاه" */
constexpr Label kDeviceInfo{"\x90\xd2\xc7\xd1\xd4 \xc7\xd8\xe1\xc7\xda\xc7\xca \xcf\xd3\xca\x90\xc7\xe5", "Device Informations"};
/* "سريال دستگاه" */
constexpr Label kDeviceSerial{"\xd3\xd1\xed\xc7\xe1 \xcf\xd3\xca\x90\xc7\xe5", "Device Serial"};
/* "نرم افزار" */
constexpr Label kApplication{"\xe4\xd1\xe3 \xc7\xdd\xd2\xc7\xd1", "Application"};
/* "نسخه نرم افزار" */
constexpr Label kAppVersion{"\xe4\xd3\xce\xe5 \xe4\xd1\xe3 \xc7\xdd\xd2\xc7\xd1", "APP Version"};
/* "درخواست پشتيباني" */
constexpr Label kRequestSupport{"\xcf\xd1\xce\xe6\xc7\xd3\xca \x81\xd4\xca\xed\xc8\xc7\xe4\xed", "Request Support"};
/* "نوع درخواست" */
constexpr Label kRequestType{"\xe4\xe6\xda \xcf\xd1\xce\xe6\xc7\xd3\xca", "Request Type"};
/* "خريد رول" */
constexpr Label kRollRequest{"\xce\xd1\xed\xcf \xd1\xe6\xe1", "Roll Request"};
/* "اعلام خرابي دستگاه" */
constexpr Label kDeviceFailure{"\xc7\xda\xe1\xc7\xe3 \xce\xd1\xc7\xc8\xed \xcf\xd3\xca\x90\xc7\xe5", "Device Failure"};
/* "ساير خدمات" */
constexpr Label kMiscRequest{"\xd3\xc7\xed\xd1 \xce\xcf\xe3\xc7\xca", "Misc Request"};
/* "شماره پيگيري:" */
constexpr Label kTraceNumber{"\xd4\xe3\xc7\xd1\xe5 \x81\xed\x90\xed\xd1\xed:", "Trace Number:"};

}  // namespace

int Rep_PrintSerial(void) {
    return prn::receipt_cycle([](RecFooterInfo &) {
        unsigned char now[7] = {};
        VqGetTime(now);
        // The buffer starts zeroed, so it holds a valid empty string before VqReadSN is called.
        char serial[128] = {};
        VqReadSN(serial);
        char title[64];
        prn::copy(title, kDeviceInfo.get());
        Rep_PrintLogoEnglish(title, now);
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        line(kDeviceSerial, serial);
        // The name and the version sit in fixed arrays that may be filled to the last byte;
        // strnlen ends the text at the array's size when there is no NUL.
        line(kApplication, std::string(AppInfo1.appName, strnlen(AppInfo1.appName, sizeof AppInfo1.appName)));
        line(kAppVersion, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
        return 0;
    });
}

// The date and time come from the caller, so a receipt laid out again after a fault keeps the same
// time, unlike the settings printouts, which read the clock afresh. The lambda captures the
// arguments by reference, and the pointers must stay valid until the function returns.
int Rep_PrintSupport(const unsigned char *dateTime, char requestType, const char *trace) {
    return prn::receipt_cycle([&](RecFooterInfo &) {
        char title[64];
        prn::copy(title, kRequestSupport.get());
        Rep_PrintLogo(title, dateTime, nullptr, 0, 0);
        Rep_PrintLine();
        // A null trace prints as empty, and a longer one is cut to its first six characters:
        // "12345678" becomes "123456".
        line(kTraceNumber, std::string(trace ? trace : "").substr(0, 6));
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        // The type is a character code: '0' asks for paper rolls, '1' reports a failure, and any
        // other character, a numeric 0 included, prints as a miscellaneous request.
        line(kRequestType, requestType == '0' ? kRollRequest : requestType == '1' ? kDeviceFailure : kMiscRequest);
        return 0;
    });
}

/* ---- communication settings ---- */

namespace {

/* "تنظيمات ارتباط" */
constexpr Label kComTitle{"\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8", "Communication config"};
/* "تنظيمات شبکه و تلفن" */
constexpr Label kNetHdlcConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca \xd4\xc8\x98\xe5 \xe6 \xca\xe1\xdd\xe4", "Network-HDLC Config"};
/* "تلفن 1" */
constexpr Label kTel1{"\xca\xe1\xdd\xe4 1", "Tel No 1"};
/* "تلفن 2" */
constexpr Label kTel2{"\xca\xe1\xdd\xe4 2", "Tel No 2"};
/* "نرخ سرعت مودم" */
constexpr Label kBaudRate{"\xe4\xd1\xce \xd3\xd1\xda\xca \xe3\xe6\xcf\xe3", "Modem Baud Rate"};
/* "کد شبکه داده" */
constexpr Label kDataNet{"\x98\xcf \xd4\xc8\x98\xe5 \xcf\xc7\xcf\xe5", "Data Net Code"};
/* "کد شبکه تراکنش" */
constexpr Label kTxnNet{"\x98\xcf \xd4\xc8\x98\xe5 \xca\xd1\xc7\x98\xe4\xd4", "Txn Net Code"};
/* "تنظيمات اتصال به TMS" */
constexpr Label kTmsConn{"\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xca\xd5\xc7\xe1 \xc8\xe5 TMS", "TMS Conn Config"};
/* "آماده سازي ارتباط" */
constexpr Label kPrepare{"\xc2\xe3\xc7\xcf\xe5 \xd3\xc7\xd2\xed \xc7\xd1\xca\xc8\xc7\xd8", "Prepare Connection"};
/* "تنظيمات شبکه" */
constexpr Label kNetConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca \xd4\xc8\x98\xe5", "Network Config"};
/* "انتظار اتصال " */
constexpr Label kWaiting{"\xc7\xe4\xca\xd9\xc7\xd1 \xc7\xca\xd5\xc7\xe1 ", " Waiting Conn"};
/* "ثانيه" */
constexpr Label kSeconds{"\xcb\xc7\xe4\xed\xe5", "Sec"};
/* "**عدم برقراري ارتباط با سرور**" */
constexpr Label kNoConnect{"**\xda\xcf\xe3 \xc8\xd1\xde\xd1\xc7\xd1\xed \xc7\xd1\xca\xc8\xc7\xd8 \xc8\xc7 \xd3\xd1\xe6\xd1**", "No Connect To Server"};
/* "تنظيمات WIFI-GPRS" */
constexpr Label kWifiGprsConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca WIFI-GPRS", "WIFI-GPRS Config"};
/* "تنظيمات WIFI" */
constexpr Label kWifiConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca WIFI", "WIFI Config"};
/* "واي فاي فعال" */
constexpr Label kSsid{"\xe6\xc7\xed \xdd\xc7\xed \xdd\xda\xc7\xe1", "WIFI SSID"};
/* "انتخاب نشده" */
constexpr Label kNotSelected{"\xc7\xe4\xca\xce\xc7\xc8 \xe4\xd4\xcf\xe5", "Not Selected"};
/* "تنظيمات GPRS" */
constexpr Label kGprsConfig{"\xca\xe4\xd9\xed\xe3\xc7\xca GPRS", "GPRS Config"};
constexpr char kNoAddress[] = "0.0.0.0";

// A writable view of the live record. It is null when _TermConfig is null, so a caller must test
// that before writing, as set16 does.
unsigned char *cfgw() { return reinterpret_cast<unsigned char *>(_TermConfig); }
// Changes the connection type in the live record, since the tests pick their link through it.
// Whoever calls this for a test must read byte 584 first and write it back afterwards; otherwise
// the terminal would stay on the type that was only being tested.
void set_type(uint8_t type) {
    TermConfig_SetByte(584, type);  // read by the status bar
}
// The counterpart of cfg16, low byte first: the value 1 is stored as 1 at the offset and 0 at the
// next. Without a record it does nothing.
void set16(size_t at, uint16_t v) {
    if (!_TermConfig) return;
    cfgw()[at] = static_cast<unsigned char>(v);
    cfgw()[at + 1] = static_cast<unsigned char>(v >> 8);
}

void section(const Label &title) {
    char text[128];
    prn::copy(text, title.get());
    Rep_PrintCenter_Config(text);
}
// The waiting time is a single byte, printed with its unit after it: a stored 30 gives "30 Sec" in
// English.
void wait_line(size_t at) {
    char text[128];
    snprintf(text, sizeof text, "%d %s", prn::termconfig(at), kSeconds.get());
    line(kWaiting, text);
}
// A kind other than 1 or 2 prints no line. Zero, meaning no kind has been set, is the case that
// network_test_b handles on its own.
void ip_type(size_t at) {
    if (cfg16(at) == 1) Rep_Print("IP Type", "DHCP", 0, 0);
    if (cfg16(at) == 2) Rep_Print("IP Type", "Static", 0, 0);
}
void addresses(const std::string &ip, const std::string &mask, const std::string &gateway) {
    Rep_Print("IP Address", ip.c_str(), 0, 0);
    Rep_Print("NetMASK", mask.c_str(), 0, 0);
    Rep_Print("Gateway", gateway.c_str(), 0, 0);
}
void no_connect() {
    char text[128];
    prn::copy(text, kNoConnect.get());
    Rep_PrintCenter_New(text, 2, 1, 0);
}
// The management server's title and address, for a terminal with the management service.
void tms_server(const TmsServer *server) {
    if (!g_ucTmsCapability) return;
    heading(kTmsConn, 0, 0);
    if (server) address_lines(addr_of(*server), port_of(*server));
}

// One connection attempt over the connection type in force: 0 connected.
int connect_test() {
    // The order matters: the flag is cleared and the link reset before the new start, so the
    // attempt does not build on the earlier connection. The type in byte 584 must already be the
    // one to test. The number passed on is the terminal's first telephone number.
    NetInitialized = 0;
    COMMS_Reset();
    COMMS_Init();
    return COMMS_Connect(cfg_text(21, 16).c_str(), 0);
}

// Prints only the heading and the priority of the two links; their details follow from
// dial_section and lan_section, which Rep_PrintComSetting_new also calls for this profile.
void lan_dial_section() {
    section(kNetHdlcConfig);
    if (prn::termconfig(145) == 2) line(kPrior, kHdlc);
    if (prn::termconfig(145) == 1) line(kPrior, kNetwork);
}

void dial_section() {
    section(kHdlcConfig);
    line(kTel1, cfg_text(21, 16));
    line(kTel2, cfg_text(37, 16));
    // Only the value 1 means 2400; any other value, an unset zero included, prints 1200.
    line(kBaudRate, cfg16(54) == 1 ? "2400" : "1200");
    line(kDataNet, cfg_text(58, 5));
    line(kTxnNet, cfg_text(63, 5));
    // Tests the management service itself instead of calling tms_server, because the telephone
    // number has to come between the heading and the address.
    if (!g_ucTmsCapability) return;
    heading(kTmsConn, 0, 0);
    // Offset 21 is used with two different records. Here it is the management server's telephone
    // number; in the "Tel No 1" line above, the same offset in the configuration record is the
    // terminal's own first number.
    line(kTelNo, tms_text(21, 16));
    address_lines(addr_of(kDialServer), port_of(kDialServer));
}

void lan_section() {
    // Starts as failed, so a test that is not run prints the same as one that did not succeed:
    // zero addresses and the "No Connect" line.
    int result = -1;
    MSG_Generator(nullptr, kPrepare.get(), nullptr, kMessage.get(), nullptr, 2);
    section(kNetConfig);
    const uint8_t type = prn::termconfig(584);
    // The test is run when the network is the type in use (1 or 3), when the cash-register link
    // runs over the network (byte 461 is 1), or when the terminal simply has an Ethernet port. One
    // of these is enough.
    if (type == 1 || type == 3 || prn::termconfig(461) == 1 || facility().ethernet) {
        // Forces the LAN type for the test alone and puts the old type back right after it,
        // whatever the result, so the rest of the printout and the terminal see the type that was
        // set.
        set_type(1);
        result = connect_test();
        set_type(type);
        NetworkAddress info{};
        Get_Current_Net_Info(&info);
    }
    wait_line(70);
    ip_type(94);
    address_lines(cfg_text(72, 16), cfg_text(88, 6));
    // The stored addresses are shown only after a successful connection. After a failure they are
    // replaced by zeros, so the receipt does not present a stored address as one that works.
    if (result == 0)
        addresses(cfg_text(96, 16), cfg_text(112, 16), cfg_text(128, 16));
    else
        addresses(kNoAddress, kNoAddress, kNoAddress);
    if (result != 0) no_connect();
    tms_server(&chosen(prn::termconfig(71), kLanServer));
}

void wifi_gprs_section() {
    section(kWifiGprsConfig);
    if (prn::termconfig(383) == 6) line(kPrior, "WIFI");
    if (prn::termconfig(383) == 5) line(kPrior, "GPRS");
}

// Wi-Fi names are kept in fixed arrays and may fill them without a NUL, so the length is limited
// to the size of the array.
std::string essid_of(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }
// Whether the Wi-Fi module reports a network connected that counts as the terminal's, with its
// name: a network must be stored; on the model with code 5 only one of the first three stored
// networks or the one chosen last counts (another reported name is cleared).
bool known_wifi(std::string &name) {
    // Cleared before anything else, so each early return of false also leaves the name empty, and
    // wifi_section can decide by the name alone after its second call.
    name.clear();
    if (!stWifiNetworks) return false;
    // The OR of the four bytes is zero only if each of them is, so this tells whether the stored
    // count is nonzero without depending on its byte order. VQWifiCheck has to return 0 for the
    // module to count as connected.
    const uint8_t *c = stWifiNetworks[0].count;
    if ((c[0] | c[1] | c[2] | c[3]) == 0 || VQWifiCheck() != 0) return false;
    char reported[34];
    VqWifi_ConnectedEssid(reported);
    const std::string got = essid_of(reported, 33);
    if (prn::model() == 5) {
        // The test for an empty name is needed because a blank slot would otherwise equal an empty
        // report and pass as one of the terminal's own networks. The slot chosen last is compared
        // first, and the loop stops at the first match.
        bool ours = !got.empty() && got == essid_of(stWifiApNow.essid, sizeof stWifiApNow.essid);
        for (int i = 0; i < 3 && !ours; ++i)
            ours = !got.empty() && got == essid_of(stWifiNetworks[i].essid, sizeof stWifiNetworks[i].essid);
        if (!ours) {
            VqWifi_ClearConnectedEssid();
            return false;
        }
    }
    // Cut to 32 bytes, the longest name a Wi-Fi network can have. On models other than 5 the
    // reported name can be empty although true is returned, so the caller must check the name as
    // well.
    name = got.substr(0, 32);
    return true;
}

// Works in a strict order: test the Wi-Fi link under type 6, put the type back, print, and last
// restart the terminal's own link if the test displaced it. Without a known network no test is
// run, the result stays -1 and the receipt says "Not Selected".
void wifi_section() {
    int result = -1;
    const uint8_t kept = prn::termconfig(584);
    bool tested = false;
    std::string name;
    if (known_wifi(name)) {
        set_type(6);
        result = connect_test();
        NetworkAddress info{};
        Get_Current_Net_Info(&info);
        tested = true;
    }
    // Also runs when no test was made, where it writes back the value that is already there. It
    // must come before the restart below, since COMMS_Init is meant to bring up the kept type and
    // not Wi-Fi.
    set_type(kept);
    section(kWifiConfig);
    address_lines(cfg_text(310, 16), cfg_text(326, 6));
    wait_line(308);
    // Asked a second time because the test in between reset the link; the receipt names the
    // network that is connected now, not the one from before the test.
    known_wifi(name);
    if (name.empty()) {
        line(kSsid, kNotSelected);
    } else {
        line(kSsid, name);
        ip_type(332);
        const std::string ip = cfg_text(334, 16);
        // Success alone is not enough: an empty or all-zero stored address also prints zeros. The
        // "No Connect" line depends only on the result, so a connection without a stored address
        // shows zeros but no failure text.
        if (result == 0 && !ip.empty() && ip != kNoAddress)
            addresses(ip, cfg_text(350, 16), cfg_text(366, 16));
        else
            addresses(kNoAddress, kNoAddress, kNoAddress);
        if (result != 0) no_connect();
    }
    // The terminal's own link is set up again when the test took it away.
    if (tested && (kept < 6 || kept > 7 || (kept == 7 && prn::termconfig(383) != 6))) {
        NetInitialized = 0;
        COMMS_Reset();
        COMMS_Init();
    }
    tms_server(&chosen(prn::termconfig(309), kWifiServer));
}

// No connection attempt is made here, so the section has no result line. The APN printed comes
// from offset 148, while the management server below is chosen by the preset name at offset 168;
// the two can differ.
void gprs_section() {
    NetworkAddress info{};
    Get_Current_Net_Info(&info);
    section(kGprsConfig);
    Rep_Print("APN name", cfg_text(148, 20).c_str(), 0, 0);
    address_lines(cfg_text(242, 32), cfg_text(274, 6));
    tms_server(apn_server());
}

}  // namespace

int Rep_PrintComSetting_new(void) {
    return prn::receipt_cycle([](RecFooterInfo &) {
        settings_heading(kComTitle, Rep_PrintLogo1);
        // Asks for no priority lines, as lan_dial_section and wifi_gprs_section print the
        // priorities under their own headings.
        summary_lines(false);
        const bool dial = prn::termconfig(20) == 1, lan = prn::termconfig(68) == 1,
                   lanDial = prn::termconfig(144) == 1, gprs = prn::termconfig(146) == 1,
                   wifi = prn::termconfig(306) == 1, wifiGprs = prn::termconfig(382) == 1;
        // A two-link profile prints its own section and then one for each of its links. With only
        // the Wi-Fi and GPRS profile on, the order is WIFI-GPRS, WIFI, GPRS. A link shared by two
        // profiles that are on is printed and tested only once.
        if (lanDial) lan_dial_section();
        if (dial || lanDial) dial_section();
        if (lan || lanDial) lan_section();
        if (wifiGprs) wifi_gprs_section();
        if (wifi || wifiGprs) wifi_section();
        if (gprs || wifiGprs) gprs_section();
        in_printing_box();
        Rep_PrintLine();
        return 0;
    });
}

/* ---- cash-register settings ---- */

namespace {

/* "تنظيمات پروتکل ها " */
constexpr Label kProtocolTitle{"\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7 ", "Protocol Settings"};
/* "پروتکل اتصال کارتخوان" */
constexpr Label kProtocol{"\x81\xd1\xe6\xca\x98\xe1 \xc7\xca\xd5\xc7\xe1 \x98\xc7\xd1\xca\xce\xe6\xc7\xe4", "Connection Protocol"};
/* "نحوه اتصال کارتخوان" */
constexpr Label kWay{"\xe4\xcd\xe6\xe5 \xc7\xca\xd5\xc7\xe1 \x98\xc7\xd1\xca\xce\xe6\xc7\xe4", "POS Connection Way"};
/* "وضعيت تسهيم حساب" */
constexpr Label kAccounts{"\xe6\xd6\xda\xed\xca \xca\xd3\xe5\xed\xe3 \xcd\xd3\xc7\xc8", "Account Status"};
/* "تک حسابي" */
constexpr Label kSingle{"\xca\x98 \xcd\xd3\xc7\xc8\xed", "Single Account"};
/* "تسهيم حساب" */
constexpr Label kShared{"\xca\xd3\xe5\xed\xe3 \xcd\xd3\xc7\xc8", "Share Account"};
/* "خريد با ورود مبلغ" */
constexpr Label kAmountEntry{"\xce\xd1\xed\xcf \xc8\xc7 \xe6\xd1\xe6\xcf \xe3\xc8\xe1\xdb", "Amount Entry Purchase"};
/* "ارسال به رايانه با تاييد" */
constexpr Label kHandshake{"\xc7\xd1\xd3\xc7\xe1 \xc8\xe5 \xd1\xc7\xed\xc7\xe4\xe5 \xc8\xc7 \xca\xc7\xed\xed\xcf", "PC to POS Handshake"};
/* "بوق دريافت مبلغ" */
constexpr Label kBeep{"\xc8\xe6\xde \xcf\xd1\xed\xc7\xdd\xca \xe3\xc8\xe1\xdb", "Recieved Amount Beep"};
/* "سرويس پرداخت آزاد" */
constexpr Label kFreeService{"\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca \xc2\xd2\xc7\xcf", "Free Payment Service"};
/* "چاپ بارکد يا QR" */
constexpr Label kBarcodeQr{"\x8d\xc7\x81 \xc8\xc7\xd1\x98\xcf \xed\xc7 QR", "Print Barcode/QR"};
/* "آدرس شبکه" */
constexpr Label kTerminalIp{"\xc2\xcf\xd1\xd3 \xd4\xc8\x98\xe5", "Terminal IP"};
/* "ماسک شبکه" */
constexpr Label kNetMask{"\xe3\xc7\xd3\x98 \xd4\xc8\x98\xe5", "NetMask"};
/* "آدرس دروازه" */
constexpr Label kGateway{"\xc2\xcf\xd1\xd3 \xcf\xd1\xe6\xc7\xd2\xe5", "Gateway"};
/* "پروتکل 1" */
constexpr Label kProtocol1{"\x81\xd1\xe6\xca\x98\xe1 1", "Protocol 1"};
/* "پروتکل 2" */
constexpr Label kProtocol2{"\x81\xd1\xe6\xca\x98\xe1 2", "Protocol 2"};
/* "پروتکل گرالونور" */
constexpr Label kGralvenor{"\x81\xd1\xe6\xca\x98\xe1 \x90\xd1\xc7\xe1\xe6\xe4\xe6\xd1", "Gralvenor"};
/* "نوع ارتباط" */
constexpr Label kConnType{"\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8", "Connection Type"};
/* "آدرس سرور LAN" */
constexpr Label kLanServerIp{"\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1 LAN", "LAN Server IP"};
/* "شماره درگاه" */
constexpr Label kLanPort{"\xd4\xe3\xc7\xd1\xe5 \xcf\xd1\x90\xc7\xe5", "LAN Port"};
/* "سنترال پي سي پوز" */
constexpr Label kCentral{"\xd3\xe4\xca\xd1\xc7\xe1 \x81\xed \xd3\xed \x81\xe6\xd2", "CentralPCPOS"};
/* "آدرس سرور سنترال" */
constexpr Label kCentralIp{"\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1 \xd3\xe4\xca\xd1\xc7\xe1", "Central Server IP"};
/* "پروتکل SSP1126" */
constexpr Label kSsp{"\x81\xd1\xe6\xca\x98\xe1 SSP1126", "SSP1126 PCPOS"};
/* "اتصال به ترازو" */
constexpr Label kScale{"\xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xca\xd1\xc7\xd2\xe6", "Scale Protocol"};
/* "ترازو رادين" */
constexpr Label kRadin{"\xca\xd1\xc7\xd2\xe6 \xd1\xc7\xcf\xed\xe4", "Radin Scale"};
/* "ترازو ديبال" */
constexpr Label kDibal{"\xca\xd1\xc7\xd2\xe6 \xcf\xed\xc8\xc7\xe1", "Dibal Scale"};

// Ties one byte of the configuration record to its caption; permissions prints the pair as an on
// or off line.
struct Permission {
    size_t at;
    Label label;
};
// The table order is the order on paper, not the order of the offsets, so entries can be moved to
// change the printout without touching the record.
const Permission kPermissions[] = {
    /* "مجوز خريد" */
    {578, {"\xe3\xcc\xe6\xd2 \xce\xd1\xed\xcf", "Buy Licence"}},
    /* "مجوز شارژ تکي" */
    {575, {"\xe3\xcc\xe6\xd2 \xd4\xc7\xd1\x8e \xca\x98\xed", "Pin Charge Licence"}},
    /* "مجوز ارسال رمز شارژ" */
    {582, {"\xe3\xcc\xe6\xd2 \xc7\xd1\xd3\xc7\xe1 \xd1\xe3\xd2 \xd4\xc7\xd1\x8e", "Send Pin Licence"}},
    /* "مجوز شارژ مستقيم" */
    {577, {"\xe3\xcc\xe6\xd2 \xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", "Topup Charge Licence"}},
    /* "مجوز قبض همراه اول" */
    {580, {"\xe3\xcc\xe6\xd2 \xde\xc8\xd6 \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", "MCI Licence"}},
    /* "مجوز قبض تلفن" */
    {581, {"\xe3\xcc\xe6\xd2 \xde\xc8\xd6 \xca\xe1\xdd\xe4", "TCI Licence"}},
    /* "مجوز ساير قبض" */
    {574, {"\xe3\xcc\xe6\xd2 \xd3\xc7\xed\xd1 \xde\xc8\xd6", "Bill Licence"}},
    /* "مجوز موجودي" */
    {573, {"\xe3\xcc\xe6\xd2 \xe3\xe6\xcc\xe6\xcf\xed", "Balance Licence"}},
    /* "مجوز گزارشات" */
    {579, {"\xe3\xcc\xe6\xd2 \x90\xd2\xc7\xd1\xd4\xc7\xca", "Report Licence"}},
};

// Covers the two cable kinds only. For the network medium (1) it prints nothing; the protocols
// that can run over the network handle that case themselves.
void way() {
    if (prn::termconfig(461) == 3) line(kWay, "RS232");
    if (prn::termconfig(461) == 4) line(kWay, "USB");
}
// Here 2 is the single account and 1 the shared one; any other value prints no line.
void accounts() {
    if (prn::termconfig(534) == 2) line(kAccounts, kSingle);
    if (prn::termconfig(534) == 1) line(kAccounts, kShared);
}
void amount_entry() { on_off(kAmountEntry, cfg16(536) == 1); }
// Takes the offset as an argument because the protocols keep this setting in different places:
// protocol 1 at 538, protocol 4 at 550.
void handshake(size_t at) { on_off(kHandshake, cfg16(at) == 1); }
void beep() { on_off(kBeep, cfg16(548) == 1); }
void free_service() {
    // The line is dropped for switch profile 2, the same byte 709 that settings_lines prints as
    // the switch type.
    if (prn::termconfig(709) != 2) on_off(kFreeService, cfg16(544) == 1);
}
void barcode() { on_off(kBarcodeQr, cfg16(542) == 1); }
void permissions() {
    // Any nonzero byte counts as granted, unlike most switches of the record, which must be
    // exactly 1.
    for (const Permission &p : kPermissions) on_off(p.label, prn::termconfig(p.at) != 0);
}

// The connection type a register test runs on: Wi-Fi for the Wi-Fi types, else LAN.
uint8_t test_type(uint8_t kept) { return kept == 6 || kept == 7 ? 6 : 1; }

// Test A: a connection over the test type.
int network_test_a() {
    // The type is saved before the test and written back as soon as it ends, so neither a success
    // nor a failure leaves the test type in the record.
    const uint8_t kept = prn::termconfig(584);
    set_type(test_type(kept));
    const int result = connect_test();
    set_type(kept);
    NetworkAddress info{};
    Get_Current_Net_Info(&info);
    return result;
}

// Test B: as A, but a LAN without an address kind only starts DHCP when the cable is in (byte 410
// then says DHCP until it is put back).
int network_test_b() {
    int result = -1;
    NetInitialized = 0;
    const uint8_t kept = prn::termconfig(584);
    // Saved as a two-byte value because set16 writes both bytes at 410; keeping only the first
    // would lose the second when it is put back.
    const uint16_t kept410 = cfg16(410);
    set_type(test_type(kept));
    COMMS_Reset();
    // Reads the type just written by set_type, so 1 here means the test runs on LAN. In this
    // branch no server is contacted: a result of 0 says only that the cable is in and DHCP was
    // started. Without a cable the result stays -1 and the addresses print as zeros.
    if (prn::termconfig(584) == 1 && cfg16(94) == 0) {
        if (fnCheckCableConnected() == 0) {
            VQNetInit(1, nullptr, nullptr, nullptr);
            set16(410, 1);
            result = 0;
        }
    } else {
        COMMS_Init();
        result = COMMS_Connect(cfg_text(21, 16).c_str(), 0);
    }
    // The network information is asked for while the test type and the DHCP mark at 410 are still
    // in force; both are put back only afterwards, on either path through the test.
    NetworkAddress info{};
    Get_Current_Net_Info(&info);
    set_type(kept);
    set16(410, kept410);
    return result;
}

void register_addresses(int result) {
    // Starts from zeros, which stay in place when the test failed or no stored addresses apply.
    std::string ip = kNoAddress, mask = kNoAddress, gateway = kNoAddress;
    if (result == 0) {
        const std::string a = cfg_text(412, 16), m = cfg_text(428, 16), g = cfg_text(444, 16);
        // The register link's own three addresses are used only as a complete set: if the mask
        // alone is empty, the other two are dropped as well. The Wi-Fi addresses then take their
        // place if a Wi-Fi profile is on; otherwise the zeros are printed.
        if (!a.empty() && !m.empty() && !g.empty()) {
            ip = a, mask = m, gateway = g;
        } else if (prn::termconfig(306) == 1 || prn::termconfig(382) == 1) {
            ip = cfg_text(334, 16), mask = cfg_text(350, 16), gateway = cfg_text(366, 16);
        }
    }
    line(kTerminalIp, ip);
    line(kNetMask, mask);
    line(kGateway, gateway);
}

// Chooses the lines by the protocol in byte 460 and, for protocols 2 and 4, by the medium in byte
// 461. The connection tests run in the middle of the layout, so the lines above them have already
// been handed to the printer routines by then.
void protocol_lines() {
    const uint8_t protocol = prn::termconfig(460), medium = prn::termconfig(461);
    if (protocol == 1) {
        line(kProtocol, kProtocol1);
        way();
        amount_entry();
        handshake(538);
        beep();
    } else if (protocol == 2 && medium != 1) {
        line(kProtocol, kProtocol2);
        way();
        accounts();
        amount_entry();
        free_service();
    } else if (protocol == 3) {
        // Protocol 3 prints fixed values: the medium and the account bytes of the record are not
        // consulted.
        line(kProtocol, kGralvenor);
        line(kWay, "RS232");
        line(kAccounts, kSingle);
    } else if (protocol == 2) {
        line(kProtocol, kProtocol2);
        line(kConnType, kNetwork);
        accounts();
        line(kLanServerIp, cfg_text(462, 16));
        line(kLanPort, cfg_text(478, 6));
        register_addresses(network_test_a());
        amount_entry();
        free_service();
    } else if (protocol == 5) {
        line(kProtocol, kCentral);
        line(kConnType, kNetwork);
        accounts();
        line(kCentralIp, cfg_text(462, 16));
        line(kLanPort, cfg_text(478, 6));
        amount_entry();
        free_service();
        barcode();
        permissions();
    } else if (protocol == 4) {
        line(kProtocol, kSsp);
        if (medium == 3) line(kConnType, "RS232");
        if (medium == 4) line(kConnType, "USB");
        // Only the network medium has addresses to show, so only it runs the test; with a cable
        // the section goes straight on to the handshake line.
        if (medium == 1) register_addresses(network_test_b());
        handshake(550);
        accounts();
        amount_entry();
        free_service();
        beep();
        barcode();
        permissions();
    } else if (protocol == 6) {
        // The scale protocol prints under its own caption instead of "Connection Protocol". Value
        // 7 is the Radin scale and any other value prints as Dibal.
        line(kScale, cfg16(546) == 7 ? kRadin : kDibal);
        way();
        amount_entry();
    } else {
        // Reached for 0 and for any protocol number above 6: the receipt then says the register
        // link is off.
        line(kProtocol, kOff);
    }
}

}  // namespace

int Rep_PrintPcPosSetting(void) {
    in_printing_box();
    return prn::receipt_cycle([](RecFooterInfo &) {
        settings_heading(kProtocolTitle, Rep_PrintLogo1_New);
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        protocol_lines();
        Rep_PrintLine();
        return 0;
    });
}

/* ---- maintenance service ---- */

namespace {

// Indexed directly by the visit kind from _SupInfo, so the order is fixed: 0 is PM, 2 is Install,
// 5 is Update. A new kind belongs at the end.
const Label kVisits[] = {
    /* "پشتيباني دوره اي" */
    {"\x81\xd4\xca\xed\xc8\xc7\xe4\xed \xcf\xe6\xd1\xe5 \xc7\xed", "PM"},
    /* "پشتيباني اضطراري" */
    {"\x81\xd4\xca\xed\xc8\xc7\xe4\xed \xc7\xd6\xd8\xd1\xc7\xd1\xed", "EM"},
    /* "نصب" */
    {"\xe4\xd5\xc8", "Install"},
    /* "جمع آوري" */
    {"\xcc\xe3\xda \xc2\xe6\xd1\xed", "Uninstall"},
    /* "غيرقابل نصب" */
    {"\xdb\xed\xd1\xde\xc7\xc8\xe1 \xe4\xd5\xc8", "Bad Install"},
    /* "بروز رساني" */
    {"\xc8\xd1\xe6\xd2 \xd1\xd3\xc7\xe4\xed", "Update"},
};
/* "شماره حساب:" */
constexpr Label kAccountNo{"\xd4\xe3\xc7\xd1\xe5 \xcd\xd3\xc7\xc8:", "Account No"};
/* "ليست حساب هاي ترمينال" */
constexpr Label kAccountList{"\xe1\xed\xd3\xca \xcd\xd3\xc7\xc8 \xe5\xc7\xed \xca\xd1\xe3\xed\xe4\xc7\xe1", "Terminal Account List"};
/* "حساب فعال" */
constexpr Label kActiveAccount{"\xcd\xd3\xc7\xc8 \xdd\xda\xc7\xe1", "Active Account"};
/* "سريال تراکنش:" */
constexpr Label kTxnSerial{"\xd3\xd1\xed\xc7\xe1 \xca\xd1\xc7\x98\xe4\xd4:", "Txn Serial:"};
/* "شناسه پشتيبان:" */
constexpr Label kSupporterId{"\xd4\xe4\xc7\xd3\xe5 \x81\xd4\xca\xed\xc8\xc7\xe4:", "Supporter ID"};
/* "مدل کارتخوان:" */
constexpr Label kPosBrand{"\xe3\xcf\xe1 \x98\xc7\xd1\xca\xce\xe6\xc7\xe4:", "POS Brand"};
/* "شماره کارت:" */
constexpr Label kCardNumber{"\xd4\xe3\xc7\xd1\xe5 \x98\xc7\xd1\xca:", "Card Number:"};
/* "تلفنهاي تماس:" */
constexpr Label kContacts{"\xca\xe1\xdd\xe4\xe5\xc7\xed \xca\xe3\xc7\xd3:", "Contacts Number:"};
/* "آدرس سرور" */
constexpr Label kServerIp{"\xc2\xcf\xd1\xd3 \xd3\xd1\xe6\xd1", "Server IP"};

void centre_label(const Label &label, unsigned char bold, unsigned char reverse) {
    char text[128];
    prn::copy(text, label.get());
    Rep_PrintCenter_New(text, 0, bold, reverse);
}

// Without the multi-account grant the account number comes from the switch's grant data; with it
// the accounts come from g_sGlVars, first the full list and then the active one again under its
// own heading.
void pm_accounts() {
    if (prn::posauth(270) != '1') {
        line(kAccountNo, "");
        char account[26] = {};
        // Copies grant positions 136 to 160, 25 characters. The loop stops one short of the array,
        // so the last byte stays zero and ends the text. The number is printed below its caption
        // with an empty label, which leaves it the whole line.
        for (size_t i = 0; i + 1 < sizeof account; ++i) account[i] = static_cast<char>(prn::posauth(136 + i));
        Rep_Print("", account, 0, 0);
        return;
    }
    centre_label(kAccountList, 1, 1);
    const TerminalAccountRecord *list = g_sGlVars.accounts;
    // With a null list the count is taken as 0 whatever accountCount says, so the loop does not
    // touch the pointer and the active account prints as "Not Selected".
    const int n = list ? g_sGlVars.accountCount : 0;
    const TerminalAccountRecord *active = nullptr;
    for (int i = 0; i < n; ++i) {
        prn::account_lines(list[i]);
        Rep_Print_DashLine();
        // The first account marked active wins; a later one with the same mark is printed in the
        // list but not repeated under "Active Account".
        if (!active && list[i].active == '1') active = &list[i];
    }
    centre_label(kActiveAccount, 1, 1);
    if (active)
        prn::account_lines(*active);
    else
        centre_label(kNotSelected, 0, 0);
    Rep_Print_DashLine();
}

// The technician's card number: the track-2 text up to its separator, masked.
void card_line() {
    const size_t n = strnlen(Track2, sizeof Track2);
    // On track 2 the card number ends at '='. The search covers only the text found by strnlen, so
    // it does not run into old bytes behind the NUL. Without a separator the whole text is taken
    // as the number: a 16-digit number followed by '=' gives a length of 16.
    const char *end = static_cast<const char *>(memchr(Track2, '=', n));
    char masked[15];
    prn::mask_pan(Track2, static_cast<int>(end ? end - Track2 : n), masked);
    line(kCardNumber, masked);
}

void pm_link() {
    const uint8_t type = prn::termconfig(584);
    // The telephone case is tested first and wins when the record and the connection in use
    // disagree: type 1 with CurrentConnectionType 2 prints the telephone numbers, not the server.
    // If neither source says 1 or 2, nothing is printed.
    if (type == 2 || CurrentConnectionType == 2) {
        line(kContacts, cfg_text(21, 16));
        Rep_Print("", cfg_text(37, 16).c_str(), 0, 0);
    } else if (type == 1 || CurrentConnectionType == 1) {
        line(kServerIp, cfg_text(384, 16));
    }
}

}  // namespace

int Rep_PrintPMService(void) {
    return prn::receipt_cycle([](RecFooterInfo &) {
        unsigned char now[7] = {};
        VqGetTime(now);
        // The kind is stored as two bytes, low byte first. It is made unsigned so that the single
        // comparison below is enough to guard the table; a kind of 6 or more leaves out the
        // heading with its time, and the rest of the receipt is still printed.
        const unsigned kind = static_cast<unsigned>(_SupInfo.kind[0] | _SupInfo.kind[1] << 8);
        if (kind < sizeof kVisits / sizeof kVisits[0]) {
            char title[64];
            prn::copy(title, kVisits[kind].get());
            Rep_PrintLogo1(title, now);
        }
        pm_accounts();
        line(kTxnSerial, std::string(_SupInfo.txnSerial, strnlen(_SupInfo.txnSerial, sizeof _SupInfo.txnSerial)));
        line(kSupporterId, std::string(_SupInfo.supporterId, strnlen(_SupInfo.supporterId, sizeof _SupInfo.supporterId)));
        line(kPosBrand, std::string(_SupInfo.brand, strnlen(_SupInfo.brand, sizeof _SupInfo.brand)));
        card_line();
        pm_link();
        char serial[128] = {}, extended[128] = {};
        VqReadSN(serial);
        VqEXReadSN(extended);
        // Two serial numbers, from two different calls, share one caption. It is printed with an
        // empty value and each number follows on a line of its own.
        line(kDeviceSerial, "");
        Rep_Print("", serial, 0, 0);
        Rep_Print("", extended, 0, 0);
        line(kAppVersion, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
        line(kApplication, std::string(AppInfo1.appName, strnlen(AppInfo1.appName, sizeof AppInfo1.appName)));
        return 0;
    });
}

/* ---- balance ---- */

namespace {

/* "موجودي" */
constexpr Label kBalance{"\xe3\xe6\xcc\xe6\xcf\xed", "Balance"};
/* "موجودي کسر1206ريال" */
constexpr Label kBalanceFee{"\xe3\xe6\xcc\xe6\xcf\xed \x98\xd3\xd1" "1206\xd1\xed\xc7\xe1", "Balance, 1,206Rls Fee"};
/* "کويلت" */
constexpr Label kQuillet{"\x98\xe6\xed\xe1\xca", "Quillet"};
/* "نام کمپين" */
constexpr Label kCampaignName{"\xe4\xc7\xe3 \x98\xe3\x81\xed\xe4", "Campaign Name"};
/* "موجودي:" */
constexpr Label kBalanceAmount{"\xe3\xe6\xcc\xe6\xcf\xed:", "Balance:"};
/* "قابل برداشت:" */
constexpr Label kAvailable{"\xde\xc7\xc8\xe1 \xc8\xd1\xcf\xc7\xd4\xca:", "Available:"};

// Whether the current payment service is the Quillet wallet's (type 9).
bool quillet_service() {
    // The range is tested before the array is indexed, so an ID of -1 or one beyond the table
    // simply means that this is not the wallet service.
    const int id = _PaymentServiceID;
    return id >= 0 && id < PAYSERVICE_CAP && _PaymentService[id].serviceType == 9;
}

std::string campaign_name() {
    // An index outside the table gives an empty name; the receipt then shows the caption with
    // nothing beside it.
    const int at = SelectedCampaign;
    if (at < 0 || at >= PAY_CAMPAIGNS) return "";
    return std::string(camps[at].name, strnlen(camps[at].name, sizeof camps[at].name));
}

}  // namespace

// Takes its figures from globals: _TransTemp, PANlen, the two balance texts and the payment
// service. They must be filled before the call and left alone until it returns, because a layout
// repeated after a printer fault reads them again.
int Rep_PrintBalance(unsigned char withoutFee, const char *footerText1, const char *footerText2) {
    return prn::receipt_cycle([&](RecFooterInfo &footer) {
        const bool quillet = quillet_service();
        char title[64], extra[64] = {};
        // Nonzero withoutFee gives the plain title; zero gives the one that names the 1,206 rial
        // fee.
        prn::copy(title, (withoutFee ? kBalance : kBalanceFee).get());
        if (quillet)
            prn::copy(extra, kQuillet.get());
        else
            prn::copy(extra, std::string(_TransTemp.buyType, strnlen(_TransTemp.buyType, sizeof _TransTemp.buyType)).c_str());
        // The second heading line is the wallet's name or the buy type; an empty text is passed as
        // null. The wallet also gets logo number 17, the same number its footer uses below.
        Rep_PrintLogo(title, _TransTemp.dateTime, extra[0] ? extra : nullptr, quillet ? 17 : 0, 0);
        VqPrnDoubleHeight(0, 0);
        VqPrnDoubleWidth(0, 0);
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        // Despite its name PANlen holds the card number text itself; the length passed along is
        // measured from it.
        Rep_PrintPan(PANlen, static_cast<int>(strnlen(PANlen, sizeof PANlen)), nullptr, 0);
        if (quillet) {
            line(kCampaignName, campaign_name());
        } else {
            char trace[7], rrn[14];
            prn::copy(trace, _TransTemp.approval);
            prn::copy(rrn, std::string(_TransTemp.rrn, strnlen(_TransTemp.rrn, sizeof _TransTemp.rrn)).c_str());
            Rep_Print_TraceNo_RRN(trace, rrn);
        }
        // The balances are printed as rials whatever currency the terminal is set to, so the
        // global is forced to 364 for the amount lines. It has to be set back to the record's
        // currency afterwards, or later amounts that use it would also be treated as rials.
        prnCurrency = 364;
        if (!prn::persian()) VqPrnStep(5);
        char amount[21];
        prn::copy(amount, std::string(RemainingAmount, strnlen(RemainingAmount, sizeof RemainingAmount)).c_str());
        Rep_PrintAmount_Balance(kBalanceAmount.get(), amount, 1);
        // Reuses the buffer of the first amount, which has already been printed at this point. An
        // empty available balance leaves its line out, while the main balance line is printed in
        // any case.
        prn::copy(amount, std::string(AvailableBalance, strnlen(AvailableBalance, sizeof AvailableBalance)).c_str());
        if (amount[0]) Rep_PrintAmount_Balance(kAvailable.get(), amount, 1);
        prnCurrency = cfg16(608);
        // The footer is only filled in here, through the structure that the cycle hands to the
        // layout; these two texts go into the third and fourth places of the array.
        prn::copy(footer.texts[2], footerText1);
        prn::copy(footer.texts[3], footerText2);
        footer.footerLogo = quillet ? 17 : 16;
        return 0;
    });
}
