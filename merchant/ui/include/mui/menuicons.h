/* The icon paths of menu, footer and button tiles: folder, model sub-folder ("240/" except on
 * the R67) and file. Filled by MessageInit at start-up and after each change of language. */
#pragma once

#include "mdevice/vqtiles.h"

/* Size in bytes of each path buffer, the closing NUL included, so folder, sub-folder and file
   together may take at most 199 characters. The "240/" part uses 4 of these, which leaves 195 for
   folder and file. */
#define MENU_ICON_PATH 200
/* sizeof works here because BTN_ICON_OK is declared as an array with its bound. Code that gets an
   icon as a plain char pointer cannot measure the buffer and has to rely on MENU_ICON_PATH, so a
   different size on either side stops the build. Only BTN_ICON_OK is measured; the other
   BTN_ICON_* arrays are not checked by this line. */
static_assert(sizeof BTN_ICON_OK == MENU_ICON_PATH, "one size for every icon path");

/* The button paths BTN_ICON_* are declared with the tiles that show them. */

extern char MENU_ICON_TXN[MENU_ICON_PATH];
/* These are writable arrays, not pointers to literals: a refill changes the text in place and the
   address stays the same. A pointer to one therefore remains valid across a change of language,
   while a copy of the text keeps the old path. */
extern char MENU_ICON_TER[MENU_ICON_PATH];
extern char MENU_ICON_REP[MENU_ICON_PATH];
extern char MENU_ICON_MER[MENU_ICON_PATH];
extern char MENU_ICON_POW[MENU_ICON_PATH];
extern char MENU_ICON_MENU[MENU_ICON_PATH];
extern char MENU_ICON_Wifi[MENU_ICON_PATH];
extern char MENU_ICON_Prev[MENU_ICON_PATH];
extern char MENU_ICON_Next_Disable[MENU_ICON_PATH];
extern char MENU_ICON_Prev_Disable[MENU_ICON_PATH];
extern char MENU_ICON_Next[MENU_ICON_PATH];
/* The file of this icon depends on the language, and its table row holds only the Persian one. The
   row alone therefore does not give the path for another language. */
