// The settings and device printouts: the device information, the support-request receipt, the
// terminal settings (one line per setting of the configuration
// record, the switch's grants and the process-wide switches) and the management-link settings
// (the management server of each connection profile and the list of servers). Both show the
// "In printing" box and are laid out again after a printer fault.
#include <stdint.h>
#include <string.h>

#include <string>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "device/appkeys.h"
#include "core/state.h"
#include "mcore/appstate.h"
#include "mcore/filemng.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqprinter.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtime.h"
#include "mhost/agent.h"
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

uint16_t cfg16(size_t at) { return static_cast<uint16_t>(prn::termconfig(at) | prn::termconfig(at + 1) << 8); }
// A text of the record up to its NUL, at most n bytes.
std::string cfg_text(size_t at, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(prn::termconfig(at + i));
        if (!c) break;
        out += c;
    }
    return out;
}

void line(const Label &label, const char *value) { Rep_Print(label.get(), value, 0, 0); }
void line(const Label &label, const std::string &value) { Rep_Print(label.get(), value.c_str(), 0, 0); }
void line(const Label &label, const Label &value) { Rep_Print(label.get(), value.get(), 0, 0); }
void on_off(const Label &label, bool on) { line(label, on ? kOn : kOff); }
// 1 on, 2 off, any other value no line.
void one_two(const Label &label, int value) {
    if (value == 1 || value == 2) on_off(label, value == 1);
}

