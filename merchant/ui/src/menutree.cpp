// The static menu tree, the dynamic charge and payment-group menus (Menu_Init) and the small menu
// handlers that turn a choice into a flow entry.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "mcore/language.h"
#include "mcore/textops.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqnotify.h"
#include "mdevice/vqscreen.h"
#include "mdevice/vqsys.h"
#include "mdevice/vqtiles.h"
#include "mhost/agent.h"
#include "mhost/tmsupdate.h"
#include "charge/charge.h"
#include "charge/multi.h"
#include "charge/repository.h"
#include "charge/topup.h"
#include "charge/clcard.h"
#include "charge/lowpay.h"
#include "charge/wallet.h"
#include "mstandin/charge.h"
#include "mstandin/ecr.h"
#include "mstandin/network.h"
#include "mstandin/payment.h"
#include "purchase/wage.h"
#include "purchase/buylist.h"
#include "purchase/qrpay.h"
#include "purchase/subsidy.h"
#include "purchase/balance.h"
#include "purchase/buy.h"
#include "settings/termpin.h"
#include "reports/billreport.h"
#include "reports/journal.h"
#include "reports/reprint.h"
#include "reports/settlement.h"
#include "reports/shift.h"
#include "reports/shiftreport.h"
#include "reports/lastprint.h"
#include "reports/termacc.h"
#include "settings/barcode.h"
#include "settings/connconfig.h"
#include "settings/devicecfg.h"
#include "settings/newtermconfig.h"
#include "settings/pcpos.h"
#include "settings/quickaccess.h"
#include "settings/maintenance.h"
#include "settings/support.h"
#include "settings/switches.h"
#include "settings/termtools.h"
#include "settings/tmsconfig.h"
#include "mui/events.h"
#include "mui/menu.h"
#include "mui/menuicons.h"
#include "mui/menutree.h"
#include "mui/uitrace.h"
#include "mui/msgbox.h"

// BrindleParentID and BrindleParentID2 are the configuration download's (mhost/agent.h), which sets them too.
int32_t WalletGropID = 0;
// Menu numbers of the charge list and the payment group list, -1 until a build has made them. A
// later build without these menus leaves the old number in place, so the SSP1126 functions also
// check that the menu has items.
int32_t ChargeIndex = -1, PaymentServiceIndex = -1;

