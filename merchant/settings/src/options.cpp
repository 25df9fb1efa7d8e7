// The shared option lists and InitializeItems (see settings/options.h).
#include "settings/options.h"

#include <stdlib.h>
#include <string.h>

#include "core/records.h"
#include "mdevice/vqsys.h"
#include "mstandin/payment.h"
#include "settings/maintenance.h"
#include "mui/uitrace.h"
#include "print/reportbuilder.h"
#include "settingstext.h"

// Fills global arrays of menu items from constant tables that pair a value with its titles. kLists
// ties an array to its table, so InitializeItems can build them in one loop, and OptionLists_All
// hands out the same arrays by name. The titles are picked by settings_tr while InitializeItems
// runs, so the arrays are zero before its first call and keep the titles of that run until it is
// called again. The settings pages read the arrays, find a stored value's position with
// OptionItems_IndexOf and store the chosen item's value, not its position.
OptionItem i_TermCurrency[4];
OptionItem i_MsgTransType[2];
OptionItem i_BaudRate[2];
OptionItem i_PhoneLine_Type[2];
OptionItem i_Terminal_Type[2];
OptionItem i_PurchaseID_Enable[2];
OptionItem i_ChooseSwitch[4];
OptionItem i_Languages[2];
OptionItem i_ReciptNumberLanguages[2];
OptionItem i_SIM_No[2];
OptionItem i_DefaultOrManual[2];
OptionItem i_PredefinedServer_Net[5];
OptionItem i_GprsOperator_Type[7];
OptionItem i_PreferedConnType[2];
OptionItem i_PreferedConnType_N[2];
OptionItem i_PreferedConnTypeWifi[2];
OptionItem i_PreferedConnTypeWifi_N[2];
OptionItem i_PreferedModemType[2];
OptionItem i_PreferedModemType_N[2];
OptionItem i_PreferedModemType_Wifi[2];
OptionItem i_PreferedModemType_N_Wifi[2];
OptionItem i_PCToPOSStatus[7];
OptionItem i_ScaleStatus[2];
OptionItem i_PCToPOSMediaPC[2];
OptionItem i_PCToPOSMediaP2[3];
OptionItem i_PCToPOSMediaSSP1126[3];
OptionItem i_PCToPOSMediaUSB[1];
OptionItem i_PCToPOSMediaUSBAndLAN[2];
OptionItem i_PCToPOSAccountType[2];
OptionItem i_PCToPOSPrintDetail[2];
OptionItem i_PCToPOSPaymentService[2];
OptionItem i_BarcodeScannerPort[3];
OptionItem i_BillIdEntryType[2];