void settings_lines() {
    static const Label *const kProfiles[] = {&kKib1, &kKib2, &kKib3, &kKib4, &kKib5};
    const uint8_t profile = prn::termconfig(709);
    if (profile >= 1 && profile <= 5) line(kSwitchType, *kProfiles[profile - 1]);
    Rep_PrintTerminalID(cfg_text(585, 8).c_str());
    line(kTermType, cfg16(594) == 1 ? kShaparak : kShetab);
    line(kSendPeriod, cfg_text(604, 4));
    switch (cfg16(608)) {
    case 364: line(kCurrencyType, kRialName); break;
    case 840: line(kCurrencyType, kDollar); break;
    case 978: line(kCurrencyType, kEuro); break;
    case 368: line(kCurrencyType, kDinar); break;
    default: break;
    }
    line(kTxnNo, std::string(_TransSerial ? _TransSerial : "", _TransSerial ? strnlen(_TransSerial, 6) : 0));
    line(kCircleNo, cfg_text(617, 5));
    one_two(kAutoSettle, cfg16(622));
    on_off(kMultiAccount, prn::posauth(270) == '1');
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
        const uint16_t port = cfg16(662);
        if (port == 0) line(kScannerPort, "RS232");
        if (port == 3) line(kScannerPort, "PinPad");
        if (port == 13) line(kScannerPort, "USB");
    } else if (scanner == 2) {
        on_off(kScanner, false);
    }
    const uint16_t barcode = cfg16(654);
    line(kPrintBarcode, barcode == 0 ? kOff : barcode == 1 ? kLinear : kQrBarcode);
    one_two(kMerchantCopy, prn::termconfig(664));
    if (prn::posauth(238) == '1') on_off(kMultiCharge, true);
    if (prn::model() != 1 && prn::model() != 2) one_two(kPinPad, prn::termconfig(665));
    const bool multi = prn::termconfig(680) == 1;
    on_off(kMultiPurchase, multi);
    if (multi) line(kMaxCount, cfg_text(681, 4));
    switch (prn::termconfig(672)) {
    case 1: line(kQuickAccess, kQuickPurchase); break;
    case 2: line(kQuickAccess, kQuickRecharge); break;
    case 3: line(kQuickAccess, kQuickBill); break;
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
    size_t addr, port;
    Label name;     // the value of "Connect TMS by"
    Label heading;  // its heading in the list
};
const TmsServer kDialServer{37, 53, {"\xca\xe1\xdd\xe4", "HDLC"}, {"\xca\xe1\xdd\xe4", "HDLC"}};
const TmsServer kServers[4] = {
    {60, 76, {"\xc7\xed\xe4\xca\xd1\xe4\xca", "Internet"}, {"\xc7\xed\xe4\xca\xd1\xe4\xca", "Internet"}},
    {106, 122, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1", "APN Irancell"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1", "APN MTN"}},
    {129, 145, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", "APN MCI"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", "APN MCI"}},
    {152, 168, {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4", "APN Tolvafon"},
     {"\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4", "APN TOLVAFON"}},
};
const TmsServer kLanServer{174, 190, {"\xd4\xc8\x98\xe5 - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "NETWORK - MANUAL"},
                           {"\xd4\xc8\x98\xe5 - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "Network - Manual"}};
const TmsServer kWifiServer{196, 212,
                            {"\xe6\xc7\xed \xdd\xc7\xed - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "WIFI - MANUAL"},
                            {"\xe6\xc7\xed \xdd\xc7\xed - \xe6\xd1\xe6\xcf \xcf\xd3\xca\xed", "WIFI - Manual"}};

// A text of the management record up to its NUL, at most n bytes.
std::string tms_text(size_t at, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(&_TmsLocalConfig);
    std::string out;
    for (size_t i = 0; i < n && at + i < sizeof _TmsLocalConfig && p[at + i]; ++i) out += static_cast<char>(p[at + i]);
    return out;
}
std::string addr_of(const TmsServer &s) { return tms_text(s.addr, 16); }
std::string port_of(const TmsServer &s) { return tms_text(s.port, 6); }

// The server of a profile's choice byte: 1 to 4, else the profile's own.
const TmsServer &chosen(uint8_t choice, const TmsServer &own) {
    return choice >= 1 && choice <= 4 ? kServers[choice - 1] : own;
}
// The server the preset APN name selects; null for a name outside the list.
const TmsServer *apn_server() {
    const std::string apn = cfg_text(168, 33);
    if (apn.empty()) return nullptr;
    for (const char *name : {"mtnirancell", "mcinet", "rightel", "tolvafon"})
        if (apn == name) return &kServers[0];
    char own[64] = {};
    AppKeys_Text(AT_TMS_PRIVATE_APN, own, sizeof own);
    if (own[0] && apn == own) return &kServers[1];
    if (apn == "kib") return &kServers[2];
    if (apn == "tolvakib") return &kServers[3];
    return nullptr;
}

void heading(const Label &label, unsigned char bold, unsigned char reverse) {
    char text[128];
    prn::copy(text, label.get());
    Rep_PrintCenter_New(text, 2, bold, reverse);
}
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

void tms_lines() {
    const TerminalFacility f = _terminal_Facility ? *_terminal_Facility : TerminalFacility{};
    switch (prn::termconfig(584)) {
    case 1: line(kCurConn, "Network"); break;
    case 2: line(kCurConn, kHdlc); break;
    case 3: line(kCurConn, "Network-HDLC"); break;
    case 5: line(kCurConn, "GPRS"); break;
    case 6: line(kCurConn, "WIFI"); break;
    case 7: line(kCurConn, "WIFI-GPRS"); break;
    default: break;
    }
    const bool dial = prn::termconfig(20) == 1, lan = prn::termconfig(68) == 1, lanDial = prn::termconfig(144) == 1,
               gprs = prn::termconfig(146) == 1, wifi = prn::termconfig(306) == 1, wifiGprs = prn::termconfig(382) == 1;
    if (f.modem) on_off(kHdlcConn, dial);
    if (f.ethernet) on_off(kNetConn, lan);
    if (f.modem && f.ethernet) {
        on_off(kNetHdlcConn, lanDial);
        if (lanDial) line(kPrior, kNetwork);
    }
    if (f.wifi) on_off(kWifiConn, wifi);
    if (f.cellular) on_off(kGprsConn, gprs);
    if (f.wifi && f.cellular) {
        on_off(kWifiGprsConn, wifiGprs);
        if (wifiGprs && prn::termconfig(383) == 6) line(kPrior, "WIFI");
        if (wifiGprs && prn::termconfig(383) == 5) line(kPrior, "GPRS");
    }
    if (f.modem && (dial || lanDial)) profile_block(kHdlcConn, &kDialServer);
    if (f.ethernet && (lan || lanDial)) profile_block(kNetConn, &chosen(prn::termconfig(71), kLanServer));
    if (f.wifi && (wifi || wifiGprs)) profile_block(kWifiConn, &chosen(prn::termconfig(309), kWifiServer));
    if (f.cellular && (gprs || wifiGprs)) profile_block(kGprsConn, apn_server());

    heading(kConnConfig, 1, 1);
    if (f.modem) {
        heading(kHdlcConfig, 1, 0);
        line(kTelNo, tms_text(21, 16));
        address_lines(addr_of(kDialServer), port_of(kDialServer));
    }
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
        char serial[128] = {};
        VqReadSN(serial);
        char title[64];
        prn::copy(title, kDeviceInfo.get());
        Rep_PrintLogoEnglish(title, now);
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        line(kDeviceSerial, serial);
        line(kApplication, std::string(AppInfo1.appName, strnlen(AppInfo1.appName, sizeof AppInfo1.appName)));
        line(kAppVersion, std::string(AppInfo1.version, strnlen(AppInfo1.version, sizeof AppInfo1.version)));
        return 0;
    });
}

int Rep_PrintSupport(const unsigned char *dateTime, char requestType, const char *trace) {
    return prn::receipt_cycle([&](RecFooterInfo &) {
        char title[64];
        prn::copy(title, kRequestSupport.get());
        Rep_PrintLogo(title, dateTime, nullptr, 0, 0);
        Rep_PrintLine();
        line(kTraceNumber, std::string(trace ? trace : "").substr(0, 6));
        Rep_PrintTerminalID(cfg_text(585, 8).c_str());
        line(kRequestType, requestType == '0' ? kRollRequest : requestType == '1' ? kDeviceFailure : kMiscRequest);
        return 0;
    });
}