namespace {

// ROW_ITEM becomes one menu item. ROW_MAIN_SERVICES is a placeholder: where it stands in menu 24,
// build_main_services inserts the payment services chosen for the main menu, and the rows after it
// get larger sort keys.
enum RowKind { ROW_ITEM, ROW_MAIN_SERVICES };

// One item of the tree: menu, titles (English, Persian; Windows-1256), icon path, handler (none:
// the item opens menu `parameter`), parameter, tag, and the index of its build and visibility
// rule in tree_condition.
struct TreeRow {
    // The number has to appear in kBuildOrder as well; a row whose menu is not listed there is
    // never built.
    int menu;
    const char *en, *fa;
    const char *icon;
    MenuHandler handler;
    // For a row without a handler this is the menu to open: "Reports" in menu 0 has parameter 2
    // and leads to menu 2. The "Payment Service" row starts with 0 and receives its real target in
    // build_payment_menus.
    int32_t parameter;
    // Most rows share 17, so a tag does not identify a row in general. Tag 5 belongs to one row
    // and lets build_payment_menus find it. The tags 4, 14, 23 and 24 on the rows leading to menu
    // 39 are the values Menu_SellCharge tells apart in _FlagedMenuIndex.
    int32_t tag;
    // Rows with the same number appear and vanish together, so changing a case in tree_condition
    // affects each row that carries it. Case 9, for instance, governs Echo Test, Delete Reports,
    // Support and the three rows of menu 16.
    int cond;
    int unused;
    RowKind kind;
};

// Within a menu the order of the rows sets the display order, because FillMenuArrayValues hands
// out sort keys while walking the table. Rows of one menu need not be adjacent, since each pass
// filters by menu number. Two rows may stand for the same entry under opposite conditions, as the
// two Bill Payment rows of menu 24 do with 45 and 46. A menu takes at most 60 items, and the
// services added to menu 24 at run time count towards that.
const TreeRow kRows[] = {
    {0, "Transactions", "\xca\xd1\xc7\x98\xe4\xd4", MENU_ICON_TXN, nullptr, 1, 17, 0, 0, ROW_ITEM},  // Transactions
    {0, "Reports", "\x90\xd2\xc7\xd1\xd4\xc7\xca", MENU_ICON_REP, nullptr, 2, 17, 0, 0, ROW_ITEM},  // Reports
    {0, "Terminal", "\xca\xd1\xe3\xed\xe4\xc7\xe1", MENU_ICON_TER, nullptr, 3, 17, 0, 0, ROW_ITEM},  // Terminal
    {0, "Merchant", "\x81\xd0\xed\xd1\xe4\xcf\xe5", MENU_ICON_MER, nullptr, 4, 17, 0, 0, ROW_ITEM},  // Merchant
    {0, "WiFi Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xe6\xc7\xed \xdd\xc7\xed", MENU_ICON_MER, &VqWifiInit, 4, 17, 1, 0, ROW_ITEM},  // WiFi Setting
    {0, "QR Payment", "\x81\xd1\xcf\xc7\xce\xca \xc8\xc7 QR", MENU_ICON_Buy_MENU_QR_Payment, nullptr, 40, 17, 2, 0, ROW_ITEM},  // QR Payment
    {40, "QR Purchase", "\xce\xd1\xed\xcf \xc8\xc7 QR", MENU_ICON_Buy_MENU_QR_Payment, &qrPayment_GetPurchaseOption, 0, 17, 3, 0, ROW_ITEM},  // QR Purchase
    {40, "QR Inquiry", "\xc7\xd3\xca\xda\xe1\xc7\xe3 QR", MENU_ICON_Buy_MENU_QR_Inquiry, &qrPayment_GetInqueryOption, 0, 17, 4, 0, ROW_ITEM},  // QR Inquiry
    {1, "Bill", "\xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8", MENU_ICON_TXN_PRINTBILL, nullptr, 5, 17, 0, 0, ROW_ITEM},  // Bill
    {1, "Invoice Sum", "\xcc\xe3\xda \xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8", MENU_ICON_TXN_BillSUM, nullptr, 6, 17, 0, 0, ROW_ITEM},  // Invoice Sum
    {1, "Total Inquiry", "\xc7\xd3\xca\xda\xe1\xc7\xe3 \xd3\xd1\xcc\xe3\xda ", MENU_ICON_Buy_MENU_QR_Inquiry, nullptr, 8, 17, 5, 0, ROW_ITEM},  // Total Inquiry
    {1, "Invoice", "\xce\xe1\xc7\xd5\xe5 \xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8", MENU_ICON_TXN_NewTotalBill, nullptr, 7, 17, 0, 0, ROW_ITEM},  // Invoice
    {1, "Last Receipt", "\xd1\xd3\xed\xcf \xca\xd1\xc7\x98\xe4\xd4 \xc2\xce\xd1", MENU_ICON_Rep_PrintAgain, &fnPrintLatTrnReceipt_Entry, 0, 17, 0, 0, ROW_ITEM},  // Last Receipt
    {2, "Print Again", "\x8d\xc7\x81 \xe3\xcc\xcf\xcf", MENU_ICON_Rep_PrintAgain, nullptr, 11, 17, 0, 0, ROW_ITEM},  // Print Again
    {2, "Shift", "\xd4\xed\xdd\xca", MENU_ICON_Rep_Shift, nullptr, 12, 17, 0, 0, ROW_ITEM},  // Shift
    {2, "Setting", "\x81\xed\x98\xd1\xc8\xe4\xcf\xed", MENU_ICON_Rep_Setting, nullptr, 13, 17, 0, 0, ROW_ITEM},  // Setting
    {3, "Configuration", "\x81\xed\x98\xd1\xc8\xe4\xcf\xed", MENU_ICON_ter_Configuration, nullptr, 14, 17, 0, 0, ROW_ITEM},  // Configuration
    {3, "Change Terminal", "\xca\xda\xe6\xed\xd6 \xca\xd1\xe3\xed\xe4\xc7\xe1", MENU_ICON_ter_ChTerminal, &fnEXTerm, 0, 17, 0, 0, ROW_ITEM},  // Change Terminal
    {3, "Terminal Mgmt", "\xe3\xcf\xed\xd1\xed\xca \xca\xd1\xe3\xed\xe4\xc7\xe1", MENU_ICON_ter_TerminalMgmt, nullptr, 18, 17, 0, 0, ROW_ITEM},  // Terminal Mgmt
    {3, "Shift Management", "\xe3\xcf\xed\xd1\xed\xca \xd4\xed\xdd\xca", MENU_ICON_ter_ShiftMgmt, nullptr, 22, 17, 0, 0, ROW_ITEM},  // Shift Management
    {3, "Low Payment", "\x81\xd1\xcf\xc7\xce\xca \xce\xd1\xcf", MENU_ICON_ter_LowPayment, nullptr, 23, 17, 6, 0, ROW_ITEM},  // Low Payment
    {3, "Prior Connection", "\xc7\xe6\xe1\xe6\xed\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_ter_PreferedConnection, &fnPreferedConnection, 0, 17, 7, 0, ROW_ITEM},  // Prior Connection
    {3, "Connection Type", "\xe4\xe6\xda \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_ter_ActiveConnection, &fnConnConfig_ActiveConnection, 0, 17, 8, 0, ROW_ITEM},  // Connection Type
    {4, "Management", "\x81\xd4\xca\xed\xc8\xc7\xe4\xed", MENU_ICON_Merchant_MerchantManagement, nullptr, 15, 17, 0, 0, ROW_ITEM},  // Management
    {4, "Echo Test", "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_Merchant_EchoTest, &frmEchoTest_Send, 0, 17, 9, 0, ROW_ITEM},  // Echo Test
    {4, "Delete Reports", "\xcd\xd0\xdd \x90\xd2\xc7\xd1\xd4\xc7\xca", MENU_ICON_Merchant_MENU_DeleteTransaction, &DeleteReports, 0, 17, 9, 0, ROW_ITEM},  // Delete Reports
    {4, "QR Code Payment", "\x81\xd1\xcf\xc7\xce\xca \xc8\xc7 QR-Code", MENU_ICON_Merchant_QR_GetAmount, &fnBuy_QR_GetAmount, 0, 17, 10, 0, ROW_ITEM},  // QR Code Payment
    {4, "Manage Accounts", "\xe3\xcf\xed\xd1\xed\xca \xcd\xd3\xc7\xc8 \xe5\xc7", MENU_ICON_TXN_PRINTBILL, nullptr, 38, 17, 11, 0, ROW_ITEM},  // Manage Accounts
    {4, "Credit Charge", "\xd4\xc7\xd1\x8e \xc7\xda\xca\xc8\xc7\xd1\xed", MENU_ICON_RePrn_CHARGE, nullptr, 44, 17, 12, 0, ROW_ITEM},  // Credit Charge
    {44, "Prepaid Recharge", "\xce\xd1\xed\xcf \xd4\xc7\xd1\x8e", MENU_ICON_Buy_MENU_Charge1, nullptr, 50, 17, 13, 0, ROW_ITEM},  // Prepaid Recharge
    {44, "Credit Balance", "\xe3\xe6\xcc\xe6\xcf\xed \xc7\xda\xca\xc8\xc7\xd1\xed", MENU_ICON_Merchant_MENU_MultiChargeBalance, &CreditChargeWallet_ChooseOperation, 0, 17, 12, 0, ROW_ITEM},  // Credit Balance
    {44, "Increase Credit", "\xc7\xdd\xd2\xc7\xed\xd4 \xc7\xda\xca\xc8\xc7\xd1", MENU_ICON_Buy_MENU_Buy1, &CreditChargeWallet_ChooseOperation, 1, 17, 12, 0, ROW_ITEM},  // Increase Credit
    {44, "Reports", "\x90\xd2\xc7\xd1\xd4\xc7\xca", MENU_ICON_REP, nullptr, 46, 17, 12, 0, ROW_ITEM},  // Reports
    {44, "Charge Gift", "\xcc\xe6\xc7\xed\xd2 \xd4\xc7\xd1\x8e", MENU_ICON_Merchant_ChargeGift, &CreditChargeWallet_ChooseOperation, 3, 17, 12, 0, ROW_ITEM},  // Charge Gift
    {46, "Charge Print Again", "\x8d\xc7\x81 \xe3\xcc\xcf\xcf \xd4\xc7\xd1\x8e", MENU_ICON_Rep_PrintAgain, nullptr, 51, 17, 13, 0, ROW_ITEM},  // Charge Print Again
    {46, "Transaction Details", "\xd1\xed\xd2 \xca\xd1\xc7\x98\xe4\xd4", MENU_ICON_TransactionInquiry, nullptr, 47, 17, 12, 0, ROW_ITEM},  // Transaction Details
    {46, "Invoice", "\xce\xe1\xc7\xd5\xe5 \xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8", MENU_ICON_TXN_NewTotalBill, nullptr, 48, 17, 12, 0, ROW_ITEM},  // Invoice
    {46, "Invoice Sum", "\xcc\xe3\xda \xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8", MENU_ICON_TXN_BillSUM, nullptr, 49, 17, 0, 0, ROW_ITEM},  // Invoice Sum
    {47, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 7, 17, 0, 0, ROW_ITEM},  // Base on Time
    {47, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 6, 17, 0, 0, ROW_ITEM},  // Base on Date
    {48, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 9, 17, 0, 0, ROW_ITEM},  // Base on Time
    {48, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 8, 17, 0, 0, ROW_ITEM},  // Base on Date
    {49, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 11, 17, 0, 0, ROW_ITEM},  // Base on Time
    {49, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 10, 17, 0, 0, ROW_ITEM},  // Base on Date
    {51, "Prepaid PIN", "\xd1\xe3\xd2 \xd4\xc7\xd1\x8e \xca\x98\xed", MENU_ICON_Charge_MENU_ChargeSingle, &fnPrintAgain_ChargeWallet, 1, 17, 14, 0, ROW_ITEM},  // Prepaid PIN
    {51, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_Charge_MENU_ChargeTopUp, &fnPrintAgain_ChargeWallet, 7, 17, 15, 0, ROW_ITEM},  // Topup Charge
    {51, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_Charge_MENU_ChargeMulti, &fnPrintAgain_ChargeWallet, 10, 17, 16, 0, ROW_ITEM},  // Multiple Charge
    {50, "Prepaid PIN", "\xd1\xe3\xd2 \xd4\xc7\xd1\x8e \xca\x98\xed", MENU_ICON_Charge_MENU_ChargeSingle, nullptr, 39, 24, 14, 0, ROW_ITEM},  // Prepaid PIN
    {50, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_Charge_MENU_ChargeMulti, nullptr, 39, 23, 16, 0, ROW_ITEM},  // Multiple Charge
    {50, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_Charge_MENU_ChargeTopUp, &fnTopupCharge_GetMerchantPin, 50, 17, 15, 0, ROW_ITEM},  // Topup Charge
    {5, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 0, 17, 0, 0, ROW_ITEM},  // Base on Date
    {5, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 1, 17, 0, 0, ROW_ITEM},  // Base on Time
    {6, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 2, 17, 0, 0, ROW_ITEM},  // Base on Date
    {6, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 3, 17, 0, 0, ROW_ITEM},  // Base on Time
    {7, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, &fnBillReport, 4, 17, 0, 0, ROW_ITEM},  // Base on Date
    {7, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, &fnBillReport, 5, 17, 0, 0, ROW_ITEM},  // Base on Time
    {8, "Transaction Total", "\xd3\xd1\xcc\xe3\xda \xca\xd1\xc7\x98\xe4\xd4", MENU_ICON_ShaparakInquiry, nullptr, 41, 17, 17, 0, ROW_ITEM},  // Transaction Total
    {8, "Settelment Total", "\xd3\xd1\xcc\xe3\xda \xe6\xc7\xd1\xed\xd2", MENU_ICON_TransactionInquiry, &fnShaparakTotal, 1, 17, 17, 0, ROW_ITEM},  // Settelment Total
    {41, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, nullptr, 43, 17, 17, 0, ROW_ITEM},  // Base on Time
    {41, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, nullptr, 42, 17, 17, 0, ROW_ITEM},  // Base on Date
    {42, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_Buy_MENU_Buy1, &Menu_sumInquery, 0, 17, 17, 0, ROW_ITEM},  // Purchase
    {42, "Subside", "\x98\xc7\xe1\xc7\xc8\xd1\x90", MENU_ICON_jour_BUY, &Menu_sumInquery, 1, 17, 18, 0, ROW_ITEM},  // Subside
    {42, "PaymentService", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_Buy_MENU_PSErv1, &Menu_sumInquery, 2, 17, 17, 0, ROW_ITEM},  // PaymentService
    {43, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_Buy_MENU_Buy1, &Menu_sumInqueryTime, 0, 17, 17, 0, ROW_ITEM},  // Purchase
    {43, "Subside", "\x98\xc7\xe1\xc7\xc8\xd1\x90", MENU_ICON_jour_BUY, &Menu_sumInqueryTime, 1, 17, 18, 0, ROW_ITEM},  // Subside
    {43, "PaymentService", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_Buy_MENU_PSErv1, &Menu_sumInqueryTime, 2, 17, 17, 0, ROW_ITEM},  // PaymentService
    {10, "Base on Date", "\xc8\xc7\xd2\xe5 \xca\xc7\xd1\xed\xce\xed", MENU_ICON_DatePeriod, nullptr, 20, 17, 0, 0, ROW_ITEM},  // Base on Date
    {10, "Base on Time", "\xc8\xc7\xd2\xe5 \xd3\xc7\xda\xca\xed", MENU_ICON_HourPeriod, nullptr, 21, 17, 0, 0, ROW_ITEM},  // Base on Time
    {11, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_RePrn_BUY, &Menu_PrintAgain, 3, 17, 19, 0, ROW_ITEM},  // Purchase
    {11, "Credit Purchase", "\xce\xd1\xed\xcf \x98\xc7\xe1\xc7\xc8\xd1\x90\xed", MENU_ICON_RePrn_BUY, &Menu_PrintAgain, 16, 17, 19, 0, ROW_ITEM},  // Credit Purchase
    {11, "Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1", MENU_ICON_RePrn_BUY_With_ID, &Menu_PrintAgain, 11, 17, 20, 0, ROW_ITEM},  // Purchase With ID
    {11, "Prepaid PIN", "\xd1\xe3\xd2 \xd4\xc7\xd1\x8e \xca\x98\xed", MENU_ICON_RePrn_CHARGE, &Menu_PrintAgain, 1, 17, 21, 0, ROW_ITEM},  // Prepaid PIN
    {11, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_RePrn_CHARGE, &Menu_PrintAgain, 10, 17, 22, 0, ROW_ITEM},  // Multiple Charge
    {11, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_RePrn_MSG_TopupTxn, &Menu_PrintAgain, 7, 17, 23, 0, ROW_ITEM},  // Topup Charge
    {11, "Bill", "\xde\xc8\xd6", MENU_ICON_RePrn_BILL, &Menu_PrintAgain, 2, 17, 24, 0, ROW_ITEM},  // Bill
    {11, "Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_RePrn_MENU_PSErv, &Menu_PrintAgain, 4, 17, 25, 0, ROW_ITEM},  // Payment Service
    {11, "Other Requests", "\xd3\xc7\xed\xd1 \xce\xcf\xe3\xc7\xca", MENU_ICON_RePrn_MENU_OTHERREQU, &Menu_PrintAgain, 5, 17, 17, 0, ROW_ITEM},  // Other Requests
    {11, "Low Payment", "\x81\xd1\xcf\xc7\xce\xca \xce\xd1\xcf", MENU_ICON_RePrn_MENU_LowPaymen, &Menu_PrintAgain, 6, 17, 10, 0, ROW_ITEM},  // Low Payment
    {11, "Segment", "\x8d\xe4\xcf \xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_RePrn_MENU_MultiPurposeCard, &Menu_PrintAgain, 12, 17, 26, 0, ROW_ITEM},  // Segment
    {11, "Payment Segment", "\x81\xd1\xcf\xc7\xce\xca \x8d\xe4\xcf\xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_RePrn_MENU_MultiPurposeCard, &Menu_PrintAgain, 13, 17, 27, 0, ROW_ITEM},  // Payment Segment
    {11, "QR Purchase", "\xce\xd1\xed\xcf \xc8\xc7 QR", MENU_ICON_RePrn_QR, &Menu_PrintAgain, 14, 17, 28, 0, ROW_ITEM},  // QR Purchase
    {12, "Shift Report", "\x90\xd2\xc7\xd1\xd4 \xd4\xed\xdd\xca", MENU_ICON_Shift_rep_MENU_ShiftBill, &fnShiftTerminatRep, 0, 17, 0, 0, ROW_ITEM},  // Shift Report
    {12, "Shift Invoice", "\xd5\xe6\xd1\xca\xcd\xd3\xc7\xc8 \xd4\xed\xdd\xca", MENU_ICON_Shift_rep_MENU_ShiftBillDetail, &fnShiftCurrentRep, 0, 17, 0, 0, ROW_ITEM},  // Shift Invoice
    {12, "Shift Total Rprt", "\x90\xd2\xc7\xd1\xd4 \x98\xe1\xed \xd4\xed\xdd\xca", MENU_ICON_Shift_rep_MENU_ShiftTotalBill, &fnShiftTotalRep, 0, 17, 0, 0, ROW_ITEM},  // Shift Total Rprt
    {13, "Terminal Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xd1\xe3\xed\xe4\xc7\xe1", MENU_ICON_Setting_MENU_PosSpecific, &fnTechSpecific, 0, 17, 0, 0, ROW_ITEM},  // Terminal Setting
    {13, "COM Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_Setting_MENU_ComSetting, &fnSettingTerm, 0, 17, 0, 0, ROW_ITEM},  // COM Setting
    {13, "Protocol Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7 ", MENU_ICON_Setting_MENU_PcPosSetting, &fnPcPosTerm, 0, 17, 29, 0, ROW_ITEM},  // Protocol Settings
    {13, "TMS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca TMS", MENU_ICON_Configuration_MENU_PosConfig, &fnPrintTmsConfiguration, 0, 17, 30, 0, ROW_ITEM},  // TMS Config
    {14, "Config POS", "\x81\xed\x98\xd1\xc8\xe4\xcf\xed \xcf\xd3\xca\x90\xc7\xe5", MENU_ICON_Configuration_MENU_PosConfig, &fnNewTermConfig_TermConfig, 0, 17, 0, 0, ROW_ITEM},  // Config POS
    {14, "Download Config", "\xcf\xd1\xed\xc7\xdd\xca \x81\xed\x98\xd1\xc8\xe4\xcf\xed", MENU_ICON_Configuration_MENU_MorvelConfig, &fnMorvelConfig, 0, 17, 0, 0, ROW_ITEM},  // Download Config
    {14, "Protocol Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7", MENU_ICON_Configuration_MENU_PCTOPOSCONFIG, &fnConfigPcPos, 0, 17, 29, 0, ROW_ITEM},  // Protocol Settings
    {14, "Barcode Scanner", "\xc8\xc7\xd1\x98\xcf\xce\xe6\xc7\xe4", MENU_ICON_Configuration_MENU_BarcodeScanner, &fnConfigScanner_BarcodeScannerStatus, 0, 17, 0, 0, ROW_ITEM},  // Barcode Scanner
    {14, "Print Barcode", "\x8d\xc7\x81 \xc8\xc7\xd1\x98\xcf", MENU_ICON_Configuration_MENU_BarcodeConfig, &fnBarcodeConfig, 0, 17, 0, 0, ROW_ITEM},  // Print Barcode
    {14, "Failed Beep", "\xc8\xe6\xde \xce\xd8\xc7", MENU_ICON_Configuration_MENU_FailedAlert, &fnBeepSettingConfig, 0, 17, 0, 0, ROW_ITEM},  // Failed Beep
    {14, "Merchant Receipt", "\xd1\xd3\xed\xcf \x81\xd0\xed\xd1\xe4\xcf\xe5", MENU_ICON_Configuration_MENU_MerchantReceipt, &fnMerchantReceipt, 0, 17, 0, 0, ROW_ITEM},  // Merchant Receipt
    {14, "Config SIM", "\xca\xe4\xd9\xed\xe3 \xd3\xed\xe3 \x98\xc7\xd1\xca", MENU_ICON_Configuration_MENU_SelectCFG, &fnConnConfig, 5, 17, 31, 0, ROW_ITEM},  // Config SIM
    {14, "Config HDLC", "\x81\xed\x98\xd1\xc8\xe4\xcf\xed \xca\xe1\xdd\xe4", MENU_ICON_ter_ConfigHDLC, &fnConnConfig, 2, 17, 32, 0, ROW_ITEM},  // Config HDLC
    {14, "Pin Pad", "\x81\xed\xe4 \x81\xcf", MENU_ICON_ter_PinPad, &fnPinPadConfig, 0, 17, 33, 0, ROW_ITEM},  // Pin Pad
    {14, "Waiting Conn", "\xc7\xe4\xca\xd9\xc7\xd1 \xc7\xca\xd5\xc7\xe1", MENU_ICON_ter_PreferedConnection, &fnConnectTimeout, 0, 17, 34, 0, ROW_ITEM},  // Waiting Conn
    {14, "Conn Config", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_ter_PreferedConnection, &fnConnConfig, 0, 17, 35, 0, ROW_ITEM},  // Conn Config
    {14, "TMS Config", "\xca\xe4\xd9\xed\xe3\xc7\xca TMS", MENU_ICON_Configuration_MENU_PosConfig, &fnTmsConfig, 0, 17, 30, 0, ROW_ITEM},  // TMS Config
    {14, "Device Power Key", "\x98\xe1\xed\xcf \x81\xc7\xe6\xd1 \xcf\xd3\xca\x90\xc7\xe5", MENU_ICON_TurnOff, &fnPowerKeyConfig, 0, 17, 17, 0, ROW_ITEM},  // Device Power Key
    {15, "Shaparak Setlmnt", "\xd1\xed\xd2 \xe6\xc7\xd1\xed\xd2 \xd4\xc7\x81\xd1\x98", MENU_ICON_Merchant_MENU_SHAPARAK, &fnShaparakDetail, 0, 17, 36, 0, ROW_ITEM},  // Shaparak Setlmnt
    {15, "Request Support", "\xcf\xd1\xce\xe6\xc7\xd3\xca \x81\xd4\xca\xed\xc8\xc7\xe4\xed", MENU_ICON_Merchant_MENU_SUPPORTREQUEST, nullptr, 16, 9, 37, 0, ROW_ITEM},  // Request Support
    {15, "Currency Info", "\xc7\xd8\xe1\xc7\xda\xc7\xca \xc7\xd1\xd2", MENU_ICON_Merchant_MENU_CurrencyInfo, &fnCurrencyInquiry, 0, 10, 38, 0, ROW_ITEM},  // Currency Info
    {15, "Define Buy List", "\xca\xda\xd1\xed\xdd \xe1\xed\xd3\xca \xe3\xc8\xc7\xe1\xdb", MENU_ICON_Merchant_MENU_BuyListDefenition, &fnBuyList, 0, 11, 0, 0, ROW_ITEM},  // Define Buy List
    {15, "Multi Purchase", "\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed", MENU_ICON_Buy_MENU_Buy1, &fnMultiPurchace, 0, 17, 0, 0, ROW_ITEM},  // Multi Purchase
    {15, "Unsuccess Receipt", "\xd1\xd3\xed\xcf \xe4\xc7\xe3\xe6\xdd\xde", MENU_ICON_Configuration_MENU_MerchantReceipt, &fnUnsuccessfulReceipt, 0, 17, 0, 0, ROW_ITEM},  // Unsuccess Receipt
    {15, "Brindle save id", "\xd0\xce\xed\xd1\xe5 \xd4\xe4\xc7\xd3\xe5 \xde\xc8\xd6", MENU_ICON_Buy_MENU_PayBill1, &fn_Active_SaveID_Brindle, 0, 17, 39, 0, ROW_ITEM},  // Brindle save id
    {15, "TMS Update", "\xc8\xd1\xe6\xd2\xd1\xd3\xc7\xe4\xed", MENU_ICON_Configuration_MENU_MorvelConfig, &fnTmsUpdate, 0, 11, 30, 0, ROW_ITEM},  // TMS Update
    {16, "Roll Request", "\xce\xd1\xed\xcf \xd1\xe6\xe1", MENU_ICON_Support_MENU_ROLLREQUEST, &Menu_Support, 0, 6, 9, 0, ROW_ITEM},  // Roll Request
    {16, "Device Failure", "\xce\xd1\xc7\xc8\xed \xcf\xd3\xca\x90\xc7\xe5", MENU_ICON_Support_MENU_MALFUNCTIONREPORT, &Menu_Support, 0, 7, 9, 0, ROW_ITEM},  // Device Failure
    {16, "Other Requests", "\xd3\xc7\xed\xd1 \xce\xcf\xe3\xc7\xca", MENU_ICON_Support_MENU_OTHERREQUESTo, &Menu_Support, 0, 12, 9, 0, ROW_ITEM},  // Other Requests
    {17, "Single Sell", "\xdd\xd1\xe6\xd4 \xca\x98\xed", MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle, &fnRepoSale_S_GetPin, 0, 17, 17, 0, ROW_ITEM},  // Single Sell
    {17, "Batch Sell", "\xdd\xd1\xe6\xd4 \xcf\xd3\xca\xe5 \xc7\xed", MENU_ICON_Merchant_MENU_MultiChargeSlaeBatch, &fnRepoSale_B_GetPin, 0, 17, 17, 0, ROW_ITEM},  // Batch Sell
    {17, "Balance Inquiry", "\xe3\xe6\xcc\xe6\xcf\xed", MENU_ICON_Merchant_MENU_MultiChargeBalance, &fnRepoBalance, 0, 17, 17, 0, ROW_ITEM},  // Balance Inquiry
    {17, "Print Again", "\x8d\xc7\x81 \xe3\xcc\xcf\xcf", MENU_ICON_Merchant_MENU_MultiChargePrnAgain, &FrmMultiChgPrintAgain, 0, 17, 17, 0, ROW_ITEM},  // Print Again
    {38, "Select Account", "\xc7\xe4\xca\xce\xc7\xc8 \xcd\xd3\xc7\xc8", MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle, &fnTermAccountManagement, 0, 17, 11, 0, ROW_ITEM},  // Select Account
    {38, "Account Report", "\x90\xd2\xc7\xd1\xd4 \xcd\xd3\xc7\xc8 \xe5\xc7", MENU_ICON_Shift_rep_MENU_ShiftTotalBill, &fnTermAccountManagement, 1, 17, 11, 0, ROW_ITEM},  // Account Report
    {38, "Get Accounts", "\xcf\xd1\xed\xc7\xdd\xca \xcd\xd3\xc7\xc8 \xe5\xc7", MENU_ICON_Rep_Journal, &fnTermAccountManagement, 2, 17, 10, 0, ROW_ITEM},  // Get Accounts
    {18, "Print Serial", "\x8d\xc7\x81 \xd3\xd1\xed\xc7\xe1 \xcf\xd3\xca\x90\xc7\xe5", MENU_ICON_ter_SERIALPRINT, &fnPrintSerial, 0, 17, 0, 0, ROW_ITEM},  // Print Serial
    {18, "Manage Password", "\xe3\xcf\xed\xd1\xed\xca \xd1\xe3\xd2\xe5\xc7", MENU_ICON_ter_ChPin, nullptr, 19, 17, 0, 0, ROW_ITEM},  // Manage Password
    {18, "Support", "\x81\xd4\xca\xed\xc8\xc7\xe4\xed", MENU_ICON_ter_SUPPORT, &fnPMService, 0, 17, 9, 0, ROW_ITEM},  // Support
    {18, "Change Language", "\xca\xdb\xed\xed\xd1 \xd2\xc8\xc7\xe4", MENU_ICON_ter_ChangeLanguage, &fnLanguageConfig, 0, 17, 0, 0, ROW_ITEM},  // Change Language
    {18, "Province TCI Bill", "\xde\xc8\xd6 \xca\xe1\xdd\xe4 \xc7\xd3\xca\xc7\xe4", MENU_ICON_ter_PayBillProvince, &fnPayBillProvinceConfig, 0, 17, 40, 0, ROW_ITEM},  // Province TCI Bill
    {18, "Quick Access", "\xcf\xd3\xca\xd1\xd3\xed \xd3\xd1\xed\xda", MENU_ICON_ter_AutoBuy, &fnAutoTrnConfig, 0, 17, 0, 0, ROW_ITEM},  // Quick Access
    {18, "Rcpt Numbers Lang", "\xd2\xc8\xc7\xe4 \xc7\xda\xcf\xc7\xcf \xd1\xd3\xed\xcf", MENU_ICON_ter_ChangeLanguage, &fnReceiptNumbersLangConfig, 0, 17, 41, 0, ROW_ITEM},  // Rcpt Numbers Lang
    {19, "Change Password", "\xca\xdb\xed\xed\xd1 \xd1\xe3\xd2 \x81\xd0\xed\xd1\xe4\xcf\xe5", MENU_ICON_ChPin_MENU_TerminalPin, &fnTermPin, 0, 17, 0, 0, ROW_ITEM},  // Change Password
    {19, "Reset Terminal", "\xc8\xc7\xd2\xed\xc7\xc8\xed \x81\xd0\xed\xd1\xe4\xcf\xe5", MENU_ICON_ChPin_MENU_ReloadPin, &fnResetPassword, 0, 17, 0, 0, ROW_ITEM},  // Reset Terminal
    {19, "Reset Supervisor", "\xc8\xc7\xd2\xed\xc7\xc8\xed \xd3\xe6\x81\xd1\xe6\xc7\xed\xd2\xd1", MENU_ICON_ChPin_MENU_ReloadSupPin, &fnResetSupPassword, 0, 17, 0, 0, ROW_ITEM},  // Reset Supervisor
    {20, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_jour_BUY, &Menu_Journal, 3, 17, 19, 0, ROW_ITEM},  // Purchase
    {20, "Credit Purchase", "\xce\xd1\xed\xcf \x98\xc7\xe1\xc7\xc8\xd1\x90\xed", MENU_ICON_jour_BUY, &Menu_Journal, 16, 17, 19, 0, ROW_ITEM},  // Credit Purchase
    {20, "Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1", MENU_ICON_jour_BUY_With_ID, &Menu_Journal, 11, 17, 20, 0, ROW_ITEM},  // Purchase With ID
    {20, "Charge", "\xd4\xc7\xd1\x8e", MENU_ICON_jour_CHARGE, &Menu_Journal, 1, 17, 21, 0, ROW_ITEM},  // Charge
    {20, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_jour_MSG_TopupTxn, &Menu_Journal, 7, 17, 23, 0, ROW_ITEM},  // Topup Charge
    {20, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_jour_MSG_ChargeMulti, &Menu_Journal, 10, 17, 22, 0, ROW_ITEM},  // Multiple Charge
    {20, "Bill", "\xde\xc8\xd6", MENU_ICON_jour_BILL, &Menu_Journal, 2, 17, 24, 0, ROW_ITEM},  // Bill
    {20, "Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_jour_MENU_PSErv, &Menu_Journal, 4, 17, 25, 0, ROW_ITEM},  // Payment Service
    {20, "Segment", "\x8d\xe4\xcf \xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_jour_MENU_MultiPurposeCard, &Menu_Journal, 12, 17, 26, 0, ROW_ITEM},  // Segment
    {20, "Payment Segment", "\x81\xd1\xcf\xc7\xce\xca \x8d\xe4\xcf\xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_jour_MENU_MultiPurposeCard, &Menu_Journal, 13, 17, 27, 0, ROW_ITEM},  // Payment Segment
    {20, "QR Purchase", "\xce\xd1\xed\xcf \xc8\xc7 QR", MENU_ICON_RePrn_QR, &Menu_Journal, 14, 17, 28, 0, ROW_ITEM},  // QR Purchase
    {21, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_jour_BUY, &Menu_JournalByTime, 3, 17, 19, 0, ROW_ITEM},  // Purchase
    {21, "Credit Purchase", "\xce\xd1\xed\xcf \x98\xc7\xe1\xc7\xc8\xd1\x90\xed", MENU_ICON_jour_BUY, &Menu_JournalByTime, 16, 17, 19, 0, ROW_ITEM},  // Credit Purchase
    {21, "Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1", MENU_ICON_jour_BUY_With_ID, &Menu_JournalByTime, 11, 17, 20, 0, ROW_ITEM},  // Purchase With ID
    {21, "Charge", "\xd4\xc7\xd1\x8e", MENU_ICON_jour_CHARGE, &Menu_JournalByTime, 1, 17, 21, 0, ROW_ITEM},  // Charge
    {21, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_jour_MSG_TopupTxn, &Menu_JournalByTime, 7, 17, 23, 0, ROW_ITEM},  // Topup Charge
    {21, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_jour_MSG_ChargeMulti, &Menu_JournalByTime, 10, 17, 22, 0, ROW_ITEM},  // Multiple Charge
    {21, "Bill", "\xde\xc8\xd6", MENU_ICON_jour_BILL, &Menu_JournalByTime, 2, 17, 24, 0, ROW_ITEM},  // Bill
    {21, "Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_jour_MENU_PSErv, &Menu_JournalByTime, 4, 17, 25, 0, ROW_ITEM},  // Payment Service
    {21, "Segment", "\x8d\xe4\xcf \xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_jour_MENU_MultiPurposeCard, &Menu_JournalByTime, 12, 17, 26, 0, ROW_ITEM},  // Segment
    {21, "Payment Segment", "\x81\xd1\xcf\xc7\xce\xca \x8d\xe4\xcf\xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_jour_MENU_MultiPurposeCard, &Menu_JournalByTime, 13, 17, 27, 0, ROW_ITEM},  // Payment Segment
    {21, "QR Purchase", "\xce\xd1\xed\xcf \xc8\xc7 QR", MENU_ICON_RePrn_QR, &Menu_JournalByTime, 14, 17, 28, 0, ROW_ITEM},  // QR Purchase
    {22, "Start Shift", "\xd4\xd1\xe6\xda \xd4\xed\xdd\xca \xcc\xcf\xed\xcf", MENU_ICON_Shift_mgmt_MENU_ShiftStart, &fnShiftMgmt_Start, 0, 17, 0, 0, ROW_ITEM},  // Start Shift
    {22, "Terminate Shift", "\x81\xc7\xed\xc7\xe4 \xd4\xed\xdd\xca", MENU_ICON_Shift_mgmt_MENU_ShiftTerminate, &fnShiftMgmt_Terminate, 0, 17, 0, 0, ROW_ITEM},  // Terminate Shift
    {22, "Shift Status", "\xe6\xd6\xda\xed\xca \xd4\xed\xdd\xca", MENU_ICON_Shift_mgmt_MENU_SHIFTSTATUS, &fnShiftStatus, 0, 17, 0, 0, ROW_ITEM},  // Shift Status
    {22, "Shift Setting", "\xca\xe4\xd9\xed\xe3 \xd4\xed\xdd\xca", MENU_ICON_Shift_mgmt_MENU_SHIFTSETTING, &fnShiftSetting, 0, 17, 0, 0, ROW_ITEM},  // Shift Setting
    {22, "Enable/Disable", "\xdd\xda\xc7\xe1/\xdb\xed\xd1\xdd\xda\xc7\xe1\xd3\xc7\xd2\xed", MENU_ICON_Shift_mgmt_MENU_SHIFTENABLE, &fnShiftEnable, 0, 17, 0, 0, ROW_ITEM},  // Enable/Disable
    {23, "Login", "\xe6\xd1\xe6\xcf \xc8\xe5 \xd3\xed\xd3\xca\xe3", MENU_ICON_IGP_MENU_MSG_CreditRefund, &fnCL_Login, 0, 17, 42, 0, ROW_ITEM},  // Login
    {23, "Logout", "\xce\xd1\xe6\xcc", MENU_ICON_Buy_MENU_Buy1, &fnCL_Logout, 0, 17, 42, 0, ROW_ITEM},  // Logout
    {23, "Charge Account", "\xd4\xc7\xd1\x8e \xcd\xd3\xc7\xc8", MENU_ICON_Buy_MENU_Buy1, &fnCL_Charge, 0, 17, 42, 0, ROW_ITEM},  // Charge Account
    {23, "Balance Inquiry", "\xe3\xe6\xcc\xe6\xcf\xed", MENU_ICON_Buy_MENU_Buy1, &fnCL_Balance, 0, 17, 42, 0, ROW_ITEM},  // Balance Inquiry
    {23, "Change Password", "\xca\xdb\xed\xed\xd1 \xd1\xe3\xd2", MENU_ICON_Buy_MENU_Buy1, &fnCL_ChangePin, 0, 17, 42, 0, ROW_ITEM},  // Change Password
    {24, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_Buy_MENU_Buy1, &fnBuy, -1, 16, 19, 0, ROW_ITEM},  // Purchase
    {24, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, ROW_MAIN_SERVICES},
    {24, "Multi Purchase", "\xce\xd1\xed\xcf \xca\xda\xcf\xc7\xcf\xed", MENU_ICON_Buy_MENU_Buy1, &fnBuy, -8, 21, 43, 0, ROW_ITEM},  // Multi Purchase
    {24, "Purchase With ID", "\xce\xd1\xed\xcf \xd4\xe4\xc7\xd3\xe5 \xcf\xc7\xd1", MENU_ICON_Buy_MENU_Buy_With_ID, &fnBuy, -2, 17, 20, 0, ROW_ITEM},  // Purchase With ID
    {24, "Balance Inquiry", "\xe3\xe6\xcc\xe6\xcf\xed", MENU_ICON_Buy_MENU_Balance1, &fnBBalance, -1, 2, 44, 0, ROW_ITEM},  // Balance Inquiry
    {24, "Multi Purpose", "\x98\xc7\xd1\xca \x8d\xe4\xcf\xe3\xe4\xd9\xe6\xd1\xe5", MENU_ICON_Buy_MENU_MultiPurposeCard, nullptr, 35, 13, 0, 0, ROW_ITEM},  // Multi Purpose
    {24, "Bill Payment", "\x81\xd1\xcf\xc7\xce\xca \xde\xc8\xd6", MENU_ICON_Buy_MENU_PayBill1, nullptr, 25, 3, 45, 0, ROW_ITEM},  // Bill Payment
    {24, "Bill Payment", "\x81\xd1\xcf\xc7\xce\xca \xde\xc8\xd6", MENU_ICON_Buy_MENU_PayBill1, &fnPayBill, -1, 3, 46, 0, ROW_ITEM},  // Bill Payment
    {24, "Prepaid Recharge", "\xce\xd1\xed\xcf \xd4\xc7\xd1\x8e", MENU_ICON_Buy_MENU_Charge1, nullptr, 26, 4, 47, 0, ROW_ITEM},  // Prepaid Recharge
    {24, "Payment Service", "\xd3\xd1\xe6\xed\xd3 \x81\xd1\xcf\xc7\xce\xca", MENU_ICON_Buy_MENU_PSErv1, nullptr, 0, 5, 48, 0, ROW_ITEM},  // Payment Service
    {24, "Increase Credit", "\xc7\xdd\xd2\xc7\xed\xd4 \xc7\xda\xca\xc8\xc7\xd1", MENU_ICON_Buy_MENU_Buy1, &CreditChargeWallet_ChooseOperation, 50, 17, 12, 0, ROW_ITEM},  // Increase Credit
    {35, "Payment", "\x81\xd1\xcf\xc7\xce\xca", MENU_ICON_Buy_MENU_Buy_Segment, nullptr, 36, 18, 0, 0, ROW_ITEM},  // Payment
    {35, "Balance", "\xe3\xe6\xcc\xe6\xcf\xed", MENU_ICON_Buy_MENU_Balance_Segment, nullptr, 37, 19, 0, 0, ROW_ITEM},  // Balance
    {25, "Bill(Water,Gas..)", "\xde\xc8\xd6(\xc2\xc8\xa1\xc8\xd1\xde\xa1...)", MENU_ICON_PayBill_MENU_PayOtherBi, &fnPayBill, -1, 17, 17, 0, ROW_ITEM},  // Bill(Water,Gas..)
    {25, "MCI Bill", "\xde\xc8\xd6 \xe5\xe3\xd1\xc7\xe5 \xc7\xe6\xe1", MENU_ICON_PayBill_MENU_PayMciBill, &fnMciBill, 0, 17, 49, 0, ROW_ITEM},  // MCI Bill
    {25, "Province TCI Bill", "\xde\xc8\xd6 \xca\xe1\xdd\xe4 \xc7\xd3\xca\xc7\xe4", MENU_ICON_PayBill_MENU_PayTCBill, &fnMciBill, 1, 17, 50, 0, ROW_ITEM},  // Province TCI Bill
    {25, "Bill Inquery", "\xc7\xd3\xca\xda\xe1\xc7\xe3 \xde\xc8\xd6", MENU_ICON_Buy_MENU_PayBill1, nullptr, 100, 22, 51, 0, ROW_ITEM},  // Bill Inquery
    {26, "Prepaid PIN", "\xd1\xe3\xd2 \xd4\xc7\xd1\x8e \xca\x98\xed", MENU_ICON_Charge_MENU_ChargeSingle, nullptr, 39, 4, 52, 0, ROW_ITEM},  // Prepaid PIN
    {26, "Multiple Charge", "\xd4\xc7\xd1\x8e \x90\xd1\xe6\xe5\xed", MENU_ICON_Charge_MENU_ChargeMulti, nullptr, 39, 14, 22, 0, ROW_ITEM},  // Multiple Charge
    {26, "Topup Charge", "\xd4\xc7\xd1\x8e \xe3\xd3\xca\xde\xed\xe3", MENU_ICON_Charge_MENU_ChargeTopUp, &fnTopupCharge, 0, 17, 23, 0, ROW_ITEM},  // Topup Charge
    {27, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_Buy_MENU_Buy1, &fnBuy, -1, 15, 19, 0, ROW_ITEM},  // Purchase
    {27, "Balance Inquiry", "\xe3\xe6\xcc\xe6\xcf\xed", MENU_ICON_Buy_MENU_Balance1, &fnBBalance, -1, 15, 44, 0, ROW_ITEM},  // Balance Inquiry
    {30, "Increase Credit", "\xc7\xdd\xd2\xc7\xed\xd4 \xc7\xda\xca\xc8\xc7\xd1", MENU_ICON_IGP_MENU_MSG_CreditRefund, &fnCLCharge, 0, 17, 0, 0, ROW_ITEM},  // Increase Credit
    {30, "Purchase", "\xce\xd1\xed\xcf", MENU_ICON_Buy_MENU_Buy1, &fnCLSale, 0, 17, 10, 0, ROW_ITEM},  // Purchase
    {52, "Device Informations", "\xc7\xd8\xe1\xc7\xda\xc7\xca \xcf\xd3\xca\x90\xc7\xe5", MENU_ICON_ter_SERIALPRINT, &fnShowSerial, 0, 17, 0, 0, ROW_ITEM},  // Device Informations
    {52, "Reset Terminal", "\xc8\xc7\xd2\xed\xc7\xc8\xed \x81\xd0\xed\xd1\xe4\xcf\xe5", MENU_ICON_ChPin_MENU_ReloadPin, &fnResetPassword, 0, 17, 0, 0, ROW_ITEM},  // Reset Terminal
    {52, "Echo Test", "\xca\xd3\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_Merchant_EchoTest, &ConnectionTest, 0, 17, 0, 0, ROW_ITEM},  // Echo Test
    {52, "Download Config", "\xcf\xd1\xed\xc7\xdd\xca \x81\xed\x98\xd1\xc8\xe4\xcf\xed", MENU_ICON_Configuration_MENU_MorvelConfig, &fnMorvelConfig, 0, 17, 0, 0, ROW_ITEM},  // Download Config
    {52, "COM Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_Setting_MENU_ComSetting, &fnSettingTerm, 0, 17, 0, 0, ROW_ITEM},  // COM Setting
    {52, "Terminal Setting", "\xca\xe4\xd9\xed\xe3\xc7\xca \xca\xd1\xe3\xed\xe4\xc7\xe1", MENU_ICON_Setting_MENU_PosSpecific, &fnTechSpecific, 0, 17, 0, 0, ROW_ITEM},  // Terminal Setting
    {52, "Protocol Settings", "\xca\xe4\xd9\xed\xe3\xc7\xca \x81\xd1\xe6\xca\x98\xe1 \xe5\xc7 ", MENU_ICON_Setting_MENU_PcPosSetting, &fnPcPosTerm, 0, 17, 29, 0, ROW_ITEM},  // Protocol Settings
    {52, "Choose Language", "\xc7\xe4\xca\xce\xc7\xc8 \xd2\xc8\xc7\xe4", MENU_ICON_Setting_MENU_PosSpecific, &fnLanguageConfig_ChangeLanguage, 0, 17, 0, 0, ROW_ITEM},  // Choose Language
    {52, "Connection Type", "\xca\xdb\xed\xed\xd1 \xe4\xcd\xe6\xe5 \xc7\xd1\xca\xc8\xc7\xd8", MENU_ICON_ter_ActiveConnection, &fnConnConfig_ActiveConnection, 0, 17, 8, 0, ROW_ITEM},  // Connection Type
    {54, "Normal Product", "\x98\xc7\xe1\xc7\xed \xda\xc7\xcf\xed", MENU_ICON_jour_CREDITREFUND, &fnSubsidePurchase_MenuEntry, 1, 17, 53, 0, ROW_ITEM},  // Normal Product
    {54, "Market Regulation", "\xca\xe4\xd9\xed\xe3 \xc8\xc7\xd2\xc7\xd1", MENU_ICON_jour_BUY, &fnSubsidePurchase_MenuEntry, 2, 17, 54, 0, ROW_ITEM},  // Market Regulation
    {54, "Update", "\xc8\xd1\xe6\xd2\xd1\xd3\xc7\xe4\xed", MENU_ICON_IGP_CreditRefund, &fnSubsidePurchase_UpdateGoods, 0, 17, 55, 0, ROW_ITEM},  // Update
};

// The order in which the menus are built.
const int kBuildOrder[] = {0,  40, 1,  2,  3,  4,  44, 46, 47, 48, 49, 51, 50, 5,  6,  7,  8,  41, 42, 43, 10, 11, 12, 13,
                           14, 15, 16, 17, 38, 18, 19, 20, 21, 22, 23, 24, 35, 25, 100, 26, 27, 30, 52, 54, 32, 31, 33, 34};

// Icon cells are taken modulo this number, so item 24 falls on cell 0 again and the index into
// tkm_MENU_12Item stays within 0 to 23.
constexpr int kIconCells = 24;

bool g_qrKind0 = false, g_qrKind1 = false;
// Ids of the payment groups placed on the main menu. main_group searches this list, and
// payment_service_shown and build_payment_menus rely on it, so it is filled before the tree
// conditions are evaluated.
int32_t g_mainGroups[PAYGROUP_CAP];
int g_mainGroupCount = 0;

// The configuration is read as raw bytes at fixed offsets, so the numbers passed to cfg depend on
// the exact layout of _TermConfig: a field inserted or resized there shifts what the conditions
// test.
const uint8_t *cfg_bytes() { return reinterpret_cast<const uint8_t *>(_TermConfig); }
int cfg(int n) { return cfg_bytes()[n]; }
// Two bytes, the low one first: 108 at offset 608 and 1 at 609 give 108 + 256 = 364, the value
// case 38 compares with.
int currency() { return cfg_bytes()[608] | cfg_bytes()[609] << 8; }
// Compares with the character '1' (49), while authv compares with the number 1. The two are not
// interchangeable: a flag stored as a character makes authv false, and a binary flag makes auth
// false.
bool auth(int n) { return _PosAuth.bytes[n] == '1'; }
bool authv(int n) { return _PosAuth.bytes[n] == 1; }
// Without facility data the model is 0, which equals none of the model numbers tested here, so
// case 1 is not built and case 33 passes its two model checks.
int model() { return _terminal_Facility ? _terminal_Facility->modelCode : 0; }
bool touch() { return _terminal_Facility && _terminal_Facility->touch; }
// Tests the configured type at offset 584 against a list. One type can satisfy several rules: 7
// passes the connection tests of cases 1, 7, 31 and 34.
bool conn_in(std::initializer_list<int> types) {
    for (int t : types)
        if (cfg(584) == t) return true;
    return false;
}
bool qr_usable() { return g_qrKind1 || (g_qrKind0 && model() == 4); }
// Table counts are clamped to the array size before they bound a loop: -1 becomes 0, and
// PAYGROUP_CAP + 3 becomes PAYGROUP_CAP. Code that merely asks whether there are groups uses the
// raw PaySrvcGroupCount.
int groups_loaded() { return PaySrvcGroupCount < 0 ? 0 : (PaySrvcGroupCount > PAYGROUP_CAP ? PAYGROUP_CAP : PaySrvcGroupCount); }
int services_loaded() {
    return PaymentServiceCount < 0 ? 0 : (PaymentServiceCount > PAYSERVICE_CAP ? PAYSERVICE_CAP : PaymentServiceCount);
}
// Assembles the value byte by byte, so the record fields need no alignment and the result does not
// depend on the host's byte order. Bytes 10, 1, 0, 0 give 10 + 256 = 266. The shifts are done
// unsigned, because a top byte of 128 or more shifted by 24 does not fit a signed int.
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
bool main_group(int32_t id) { return fnPayment_check_MainMenu_PaymentGroup(g_mainGroups, g_mainGroupCount, id) == 1; }

// "Payment Service" of the purchase menu is hidden where its group menu would be empty.
bool payment_service_shown() {
    // n counts the loaded groups and m those placed on the main menu. build_payment_menus leaves
    // out group G, group W and the main menu groups, so the checks below ask whether that removes
    // everything. They have to be kept in step with its skip condition.
    const int n = PaySrvcGroupCount, m = g_mainGroupCount;
    const int32_t G = BrindleParentID, W = WalletGropID;
    bool shown = auth(231) && n > 0;
    // A single group that is special or on the main menu leaves nothing to list. With two groups,
    // G and W together use them up, as does one of them beside a main menu group.
    if (n == 1 && (G || W || m))
        shown = false;
    else if (n == 2 && G && W)
        shown = false;
    else if (n == 2 && (G || W) && m > 0)
        shown = false;
    if (auth(231) && n > 2 && (G || W)) {
        // Neither special group is on the main menu, so both come off in addition to m: with n = 4
        // and m = 2, 4 - 2 - 2 leaves no group.
        if (G && W && !main_group(G) && !main_group(W) && m == n - 2) shown = false;
        // One group remains outside the main menu, and it is a special one: with n = 3, only G set
        // and m = 2, the third group is G itself, which the list skips.
        if ((!main_group(G) || !main_group(W)) && m == n - 1) shown = false;
    }
    if (auth(231) && n > 0 && m == n) shown = false;
    return shown;
}

// Turns a row's rule number into two answers. With build false the row is left out of the menu;
// with show false the item is still stored, but invisible, so HideShowMenu can reveal it by tag
// later. Settings are read at build time, so a change in configuration, authorisations or loaded
// tables takes effect with the next Menu_Init. kRows refers to the case numbers, so they cannot be
// renumbered on their own; an unknown number builds and shows the row.
void tree_condition(int index, bool &build, bool &show) {
    build = true;
    show = true;
    switch (index) {
        case 0: build = true; show = true; break;
        case 1: build = model() == 5; show = conn_in({6, 7}); break;
        // Cases 2 to 4 guard the QR entry of menu 0 and its two children. The purchase row asks
        // for the least, the inquiry row needs a kind 1 record, and the parent needs a usable
        // kind. With a kind 0 record alone on model 4, the parent therefore leads to purchase
        // without inquiry.
        case 2: build = true; show = cfg(710) == 1 && auth(227) && cfg(709) == 1 && qr_usable(); break;
        case 3: build = true; show = cfg(710) == 1 && auth(227); break;
        case 4: build = true; show = cfg(710) == 1 && auth(227) && cfg(709) == 1 && g_qrKind1; break;
        // Counterpart of case 36: with byte 709 at 1, inqueryMenu decides whether Total Inquiry
        // appears in menu 1 or the settlement row in menu 15.
        case 5: build = true; show = cfg(709) != 2 && inqueryMenu == 1; break;
        case 6: build = true; show = auth(236) && cfg(709) == 1; break;
        case 7: build = true; show = conn_in({3, 7}); break;
        // With fewer than two connection types there is nothing to choose between. Case 35 asks
        // the same question with 0 as second argument, so the two counts may differ.
        case 8: build = true; show = fnConnConfig_getConnectionTypesCount(_TermConfig, 1) >= 2; break;
        case 9: build = true; show = cfg(709) == 1; break;
        case 10: build = true; show = false; break;
        case 11: build = true; show = auth(270); break;
        case 12: build = true; show = authv(345); break;
        // Guards the parents of menus 50 and 51. Cases 14, 15 and 16 test 348, 346 and 347 for the
        // rows inside, so the parent shows when at least one of its children does.
        case 13: build = true; show = authv(345) && (authv(346) || authv(347) || authv(348)); break;
        case 14: build = true; show = authv(345) && authv(348); break;
        case 15: build = true; show = authv(345) && authv(346); break;
        case 16: build = true; show = authv(345) && authv(347); break;
        case 17: build = true; show = cfg(709) != 2; break;
        case 18: build = authv(474) || authv(475); show = cfg(709) != 2; break;
        case 19: build = true; show = auth(227); break;
        case 20: build = true; show = auth(271); break;
        case 21: build = true; show = auth(229); break;
        case 22: build = true; show = auth(238); break;
        case 23: build = true; show = auth(237); break;
        case 24: build = true; show = auth(230); break;
        case 25: build = true; show = auth(231) && PaySrvcGroupCount > 0; break;
        case 26: build = true; show = BuyTypeCount > 0; break;
        case 27: build = true; show = auth(231) && PaySrvcGroupCount > 0 && BuyTypeCount > 0; break;
        case 28: build = true; show = cfg(710) == 1 && qr_usable(); break;
        case 29: build = g_ucPcPosCapability != 0; show = true; break;
        case 30: build = g_ucTmsCapability != 0; show = true; break;
        case 31: build = conn_in({5, 7}); show = true; break;
        case 32: build = conn_in({2, 3}); show = true; break;
        case 33: build = model() != 1 && model() != 2 && (auth(240) || cfg(709) == 2); show = true; break;
        case 34: build = conn_in({1, 3, 6, 7}); show = true; break;
        case 35: build = true; show = fnConnConfig_getConnectionTypesCount(_TermConfig, 0) >= 2; break;
        case 36: build = true; show = cfg(709) == 1 && inqueryMenu != 1; break;
        case 37: build = true; show = cfg(709) == 1 && auth(233); break;
        case 38: build = true; show = currency() != 364; break;
        // Depends on the group found by find_special_groups, so that has to run before the tree is
        // built. Cases 39 and 40 are opposites in this respect: the first builds its row when the
        // group exists, the second when it does not.
        case 39: build = BrindleParentID != 0 && cfg(709) != 2; show = true; break;
        case 40: build = BrindleParentID == 0; show = cfg(709) != 2; break;
        case 41: build = true; show = cfg(656) == 0; break;
        case 42: build = true; show = auth(236); break;
        case 43: build = true; show = cfg(680) == 1; break;
        case 44: build = true; show = auth(228); break;
        // Cases 45 and 46 split on byte 709 so that one of the two Bill Payment rows is built: the
        // value 2 gives the row that calls fnPayBill directly, other values the one that opens
        // menu 25.
        case 45: build = cfg(709) != 2; show = auth(230); break;
        case 46: build = cfg(709) == 2; show = auth(230); break;
        case 47: build = true; show = auth(229) || auth(237) || auth(238); break;
        case 48: build = true; show = payment_service_shown(); break;
        // Cases 49 and 50 hide their rows once BrindleParentID is set, and case 51 then shows the
        // row that opens menu 100, which build_bill_services fills with the services of that
        // group.
        case 49: build = true; show = BrindleParentID == 0 && cfg(709) != 2; break;
        case 50: build = cfg(671) == 1; show = BrindleParentID == 0 && cfg(709) != 2; break;
        case 51: build = true; show = BrindleParentID != 0 && cfg(709) != 2; break;
        case 52: build = true; show = auth(229) && cfg(709) != 2; break;
        case 53: build = true; show = authv(474) && cfg(709) != 2; break;
        case 54: build = true; show = authv(475) && cfg(709) != 2; break;
        case 55: build = true; show = (authv(474) || authv(475)) && cfg(709) != 2; break;
        default: break;
    }
}

// Common path by which the builders here make and store an item. The condition text "0" does not
// begin with '2', so Make_MenuItem leaves visibility to the visible argument. The tile passes to
// the store together with the item, and the caller must not use it afterwards. key is narrowed to
// int16_t, and a negative one is replaced by MENU_LAST_KEY.
void add(int menu, const char *title, MenuHandler handler, int32_t parameter, int32_t tag, int key, bool visible,
         MenuTile *tile) {
    MenuItem it;
    Make_MenuItem(&it, title, handler, parameter, tag, static_cast<int16_t>(key), visible ? 1 : 0, "0", tile);
    FillMenu(_menus, it, menu);
}

MenuTile *icon_tile(const char *icon, int cell) { return Make_Tile(icon, &tkm_MENU_12Item[cell % kIconCells], 1, 1, 0); }
// At least 1, because text_tile takes a remainder by it; display data without a page size would
// otherwise cause a division by zero.
int text_cells() { return Display_Size_Types.textTilesPerPage > 0 ? Display_Size_Types.textTilesPerPage : 1; }
// The first modulo restarts the positions on each page, and the second keeps the index inside nine
// cells. With 5 cells per page, index 7 uses cell 2; with 12 per page, index 10 stays 10 and then
// becomes 1.
MenuTile *text_tile(int index) { return Make_Tile("", &tkm_MENU_9ItemNoIcon[(index % text_cells()) % 9], 0, 0, 1); }

// Both flags are cleared first, so a failed read or an empty list leaves qr_usable false instead
// of keeping the answer of an earlier build.
void scan_qr_list() {
    g_qrKind0 = g_qrKind1 = false;
    static WalletRecord list[20];
    int count = 0;
    if (fileMng_ReadTermWalletInfo(list, &count, 20) != 1 || count <= 0) return;
    // The list's own count, read within the records that were loaded.
    uint32_t n = static_cast<uint32_t>(le32(list[0].count));
    // Stops at the smaller of the two counts. The stored count is unsigned here, so a negative
    // value turns into a very large one and the loaded count still ends the loop.
    for (uint32_t i = 0; i < n && i < static_cast<uint32_t>(count); ++i) {
        int32_t kind = le32(list[i].values[1]);
        if (kind == 1) g_qrKind1 = true;
        if (kind == 0) g_qrKind0 = true;
    }
}

// Adds the services meant for the main menu to menu 24, in the order of the service table. counter
// is shared with the caller and rises by one per item, so the static rows that follow are sorted
// behind them.
void build_main_services(int &counter) {
    int32_t ids[PAYSERVICE_CAP];
    int count = 0;
    fnPayment_Get_MainMenu_PaymentServices(ids, &count);
    if (!(auth(231) && PaySrvcGroupCount > 0 && count > 0)) return;
    // Numbers from 90 upward stand for these services. Menu_PaymentServiceIndex subtracts 90
    // again, so both places must change together.
    int32_t parameter = 90;
    for (int s = 0; s < services_loaded(); ++s)
        for (int k = 0; k < count; ++k) {
            if (ids[k] != le32(_PaymentService[s].serviceId)) continue;
            // A name can fill its field without a terminating zero, so the precision limits the
            // read to the field and the buffer has one byte more. The other copies sized from a
            // record field follow the same pattern.
            char name[sizeof _PaymentService[s].name + 1];
            snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof _PaymentService[s].name), _PaymentService[s].name);
            add(24, name, Menu_PaymentServiceIndex, parameter++, 17, counter, true, icon_tile(MENU_ICON_Buy_MENU_Buy1, counter));
            ++counter;
        }
}

// Fills menu 100 with the services of group BrindleParentID. The parameter is the rank within the
// group, not the index in the service table: with groups 7, 3, 7 and BrindleParentID 7, the items
// get 0 and 1, and 1 means service index 2. Menu_BrindleService repeats this filtered count, so
// the two loops have to stay alike.
void build_bill_services() {
    // 0 stands for no such group. Without this check, services whose group id reads as 0 would
    // match and fill the menu.
    if (BrindleParentID == 0 || PaySrvcGroupCount <= 0) return;
    int n = 0;
    for (int s = 0; s < services_loaded(); ++s) {
        if (le32(_PaymentService[s].groupId) != BrindleParentID) continue;
        char name[sizeof _PaymentService[s].name + 1];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof _PaymentService[s].name), _PaymentService[s].name);
        add(100, name, Menu_BrindleService, n, 17, n, true, text_tile(s));
        ++n;
    }
}

// Builds the icon menus 31 to 34 in one go, on models with and without touch. The items share key
// 0, so sorting gives them no order of their own; the key map cell handed to the tile is what
// tells them apart. Most have neither title nor handler, while the reset and power off entries of
// menu 31 carry both.
void build_touch_menus() {
    const bool en = _TerminalLanguage != 0;
    auto tile = [](const char *icon, TileKeyMap *cell) { return Make_Tile(icon, cell, 1, 1, 0); };
    add(32, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_MENU, &tkm_MENU_Idle[0]));
    if (conn_in({6, 7})) add(32, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_Wifi, &tkm_MENU_Idle[1]));
    add(32, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_POW, &tkm_MENU_Idle[2]));
    add(31, en ? "Reset" : "\xd1\xc7\xe5 \xc7\xe4\xcf\xc7\xd2\xed \xe3\xcc\xcf\xcf", fnResetTerminal, 0, 17, 0, true,
        tile(MENU_ICON_Reset, &tkm_MENU_Idle[0]));
    add(31, en ? "Power off" : "\xce\xc7\xe3\xe6\xd4 \x98\xd1\xcf\xe4", fnPowerOffTerminal, 0, 17, 0, true,
        tile(MENU_ICON_TurnOff, &tkm_MENU_Idle[1]));
    add(33, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_RETURN, &tkm_MENU_NextPrevReturn[0]));
    add(33, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_Prev, &tkm_MENU_NextPrevReturn[1]));
    add(33, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_Next, &tkm_MENU_NextPrevReturn[2]));
    add(34, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_RETURN, &tkm_MENU_NextPrevReturnDisable[0]));
    add(34, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_Prev_Disable, &tkm_MENU_NextPrevReturnDisable[1]));
    add(34, "", nullptr, 0, 17, 0, true, tile(MENU_ICON_Next_Disable, &tkm_MENU_NextPrevReturnDisable[2]));
}

void print_service_name(int index) {
    VqScrClr();
    if (index >= 0 && index < PAYSERVICE_CAP) {
        char name[sizeof _PaymentService[index].name + 1];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof _PaymentService[index].name), _PaymentService[index].name);
        VqScrPrint(0, 0, 129, name);
    }
}

// Charge-group tile icons by group; groups past the table take the default icon.
const char *charge_icon(int group) {
    static const char *const names[6] = {"icon_Charge_MENU_MCI.png",     "icon_Charge_MENU_MTN.png",
                                         "icon__Charge_MENU_Rightel.png", "icon_Charge_MENU_Tolvafon.png",
                                         "icon_Charge_MENU_Default.png", "icon_Charge_MENU_Default.png"};
    // One buffer serves all calls: the returned path holds until the next call, so
    // build_charge_menus hands it to Make_Tile at once.
    static char path[100];
    // Screens 480 wide use the folder itself, others its 240 subfolder: group 4 gives
    // ChargeSingle/icon_Charge_MENU_Default.png or ChargeSingle/240/icon_Charge_MENU_Default.png.
    // Groups below 0 or above 5 are mapped to entry 4 as well.
    snprintf(path, sizeof path, "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/%s%s",
             Display_Size_Types.screenWidth == 480 ? "" : "240/", names[group >= 0 && group < 6 ? group : 4]);
    return path;
}

// Finds the special groups by the marks on their services. A payment parameter whose second
// comma-separated code is 400000 points to a service, and that service's group becomes
// BrindleParentID; a service of type 13 gives WalletGropID. It relies on Menu_Init having zeroed
// the ids, because a leftover value would push a newly found group into BrindleParentID2.
void find_special_groups() {
    if (PaySrvcGroupCount <= 0) return;
    int params = PaymentParamCount < 0 ? 0 : (PaymentParamCount > PAYPARAM_CAP ? PAYPARAM_CAP : PaymentParamCount);
    for (int p = 0; p < params; ++p) {
        const PaymentParameterRecord &rec = _PaymentParam[p];
        char marker[sizeof rec.procCodes + 1];
        snprintf(marker, sizeof marker, "%.*s", static_cast<int>(sizeof rec.procCodes), rec.procCodes);
        if (!marker[0]) continue;
        static SplitItem parts[4];
        memset(parts, 0, sizeof parts);
        // "1,400000" passes. "400000" alone has a single part and is skipped, and so is
        // "400000,1", since the code has to stand in second place.
        if (Str_Split(parts, marker, ',') < 2 || strcmp(parts[1].text, "400000") != 0) continue;
        int32_t owner = le32(rec.serviceId);
        for (int s = 0; s < services_loaded(); ++s) {
            if (le32(_PaymentService[s].serviceId) != owner) continue;
            int32_t g = le32(_PaymentService[s].groupId);
            // The first group found keeps its place. With marked services in groups 7, 7 and 9,
            // BrindleParentID stays 7 and BrindleParentID2 becomes 9; a further different group
            // would replace the 9.
            if (BrindleParentID != 0 && g != BrindleParentID) {
                BrindleParentID2 = g;
                break;
            }
            BrindleParentID = g;
        }
    }
    for (int s = 0; s < services_loaded(); ++s)
        if (_PaymentService[s].serviceType == 13) {
            WalletGropID = le32(_PaymentService[s].groupId);
            break;
        }
}

// Builds menu 39 with one item per charge group and, behind each item, a menu of that group's
// charge services. The four flags are those tested by the rows that lead to menu 39 from menus 26
// and 50; without any of them nothing is built and ChargeIndex is left alone.
void build_charge_menus() {
    if (!(auth(229) || auth(238) || authv(348) || authv(347))) return;
    // Taken once, because FillMenu raises dynamicItemFilled while the submenus are created. Group
    // g owns menu base + g. With base 70, three groups and no services for the second, menus 70
    // and 72 are filled, yet the counter still ends at 73 or above, so the payment menus cannot
    // land on 71, which an item of menu 39 refers to.
    int base = dynamicItemFilled;
    ChargeIndex = 39;
    _currentPageIndex = 0;
    int groups = ChargeGroupCount < 0 ? 0 : (ChargeGroupCount > CHARGEGROUP_CAP ? CHARGEGROUP_CAP : ChargeGroupCount);
    int services = ChargeServiceCount < 0 ? 0 : (ChargeServiceCount > CHARGESERVICE_CAP ? CHARGESERVICE_CAP : ChargeServiceCount);
    for (int g = 0; g < groups; ++g) {
        const ChargeGroupRecord &gr = _ChargeGroups[g];
        char name[sizeof gr.name + 1];
        snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof gr.name), gr.name);
        add(39, name, nullptr, base + g, 17, g, true, Make_Tile(charge_icon(g), &tkm_MENU_12Item[g % kIconCells], 1, 1, 0));
        for (int s = 0; s < services; ++s) {
            // The second character of the group code ties services to their group; a service that
            // matches no group gets no item.
            if (_ChargeServices[s].operatorCode != gr.groupCode[1]) continue;
            char sname[sizeof _ChargeServices[s].title + 1];
            snprintf(sname, sizeof sname, "%.*s", static_cast<int>(sizeof _ChargeServices[s].title), _ChargeServices[s].title);
            add(base + g, sname, Menu_SellCharge, s, 17, s, true, text_tile(s));
        }
    }
    // Every group's number is handed out, whether or not its menu got items.
    if (dynamicItemFilled < base + groups) dynamicItemFilled = base + groups;
}