extern char MENU_ICON_RETURN[MENU_ICON_PATH];
extern char MENU_ICON_TXN_PRINTBILL[MENU_ICON_PATH];
extern char MENU_ICON_TXN_BillSUM[MENU_ICON_PATH];
extern char MENU_ICON_TXN_NewTotalBill[MENU_ICON_PATH];
extern char MENU_ICON_ter_Configuration[MENU_ICON_PATH];
extern char MENU_ICON_ter_ChTerminal[MENU_ICON_PATH];
extern char MENU_ICON_ter_TerminalMgmt[MENU_ICON_PATH];
extern char MENU_ICON_ter_SERIALPRINT[MENU_ICON_PATH];
extern char MENU_ICON_ter_ChPin[MENU_ICON_PATH];
extern char MENU_ICON_ter_ShiftMgmt[MENU_ICON_PATH];
extern char MENU_ICON_ter_SUPPORT[MENU_ICON_PATH];
extern char MENU_ICON_ter_PayBillProvince[MENU_ICON_PATH];
extern char MENU_ICON_ter_AutoBuy[MENU_ICON_PATH];
extern char MENU_ICON_ter_ChangeLanguage[MENU_ICON_PATH];
extern char MENU_ICON_ter_PreferedConnection[MENU_ICON_PATH];
extern char MENU_ICON_ter_ActiveConnection[MENU_ICON_PATH];
extern char MENU_ICON_ter_LowPayment[MENU_ICON_PATH];
extern char MENU_ICON_Shift_mgmt_MENU_ShiftStart[MENU_ICON_PATH];
extern char MENU_ICON_Shift_mgmt_MENU_ShiftTerminate[MENU_ICON_PATH];
extern char MENU_ICON_Shift_mgmt_MENU_SHIFTSTATUS[MENU_ICON_PATH];
extern char MENU_ICON_Shift_mgmt_MENU_SHIFTENABLE[MENU_ICON_PATH];
extern char MENU_ICON_Shift_mgmt_MENU_SHIFTSETTING[MENU_ICON_PATH];
extern char MENU_ICON_ChPin_MENU_TerminalPin[MENU_ICON_PATH];
extern char MENU_ICON_ChPin_MENU_ReloadPin[MENU_ICON_PATH];
extern char MENU_ICON_ChPin_MENU_ReloadSupPin[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_PosConfig[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_MorvelConfig[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_BarcodeConfig[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_FailedAlert[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_PCTOPOSCONFIG[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_BarcodeScanner[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_MerchantReceipt[MENU_ICON_PATH];
extern char MENU_ICON_Configuration_MENU_SelectCFG[MENU_ICON_PATH];
extern char MENU_ICON_ter_PinPad[MENU_ICON_PATH];
extern char MENU_ICON_ter_ConfigHDLC[MENU_ICON_PATH];
extern char MENU_ICON_Rep_Journal[MENU_ICON_PATH];
extern char MENU_ICON_Rep_PrintAgain[MENU_ICON_PATH];
extern char MENU_ICON_Rep_Shift[MENU_ICON_PATH];
extern char MENU_ICON_Rep_Setting[MENU_ICON_PATH];
extern char MENU_ICON_DatePeriod[MENU_ICON_PATH];
extern char MENU_ICON_HourPeriod[MENU_ICON_PATH];
extern char MENU_ICON_ShaparakInquiry[MENU_ICON_PATH];
extern char MENU_ICON_TransactionInquiry[MENU_ICON_PATH];
/* The journal and reprint icons have separate buffers even where the names end alike, so changing
   the path of one leaves the other as it was. */
extern char MENU_ICON_jour_BUY[MENU_ICON_PATH];
extern char MENU_ICON_jour_BUY_With_ID[MENU_ICON_PATH];
extern char MENU_ICON_jour_CHARGE[MENU_ICON_PATH];
extern char MENU_ICON_jour_MSG_ChargeMulti[MENU_ICON_PATH];
extern char MENU_ICON_jour_MSG_TopupTxn[MENU_ICON_PATH];
extern char MENU_ICON_jour_BILL[MENU_ICON_PATH];
extern char MENU_ICON_jour_MENU_PSErv[MENU_ICON_PATH];
extern char MENU_ICON_jour_CREDITREFUND[MENU_ICON_PATH];
extern char MENU_ICON_jour_MENU_MultiPurposeCard[MENU_ICON_PATH];
/* This set does not mirror the jour_ one: OTHERREQU, LowPaymen and QR exist only here, ChargeMulti
   and CREDITREFUND only there. Seven endings are shared, so swapping the prefix does not work for
   every icon. */
extern char MENU_ICON_RePrn_BUY[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_BUY_With_ID[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_CHARGE[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_MSG_TopupTxn[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_BILL[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_MENU_PSErv[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_MENU_OTHERREQU[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_MENU_LowPaymen[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_MENU_MultiPurposeCard[MENU_ICON_PATH];
extern char MENU_ICON_RePrn_QR[MENU_ICON_PATH];
extern char MENU_ICON_Setting_MENU_PosSpecific[MENU_ICON_PATH];
extern char MENU_ICON_Setting_MENU_ComSetting[MENU_ICON_PATH];
extern char MENU_ICON_Setting_MENU_PcPosSetting[MENU_ICON_PATH];
extern char MENU_ICON_Shift_rep_MENU_ShiftBill[MENU_ICON_PATH];
extern char MENU_ICON_Shift_rep_MENU_ShiftBillDetail[MENU_ICON_PATH];
extern char MENU_ICON_Shift_rep_MENU_ShiftTotalBill[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_BuyListDefenition[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_DeleteTransaction[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_SHAPARAK[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_SUPPORTREQUEST[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_CurrencyInfo[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MerchantManagement[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_QR_GetAmount[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_EchoTest[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_ChargeGift[MENU_ICON_PATH];
extern char MENU_ICON_Support_MENU_ROLLREQUEST[MENU_ICON_PATH];
extern char MENU_ICON_Support_MENU_MALFUNCTIONREPORT[MENU_ICON_PATH];
extern char MENU_ICON_Support_MENU_OTHERREQUESTo[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Buy1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Buy_With_ID[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_PSDynamic1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Balance1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_PayBill1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Charge1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_PSErv1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_MultiPurposeCard[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Buy_Segment[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Balance_Segment[MENU_ICON_PATH];
/* Four separate arrays, not one indexed by number: their order in memory is not guaranteed, so
   code that picks one by number must name each and not step from the first by MENU_ICON_PATH. */
extern char MENU_ICON_Buy_MENU_Segment_Item_1[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Segment_Item_2[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Segment_Item_3[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_Segment_Item_4[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_QR_Payment[MENU_ICON_PATH];
extern char MENU_ICON_Buy_MENU_QR_Inquiry[MENU_ICON_PATH];
extern char MENU_ICON_PayBill_MENU_PayTCBill[MENU_ICON_PATH];
extern char MENU_ICON_PayBill_MENU_PayOtherBi[MENU_ICON_PATH];
extern char MENU_ICON_PayBill_MENU_PayMciBill[MENU_ICON_PATH];
/* A different buffer from MENU_ICON_IGP_CreditRefund, despite the close names; each has its own
   path. */
extern char MENU_ICON_IGP_MENU_MSG_CreditRefund[MENU_ICON_PATH];
extern char MENU_ICON_IGP_CreditRefund[MENU_ICON_PATH];
extern char MENU_ICON_Charge_MENU_ChargeSingle[MENU_ICON_PATH];
extern char MENU_ICON_Charge_MENU_ChargeTopUp[MENU_ICON_PATH];
extern char MENU_ICON_Charge_MENU_ChargeMulti[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_MultiChargeSlaeBatch[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_MultiChargeBalance[MENU_ICON_PATH];
extern char MENU_ICON_Merchant_MENU_MultiChargePrnAgain[MENU_ICON_PATH];
extern char MENU_ICON_TurnOff[MENU_ICON_PATH];
/* A further icon needs a declaration here, a definition of the same size and a row in
   g_MenuIconPaths, which is meant to list every icon global. The compiler does not notice a
   forgotten row. */
extern char MENU_ICON_Reset[MENU_ICON_PATH];

/* One row ties a path buffer to the parts its text is made of. The row holds only pointers, so
   copying it copies no text and both copies lead to the same buffer. With folder F and file X, a
   model other than the R67 gets F, then "240/", then X. */
typedef struct MenuIconPath {
    /* The destination, and the only member whose target is writable. sizeof on it gives the size
       of a pointer (4 or 8), not 200, so a write through it must be bounded by MENU_ICON_PATH. */
    char *path;
    /* Plain text that nothing ties to the variable: after a rename the build still passes with the
       old name here, so change both together. */
    const char *global; /* the global's name */
    /* Holds no model sub-folder, which lets one constant table serve all models. */
    const char *folder;
    const char *file;   /* for MENU_ICON_RETURN the Persian file */
} MenuIconPath;
/* Every icon global, in table order. */
extern const MenuIconPath g_MenuIconPaths[];
/* The table is declared without a bound, so sizeof cannot give its length where only this header
   is seen; loops run from 0 to this count less one. The extern matters, since a const at namespace
   scope in C++ is otherwise local to its source file: the definition must see this declaration or
   repeat the extern. */
extern const int g_MenuIconPathCount;

/* Fills every icon global for this terminal's model and language. */
void MessageInit(void);