namespace {

// The order of the entries in a table is the order in the menu, while value is the number that
// gets stored, so entries can be moved without changing saved settings.
struct Entry {
    int value;
    const char *en, *fa;  // fa null: the same title in both languages
};
// One row of kLists. count is the number of entries in the table, not the size of the array, and
// build writes just that many items.
struct ListDef {
    const char *name;
    OptionItem *items;
    int count;
    const Entry *entries;
};

// A list's item count, which must fit its array (a compile error otherwise).
constexpr int fit(size_t capacity, size_t count) {
    // kLists is constexpr, so this is evaluated while compiling, where reaching the throw is an
    // error. i_PredefinedServer_Net has room for 5 and kServers has 5 entries, which gives 5; a
    // sixth entry would stop the build.
    return count <= capacity ? static_cast<int>(count) : throw "option list longer than its array";
}
// The macro takes variable arguments because the commas inside the braces split an entry into
// several macro arguments; __VA_ARGS__ joins them again.
#define ENTRIES(name, ...) constexpr Entry name[] = {__VA_ARGS__}
// clang-format off
#define LIST(array, entries) \
    {#array, array, fit(sizeof array / sizeof array[0], sizeof entries / sizeof entries[0]), entries}
// clang-format on

ENTRIES(kCurrency, {364, "IRR", "\xd1\xed\xc7\xe1"}, {368, "Dinar", "\xcf\xed\xe4\xc7\xd1"},
        {840, "Dollar", "\xcf\xe1\xc7\xd1"}, {978, "Euro", "\xed\xe6\xd1\xe6"});
ENTRIES(kMsgTrans, {1, "By Ack", "\xc8\xc7 \xca\xc7\xed\xed\xcf"},
        {2, "No Ack", "\xc8\xcf\xe6\xe4 \xca\xc7\xed\xed\xcf"});
// Position and value differ here: 2400 stands first with value 1, so a stored 0 is found at
// position 1.
ENTRIES(kBaud, {1, "2400", nullptr}, {0, "1200", nullptr});
ENTRIES(kPhoneLine, {1, "Tone", "\xca\xe4"}, {2, "Pulse", "\x81\xc7\xe1\xd3"});
ENTRIES(kTerminalType, {1, "Shaparak", "\xd4\xc7\x81\xd1\x98"}, {2, "Shetab", "\xd4\xca\xc7\xc8"});
// Same values as kDisableEnable but the other order. It matters for a value that is not in the
// list: OptionItems_IndexOf then gives position 0, which is Enable here and Disable there.
ENTRIES(kEnableDisable, {1, "Enable", "\xdd\xda\xc7\xe1"},
        {2, "Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1"});
ENTRIES(kSwitch, {1, "Kib1", " \x98\xed\xc8 1"}, {2, "Kib2", " \x98\xed\xc8 2"},
        {3, "Kib3", " \x98\xed\xc8 3"}, {4, "Kib4", " \x98\xed\xc8 4"});
ENTRIES(kLanguages, {0, "\xdd\xc7\xd1\xd3\xed", nullptr}, {1, "English", nullptr});
// The numbers run opposite to kLanguages: English is 0 here and 1 there, so a value of one list
// must not be looked up in the other.
ENTRIES(kReceiptDigits, {1, "\xdd\xc7\xd1\xd3\xed", nullptr}, {0, "English", nullptr});
ENTRIES(kSim, {0, "SIM Card", "\xd3\xed\xe3 \x98\xc7\xd1\xca"},
        {1, "SIM 02", "\xd3\xed\xe3 \x98\xc7\xd1\xca \xcf\xe6"});
ENTRIES(kDefaultOrManual,
        {1, "Default values", "\xe3\xde\xc7\xcf\xed\xd1 \x81\xed\xd4 \xdd\xd1\xd6"},
        {2, "Enter manually", "\xe6\xd1\xe6\xcf \xe3\xde\xc7\xcf\xed\xd1"});
ENTRIES(kServers, {1, "Internet", "\xc7\xed\xe4\xca\xd1\xe4\xca"},
        {2, "Irancell Internet", "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xc7\xed\xd1\xc7\xe4\xd3\xe1"},
        {3, "MCI Interanet", "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"},
        {4, "Tolvafon Interanet",
         "\xc7\xed\xe4\xca\xd1\xc7\xe4\xca \xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4"},
        {5, "Manually", "\xe6\xd1\xe6\xcf \xe3\xde\xc7\xcf\xed\xd1"});
ENTRIES(kOperators, {1, "Irancell", "\xc7\xed\xd1\xc7\xe4\xd3\xe1"},
        {2, "MCI", "\xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1"}, {3, "Rightel", "\xd1\xc7\xed\xca\xe1"},
        {4, "Tolvafon", "\xca\xe6\xe1\xe6\xc7\xdd\xe6\xe4"}, {5, "Irancell APN", nullptr},
        {6, "MCI APN", nullptr}, {7, "Tolvafon APN", nullptr});
ENTRIES(kConnType, {2, "HDLC", "\xca\xe1\xdd\xe4"}, {1, "Network", "\xd4\xc8\x98\xe5"});
// Holds the pairs of kConnType in reverse order, so a different item stands at position 0. The
// other tables ending in N or NWifi follow the same pattern.
ENTRIES(kConnTypeN, {1, "Network", "\xd4\xc8\x98\xe5"}, {2, "HDLC", "\xca\xe1\xdd\xe4"});
ENTRIES(kConnWifi, {6, "WIFI", nullptr}, {5, "GPRS", nullptr});
ENTRIES(kConnWifiN, {5, "GPRS", nullptr}, {6, "WIFI", nullptr});
ENTRIES(kModem, {1, "3G/4G Modem", "\xe3\xe6\xcf\xe3 3G/4G"},
        {2, "Normal Network", "\xd4\xc8\x98\xe5 \xda\xc7\xcf\xed"});
ENTRIES(kModemN, {2, "Normal Network", "\xd4\xc8\x98\xe5 \xda\xc7\xcf\xed"},
        {1, "3G/4G Modem", "\xe3\xe6\xcf\xe3 3G/4G"});
// Differs from kModem only in the title of value 2.
ENTRIES(kModemWifi, {1, "3G/4G Modem", "\xe3\xe6\xcf\xe3 3G/4G"},
        {2, "Normal Modem", "\xe3\xe6\xcf\xe3 \xda\xc7\xcf\xed"});
ENTRIES(kModemNWifi, {2, "Normal Modem", "\xe3\xe6\xcf\xe3 \xda\xc7\xcf\xed"},
        {1, "3G/4G Modem", "\xe3\xe6\xcf\xe3 3G/4G"});
// These values are not the protocol numbers of the terminal record; fnConfigPcPos_Protocol
// translates them, for example 6 to protocol 4. The scale entry must stay last, because that page
// leaves it out by taking only the first six items.
ENTRIES(kProtocols, {2, "Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1"},
        {1, "Protocol 1", "\x81\xd1\xe6\xca\x98\xe1 1"},
        {3, "Protocol 2", "\x81\xd1\xe6\xca\x98\xe1 2"},
        {6, "SSP1126 Protocol", "\x81\xd1\xe6\xca\x98\xe1 SSP1126"},
        {7, "CentralPCPOS Protocol", "\xd3\xe4\xca\xd1\xc7\xe1 \x81\xed \xd3\xed \x81\xe6\xd2"},
        {5, "Gralvenor Protocol", "\x81\xd1\xe6\xca\x98\xe1 \x90\xd1\xc7\xe1\xe6\xe4\xe6\xd1"},
        {8, "Scale Protocol", "\xc7\xca\xd5\xc7\xe1 \xc8\xe5 \xca\xd1\xc7\xd2\xe6"});
// The values go to scaleModel, and the step list of protocol 6 is refused for any other model.
// They are unrelated to the 7 and 8 in kProtocols.
ENTRIES(kScales, {7, "Radin Scale", "\xca\xd1\xc7\xd2\xe6 \xd1\xc7\xcf\xed\xe4"},
        {8, "Dibal Scale", "\xca\xd1\xc7\xd2\xe6 \xcf\xed\xc8\xc7\xe1"});
// In the five media tables 1 is LAN, 3 is RS232 and 4 is USB; they differ in which media they
// offer and in what order.
ENTRIES(kMediaPC, {3, "RS232", nullptr}, {4, "USB ", nullptr});
ENTRIES(kMediaP2, {1, "LAN", nullptr}, {4, "USB ", nullptr}, {3, "RS232", nullptr});
ENTRIES(kMediaSSP, {1, "LAN", nullptr}, {3, "RS232", nullptr}, {4, "USB ", nullptr});
ENTRIES(kMediaUSB, {4, "USB ", nullptr});
ENTRIES(kMediaUSBLAN, {4, "USB ", nullptr}, {1, "LAN", nullptr});
ENTRIES(kAccountType, {2, "Single Account", "\xca\x98 \xcd\xd3\xc7\xc8\xed"},
        {1, "Share Account", "\xca\xd3\xe5\xed\xe3 \xcd\xd3\xc7\xc8"});
ENTRIES(kDisableEnable, {2, "Disable", "\xdb\xed\xd1 \xdd\xda\xc7\xe1"},
        {1, "Enable", "\xdd\xda\xc7\xe1"});
// The port numbers are not the media numbers: RS232 is 0 here and 3 in the media tables, and 3
// here is the PinPad. medium_page relies on this when it looks for a clash.
ENTRIES(kScannerPorts, {3, "PinPad", nullptr}, {0, "RS232", nullptr}, {13, "USB ", nullptr});
ENTRIES(kScannerUSB, {13, "USB ", nullptr});
ENTRIES(kBillIdEntry, {0, "Barcode Scanner", "\xc7\xd3\x98\xe4 \xc8\xc7\xd1\x98\xcf"},
        {1, "Manual", "\xe6\xd1\xe6\xcf \xcf\xd3\xca\xed"});

// The order here is also the order of the references from OptionLists_All. Two arrays may share
// one table, as the last uses of kDisableEnable do, since build gives them separate items.
constexpr ListDef kLists[] = {
    LIST(i_TermCurrency, kCurrency),
    LIST(i_MsgTransType, kMsgTrans),
    LIST(i_BaudRate, kBaud),
    LIST(i_PhoneLine_Type, kPhoneLine),
    LIST(i_Terminal_Type, kTerminalType),
    LIST(i_PurchaseID_Enable, kEnableDisable),
    LIST(i_ChooseSwitch, kSwitch),
    LIST(i_Languages, kLanguages),
    LIST(i_ReciptNumberLanguages, kReceiptDigits),
    LIST(i_SIM_No, kSim),
    LIST(i_DefaultOrManual, kDefaultOrManual),
    LIST(i_PredefinedServer_Net, kServers),
    LIST(i_GprsOperator_Type, kOperators),
    LIST(i_PreferedConnType, kConnType),
    LIST(i_PreferedConnType_N, kConnTypeN),
    LIST(i_PreferedConnTypeWifi, kConnWifi),
    LIST(i_PreferedConnTypeWifi_N, kConnWifiN),
    LIST(i_PreferedModemType, kModem),
    LIST(i_PreferedModemType_N, kModemN),
    LIST(i_PreferedModemType_Wifi, kModemWifi),
    LIST(i_PreferedModemType_N_Wifi, kModemNWifi),
    LIST(i_PCToPOSStatus, kProtocols),
    LIST(i_ScaleStatus, kScales),
    LIST(i_PCToPOSMediaPC, kMediaPC),
    LIST(i_PCToPOSMediaP2, kMediaP2),
    LIST(i_PCToPOSMediaSSP1126, kMediaSSP),
    LIST(i_PCToPOSMediaUSB, kMediaUSB),
    LIST(i_PCToPOSMediaUSBAndLAN, kMediaUSBLAN),
    LIST(i_PCToPOSAccountType, kAccountType),
    LIST(i_PCToPOSPrintDetail, kDisableEnable),
    LIST(i_PCToPOSPaymentService, kDisableEnable),
    LIST(i_BarcodeScannerPort, kScannerPorts),
    LIST(i_BillIdEntryType, kBillIdEntry),
};
constexpr int kListCount = static_cast<int>(sizeof kLists / sizeof kLists[0]);

// The models with the USB scanner port only: V590, V592 and W245.
bool usb_scanner_only() {
    // Without a facility record the model counts as 0, so the full scanner list is kept.
    const int m = _terminal_Facility ? _terminal_Facility->modelCode : 0;
    return m == 1 || m == 2 || m == 5;
}

// Puts the length of the whole list into each item. A page that shows fewer items therefore has to
// correct count in its own copy. An entry without a second title passes the first one twice, so
// either language gives the same text.
void build(OptionItem *items, const Entry *entries, int count) {
    for (int i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        items[i] = OptionItem{settings_tr(e.en, e.fa ? e.fa : e.en), e.value, count, 0};
    }
}

OptionListRef g_refs[kListCount];

}  // namespace

// Refills one static table on each call, so the result must not be freed. The references point at
// the live arrays, not at copies. count may be null.
const OptionListRef *OptionLists_All(int *count) {
    for (int i = 0; i < kListCount; ++i)
        g_refs[i] = OptionListRef{kLists[i].name, kLists[i].items};
    if (count) *count = kListCount;
    return g_refs;
}

void InitializeItems(void) {
    UiTrace("InitializeItems", 0, 0, "");
    for (const ListDef &l : kLists)
        build(l.items, l.entries, l.count);
    if (usb_scanner_only()) {
        // build writes only item 0 here. Without the clearing, items 1 and 2 would keep the ports
        // from the loop above, with a count of 3.
        memset(i_BarcodeScannerPort, 0, sizeof i_BarcodeScannerPort);
        build(i_BarcodeScannerPort, kScannerUSB, 1);
    }
    ReportBuilderMessageInit();
    InitialBillTypes();
    InitializeSupportData();
}

// Returns 0 both for a match at the first position and for no match, a null list or an empty one.
// That suits preselecting a menu line but cannot tell whether the value exists.
int OptionItems_IndexOf(const OptionItem *items, int n, int value) {
    for (int i = 0; items && i < n; ++i)
        if (items[i].value == value) return i;
    return 0;
}

// The caller owns the copy and releases it with free. Null comes back for a null or empty list and
// when memory runs out; testing n first also keeps a negative number from becoming a huge size in
// the cast.
OptionItem *OptionItems_Copy(const OptionItem *items, int n) {
    if (!items || n < 1) return nullptr;
    auto *copy = static_cast<OptionItem *>(malloc(sizeof(OptionItem) * static_cast<size_t>(n)));
    if (copy) memcpy(copy, items, sizeof(OptionItem) * static_cast<size_t>(n));
    return copy;
}