// Builds the list of payment groups at menu base and the services of group g at menu base + g + 1.
// It needs menu 24 in place, because it links the Payment Service item there and adds some
// services beside it, so it runs after FillMenuArrayValues. It shares the numbering in
// dynamicItemFilled with build_charge_menus and starts where that one stopped.
void build_payment_menus() {
    if (!(auth(231) && PaySrvcGroupCount > 0)) return;
    fnPayment_Get_MainMenu_PaymentGroups(g_mainGroups, &g_mainGroupCount);
    int base = dynamicItemFilled;
    PaymentServiceIndex = base;
    // Tag 5 marks the Payment Service row of menu 24. GetMenueIndex returns its shared static
    // array, so the position is used before another search is made.
    int32_t *found = GetMenueIndex(5);
    if (found[0] != 24 || found[1] < 0) return;
    // The table row carries 0 here, which is the number of the top menu; from now on the item
    // refers to the group list.
    _menus[24].items[found[1]].parameter = base;
    int groups = groups_loaded();
    for (int g = 0; g < groups; ++g) {
        int32_t id = le32(_PaySrvcGroups[g].groupId);
        // The same groups that payment_service_shown subtracts. While a special id is 0, a group
        // with id 0 is skipped too. g still advances, so a skipped group leaves its menu number
        // empty.
        if (id == BrindleParentID || id == WalletGropID || main_group(id)) continue;
        char name[21];
        snprintf(name, sizeof name, "%.*s", 20, _PaySrvcGroups[g].name);
        // The target follows the group's position in the table, not its place in the list: with
        // base 70, group 2 opens menu 73 even when groups 0 and 1 were skipped.
        add(base, name, nullptr, base + g + 1, 17, g, true, text_tile(g));
        int c = 0;
        for (int s = 0; s < services_loaded(); ++s) {
            const PaymentServiceRecord &r = _PaymentService[s];
            if (le32(r.groupId) != id) continue;
            char sname[21];
            snprintf(sname, sizeof sname, "%.*s", 20, r.name);
            // Services with another value here are not listed in the group menu. The check for
            // types 4 and 11 below is separate, so such a service can appear on menu 24 without
            // being listed, or in both places.
            if (r.value74 == 0) {
                // A type-5 service has no entry of its own: its item opens nothing.
                if (r.serviceType == 5)
                    add(base + g + 1, sname, nullptr, -1, 1, c, true, text_tile(s));
                else
                    add(base + g + 1, sname, Menu_PaymentService, s, 1, c, true, text_tile(s));
                ++c;
            }
            // Key 3 sorts these services behind the items of menu 24 with keys 0 to 2. A static
            // item that also has key 3 ties with them, and quickSort promises no order among ties.
            if (r.serviceType == 4 || r.serviceType == 11)
                add(24, sname, Menu_PaymentService, s, 1, 3, true,
                    Make_Tile(MENU_ICON_Buy_MENU_PSDynamic1, &tkm_MENU_12Item[g % kIconCells], 1, 1, 1));
        }
    }
    // Reserves the list and one number per group, used or not: with base 70 and 5 groups, the next
    // free menu is 76.
    if (dynamicItemFilled < base + 1 + groups) dynamicItemFilled = base + 1 + groups;
}

// Opens a menu for the SSP1126 functions. Menu and cursor are set before the key handler is
// registered and the screen redrawn, so both start from the first item of the new menu. The number
// is not checked here; the callers have made sure that it is in range and has items.
int ssp_show(int menu) {
    _currentMenuIndex = menu;
    _menus[menu].current = 0;
    RegisterEvent(EVT_KEY, Menu_KeyPressHandler, 0);
    VqTurnOffAllGifs();
    _Refresh_Menu();
    return 0;
}

}  // namespace

// Builds the static tree, menu by menu in kBuildOrder. The headers are wiped without freeing
// anything, so ReleaseMenue has to come first or the item blocks are lost. BrindleParentID and
// WalletGropID must be known by now, because the conditions read them. Nothing is sorted here;
// items lie in the order they were added until MenuSorter runs.
void FillMenuArrayValues(void) {
    memset(_menus, 0, sizeof _menus);
    // The QR flags and the main menu groups are refreshed ahead of the loop, since conditions of
    // menus 0, 24 and 40, among others, look at them.
    scan_qr_list();
    g_mainGroupCount = 0;
    fnPayment_Get_MainMenu_PaymentGroups(g_mainGroups, &g_mainGroupCount);
    const bool en = _TerminalLanguage != 0;
    for (int menu : kBuildOrder) {
        if (menu == 100) {
            build_bill_services();
            continue;
        }
        // build_touch_menus makes these four menus together when 32 comes up, so the other three
        // numbers are passed over.
        if (menu >= 31 && menu <= 34) {
            if (menu == 32) build_touch_menus();
            continue;
        }
        // counter advances for shown rows, index for built ones. For rows that are shown, hidden,
        // shown, counter gives the keys 0, 1, 1, so the visible items are numbered without a gap,
        // while index gives 0, 1, 2.
        int counter = 0, index = 0;
        for (const TreeRow &r : kRows) {
            if (r.menu != menu) continue;
            // Handled before the condition check, because the placeholder has no titles, icon or
            // handler to make an item from.
            if (r.kind == ROW_MAIN_SERVICES) {
                build_main_services(counter);
                continue;
            }
            bool build, show;
            tree_condition(r.cond, build, show);
            if (!build) continue;
            // Menu 15 numbers its hidden rows too. Each built row then has a key of its own, so
            // the order stays fixed when a hidden row is revealed later.
            int key = menu == 15 ? index : counter;
            // Static rows get a tile on touch models; elsewhere the tile is null, which the
            // store's release accepts. The cell follows counter, so a hidden row shares its cell
            // with the next shown one and the visible icons leave no hole.
            add(menu, en ? r.en : r.fa, r.handler, r.parameter, r.tag, key, show, touch() ? icon_tile(r.icon, counter) : nullptr);
            ++index;
            if (show) ++counter;
        }
    }
}

// Rebuilds the whole set of menus and can run again when the tables or settings behind them
// change. The order matters: release the old menus, find the special groups, build the static tree
// that tests them, then add the dynamic charge and payment menus, and sort at the end. Item
// positions and dynamic menu numbers obtained before the call no longer hold. The result points to
// the store's own array, so the caller must not free it.
void *Menu_Init(void) {
    UiTrace("Menu_Init", 0, 0, "");
    ReleaseMenue(_menus);
    // The special groups follow the tables loaded now, not those of an earlier build.
    BrindleParentID = BrindleParentID2 = WalletGropID = 0;
    find_special_groups();
    FillMenuArrayValues();
    build_charge_menus();
    build_payment_menus();
    // Sorting waits until the last item is in, since build_payment_menus still adds items with key
    // 3 to menu 24 and patches one by its position.
    MenuSorter(_menus);
    return _menus;
}

// Starts the sale of the charge service under the cursor. The argument is ignored: the service
// index comes from the current item of the current menu, so _currentMenuIndex and that menu's
// cursor must still point at the choice.
int Menu_SellCharge(int32_t) {
    const MenuHeader &m = _menus[_currentMenuIndex];
    if (!m.items || m.current < 0 || m.current >= m.count) return 0;
    int index = m.items[m.current].parameter;
    static char ids[1000];
    // Charge ids still waiting to be sent block a new sale: the user is asked to synchronise and
    // the flow ends. _FlagedMenuIndex is kept in that case, so the choice can be repeated.
    if (fileMng_ReadLastNotSendedChargeId(ids, sizeof ids) == 1) {
        NotificationAction(4);
        if (_TerminalLanguage != 0)
            MSG_Generator("", "please do", "Synchronization", "Message:", nullptr, 2);
        else
            MSG_Generator("", "\xe1\xd8\xdd\xc7 \xe5\xe3\x90\xc7\xe3 \xd3\xc7\xd2\xed", "\xc7\xe4\xcc\xc7\xe3 \xd4\xe6\xcf",
                          "\x81\xed\xc7\xe3:", nullptr, 2);
        return 0;
    }
    // The values are the tags of the rows that lead to menu 39: 4 and 14 in menu 26, 24 and 23 in
    // menu 50. The flag is cleared before the flow starts, so it serves one sale; another value
    // starts nothing and stays as it is.
    switch (_FlagedMenuIndex) {
        case 4: _FlagedMenuIndex = -1; return fnCharge(index);
        case 14: _FlagedMenuIndex = -1; return fnChargeMulti(index, 0);
        case 23: _FlagedMenuIndex = -1; return fnChargeMulti_GetMerchantPin(index, -10);
        case 24: _FlagedMenuIndex = -1; return fnChargeMulti_GetMerchantPin(index, -11);
        default: return 0;
    }
}

// index is the position in the service table, as stored by build_payment_menus.
// paymentService_ChargeWallet is zeroed before fnPayment starts, so a value from an earlier flow
// does not carry over.
int Menu_PaymentService(int32_t index) {
    print_service_name(index);
    paymentService_ChargeWallet = 0;
    return fnPayment(index);
}

// Success is told by the return value. *index is 0 when nothing is found, which is also a real
// position, so a caller that needs to know the difference has to look at the result.
int Menu_GetPaymentService_Index_by_ServiceId(int32_t id, int *index) {
    for (int s = 0; s < services_loaded(); ++s)
        if (le32(_PaymentService[s].serviceId) == id) {
            *index = s;
            return 1;
        }
    *index = 0;
    return 0;
}

// A type alone need not be unique to one group, so the parent group is fetched first and a service
// has to match both. When that group cannot be determined, the table is not searched and the
// result is 0.
int Menu_GetPaymentService_Index_by_ServiceType(int type, int *index) {
    int32_t group = 0;
    if (fnPayment_Get_ParentGroupID_Of_ServiceType(type, &group) == 1)
        for (int s = 0; s < services_loaded(); ++s)
            if (_PaymentService[s].serviceType == type && le32(_PaymentService[s].groupId) == group) {
                *index = s;
                return 1;
            }
    *index = 0;
    return 0;
}

int Menu_PaymentServiceIndex(int32_t parameter) {
    paymentService_ChargeWallet = 0;
    int32_t ids[PAYSERVICE_CAP];
    int count = 0;
    fnPayment_Get_MainMenu_PaymentServices(ids, &count);
    // Undoes the offset given by build_main_services: parameter 92 gives k = 2 and looks up
    // ids[2]. A number outside the list leaves index at 0.
    int k = parameter - 90, index = 0;
    if (k >= 0 && k < count) Menu_GetPaymentService_Index_by_ServiceId(ids[k], &index);
    print_service_name(index);
    return fnPayment(index);
}

int Menu_BrindleService(int32_t n) {
    int index = 0;
    // Counts the services of the group again, as build_bill_services did: with groups 7, 3, 7 and
    // BrindleParentID 7, n = 1 passes over index 0 and stops at index 2. A rank beyond the group
    // leaves index at 0.
    for (int s = 0, seen = 0; s < services_loaded(); ++s) {
        if (le32(_PaymentService[s].groupId) != BrindleParentID) continue;
        if (seen++ == n) {
            index = s;
            break;
        }
    }
    print_service_name(index);
    return fnPayment(index);
}

// The row's parameter picks the kind of receipt. Menu 11 uses values from 1 to 16, so narrowing to
// a byte loses nothing.
int Menu_PrintAgain(int32_t kind) { return fnPrintAgain(static_cast<unsigned char>(kind)); }
// Passes the position of the chosen row in the current menu, not the item's parameter, which is 0
// in the three rows of menu 16. Moving or inserting rows there therefore changes the value
// fnSupport receives.
int Menu_Support(int32_t) { return fnSupport(static_cast<unsigned char>(_menus[_currentMenuIndex].current)); }
// The first argument is 0 for menu 20, reached through Base on Date, and 1 for menu 21, reached
// through Base on Time. The two inquiry handlers below use the same numbers for menus 42 and 43.
int Menu_Journal(int32_t kind) { return fnJournalReport(0, kind); }
int Menu_JournalByTime(int32_t kind) { return fnJournalReport(1, kind); }
int Menu_sumInquery(int32_t kind) { return fnSumInquiry(0, kind); }
int Menu_sumInqueryTime(int32_t kind) { return fnSumInquiry(1, kind); }

int SSP1126_ShowPinCharge(void) {
    SSP1126Operation = 255;
    // Without charge menus the register is told at once and nothing is drawn.
    if (ChargeIndex < 0 || ChargeIndex >= MENU_COUNT || !_menus[ChargeIndex].items) return SSP1126_CancelOp(-6);
    // Menu_SellCharge reads this: 4 sends the choice to fnCharge, the same value as the tag of the
    // Prepaid PIN row in menu 26.
    _FlagedMenuIndex = 4;
    return ssp_show(ChargeIndex);
}

int SSP1126_ShowPaymentService(void) {
    SSP1126Operation = 255;
    // The number may date from an earlier build, so the menu itself is checked as well. A request
    // that cannot be served is cancelled before PcPosResp or the display is touched.
    if (PaymentServiceIndex < 0 || PaymentServiceIndex >= MENU_COUNT || !_menus[PaymentServiceIndex].items)
        return SSP1126_CancelOp(-6);
    PcPosResp = 1;
    return ssp_show(PaymentServiceIndex);
}

// Looks a handler up by address in a list kept by hand, so a new handler has to be entered there
// to be found by name. A null handler gives an empty text and an unlisted one gives "?". The
// results are string literals, so they stay valid and must not be freed.
const char *Menu_HandlerName(MenuHandler handler) {
    static const struct {
        MenuHandler fn;
        const char *name;
    } names[] = {
        {ConnectionTest, "ConnectionTest"},
        {CreditChargeWallet_ChooseOperation, "CreditChargeWallet_ChooseOperation"},
        {DeleteReports, "DeleteReports"},
        {FrmMultiChgPrintAgain, "FrmMultiChgPrintAgain"},
        {Menu_BrindleService, "Menu_BrindleService"},
        {Menu_Journal, "Menu_Journal"},
        {Menu_JournalByTime, "Menu_JournalByTime"},
        {Menu_PaymentService, "Menu_PaymentService"},
        {Menu_PrintAgain, "Menu_PrintAgain"},
        {Menu_SellCharge, "Menu_SellCharge"},
        {Menu_Support, "Menu_Support"},
        {Menu_sumInquery, "Menu_sumInquery"},
        {Menu_sumInqueryTime, "Menu_sumInqueryTime"},
        {VqWifiInit, "VqWifiInit"},
        {fnAutoTrnConfig, "fnAutoTrnConfig"},
        {fnBBalance, "fnBBalance"},
        {fnBarcodeConfig, "fnBarcodeConfig"},
        {fnBeepSettingConfig, "fnBeepSettingConfig"},
        {fnBillReport, "fnBillReport"},
        {fnBuy, "fnBuy"},
        {fnBuyList, "fnBuyList"},
        {fnBuy_QR_GetAmount, "fnBuy_QR_GetAmount"},
        {fnCLCharge, "fnCLCharge"},
        {fnCLSale, "fnCLSale"},
        {fnCL_Balance, "fnCL_Balance"},
        {fnCL_ChangePin, "fnCL_ChangePin"},
        {fnCL_Charge, "fnCL_Charge"},
        {fnCL_Login, "fnCL_Login"},
        {fnCL_Logout, "fnCL_Logout"},
        {fnConfigPcPos, "fnConfigPcPos"},
        {fnConfigScanner_BarcodeScannerStatus, "fnConfigScanner_BarcodeScannerStatus"},
        {fnConnConfig, "fnConnConfig"},
        {fnConnConfig_ActiveConnection, "fnConnConfig_ActiveConnection"},
        {fnConnectTimeout, "fnConnectTimeout"},
        {fnCurrencyInquiry, "fnCurrencyInquiry"},
        {fnEXTerm, "fnEXTerm"},
        {fnLanguageConfig, "fnLanguageConfig"},
        {fnLanguageConfig_ChangeLanguage, "fnLanguageConfig_ChangeLanguage"},
        {fnMciBill, "fnMciBill"},
        {fnMerchantReceipt, "fnMerchantReceipt"},
        {fnMorvelConfig, "fnMorvelConfig"},
        {fnMultiPurchace, "fnMultiPurchace"},
        {fnNewTermConfig_TermConfig, "fnNewTermConfig_TermConfig"},
        {fnPMService, "fnPMService"},
        {fnPayBill, "fnPayBill"},
        {fnPayBillProvinceConfig, "fnPayBillProvinceConfig"},
        {fnPcPosTerm, "fnPcPosTerm"},
        {fnPinPadConfig, "fnPinPadConfig"},
        {fnPowerKeyConfig, "fnPowerKeyConfig"},
        {fnPowerOffTerminal, "fnPowerOffTerminal"},
        {fnPreferedConnection, "fnPreferedConnection"},
        {fnPrintAgain_ChargeWallet, "fnPrintAgain_ChargeWallet"},
        {fnPrintLatTrnReceipt_Entry, "fnPrintLatTrnReceipt_Entry"},
        {fnPrintSerial, "fnPrintSerial"},
        {fnPrintTmsConfiguration, "fnPrintTmsConfiguration"},
        {fnReceiptNumbersLangConfig, "fnReceiptNumbersLangConfig"},
        {fnRepoBalance, "fnRepoBalance"},
        {fnRepoSale_B_GetPin, "fnRepoSale_B_GetPin"},
        {fnRepoSale_S_GetPin, "fnRepoSale_S_GetPin"},
        {fnResetPassword, "fnResetPassword"},
        {fnResetSupPassword, "fnResetSupPassword"},
        {fnResetTerminal, "fnResetTerminal"},
        {fnSettingTerm, "fnSettingTerm"},
        {fnShaparakDetail, "fnShaparakDetail"},
        {fnShaparakTotal, "fnShaparakTotal"},
        {fnShiftCurrentRep, "fnShiftCurrentRep"},
        {fnShiftEnable, "fnShiftEnable"},
        {fnShiftMgmt_Start, "fnShiftMgmt_Start"},
        {fnShiftMgmt_Terminate, "fnShiftMgmt_Terminate"},
        {fnShiftSetting, "fnShiftSetting"},
        {fnShiftStatus, "fnShiftStatus"},
        {fnShiftTerminatRep, "fnShiftTerminatRep"},
        {fnShiftTotalRep, "fnShiftTotalRep"},
        {fnShowSerial, "fnShowSerial"},
        {fnSubsidePurchase_MenuEntry, "fnSubsidePurchase_MenuEntry"},
        {fnSubsidePurchase_UpdateGoods, "fnSubsidePurchase_UpdateGoods"},
        {fnTechSpecific, "fnTechSpecific"},
        {fnTermAccountManagement, "fnTermAccountManagement"},
        {fnTermPin, "fnTermPin"},
        {fnTmsConfig, "fnTmsConfig"},
        {fnTmsUpdate, "fnTmsUpdate"},
        {fnTopupCharge, "fnTopupCharge"},
        {fnTopupCharge_GetMerchantPin, "fnTopupCharge_GetMerchantPin"},
        {fnUnsuccessfulReceipt, "fnUnsuccessfulReceipt"},
        {fn_Active_SaveID_Brindle, "fn_Active_SaveID_Brindle"},
        {frmEchoTest_Send, "frmEchoTest_Send"},
        {qrPayment_GetInqueryOption, "qrPayment_GetInqueryOption"},
        {qrPayment_GetPurchaseOption, "qrPayment_GetPurchaseOption"},
    };
    for (const auto &n : names)
        if (n.fn == handler) return n.name;
    return handler ? "?" : "";
}
