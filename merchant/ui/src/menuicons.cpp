// The icon paths of the touch tiles.
#include "mui/menuicons.h"
#include "mui/uitrace.h"

#include <stdio.h>

#include "mcore/language.h"
#include "mdevice/vqsys.h"

// These buffers have static storage, so each holds an empty string until MessageInit has run. They
// are writable because the full path depends on the terminal model and, for one icon, on the
// language, which are known only at run time.
char MENU_ICON_TXN[MENU_ICON_PATH];
// The four main tiles TXN, TER, REP and MER share the folder Services/ and use short file names.
// With the 240 pictures this one becomes
// ./res/MenuIcons/MainMenu/ServicesAndBuy/Services/240/icon_term.png.
char MENU_ICON_TER[MENU_ICON_PATH];
char MENU_ICON_REP[MENU_ICON_PATH];
char MENU_ICON_MER[MENU_ICON_PATH];
// From here to MENU_ICON_RETURN the pictures come from FooterMenu/, directly under MenuIcons/ and
// not below MainMenu/. This one becomes ./res/MenuIcons/FooterMenu/240/icon_pow.png with the 240
// pictures.
char MENU_ICON_POW[MENU_ICON_PATH];
char MENU_ICON_MENU[MENU_ICON_PATH];
char MENU_ICON_Wifi[MENU_ICON_PATH];
char MENU_ICON_Prev[MENU_ICON_PATH];
// The disabled arrows have pictures of their own, icon_next_dis.png and icon_prev_dis.png.
// MessageInit fills both looks at once, so changing an arrow's state takes only the other buffer
// and no new path.
char MENU_ICON_Next_Disable[MENU_ICON_PATH];
char MENU_ICON_Prev_Disable[MENU_ICON_PATH];
char MENU_ICON_Next[MENU_ICON_PATH];
// The one path that depends on the language. MessageInit recognises it by the address of this
// buffer, so the buffer must stay the one named in the table row, or the English picture is no
// longer chosen.
char MENU_ICON_RETURN[MENU_ICON_PATH];
// The button pictures live in Icons/Buttons/ and their names mix upper and lower case: OK is
// stored as icon_btn_Ok.png. On a case-sensitive file system the table must match the spelling on
// disk exactly.
char BTN_ICON_OK[200];
char BTN_ICON_Cancel[200];
char BTN_ICON_Up[200];
char BTN_ICON_Down[200];
// Not the same picture as MENU_ICON_Prev: this one is icon_btn_Prev.png from the button folder,
// the other is icon_prev.png from the footer folder. The same holds for the two Next buffers.
char BTN_ICON_Prev[200];
char BTN_ICON_Next[200];
// The three TXN_ tiles sit one level below the main tiles, in Services/Transaction/. The model
// part comes after that subfolder, as in Services/Transaction/240/icon_txn_PRINTBILL.png.
char MENU_ICON_TXN_PRINTBILL[MENU_ICON_PATH];
char MENU_ICON_TXN_BillSUM[MENU_ICON_PATH];
char MENU_ICON_TXN_NewTotalBill[MENU_ICON_PATH];
// The tiles from here to MENU_ICON_ter_LowPayment use Services/Terminal/, and their file names
// repeat the end of the buffer name, as in icon_ter_Configuration.png. The exception is the active
// connection tile.
char MENU_ICON_ter_Configuration[MENU_ICON_PATH];
char MENU_ICON_ter_ChTerminal[MENU_ICON_PATH];
char MENU_ICON_ter_TerminalMgmt[MENU_ICON_PATH];
char MENU_ICON_ter_SERIALPRINT[MENU_ICON_PATH];
char MENU_ICON_ter_ChPin[MENU_ICON_PATH];
char MENU_ICON_ter_ShiftMgmt[MENU_ICON_PATH];
char MENU_ICON_ter_SUPPORT[MENU_ICON_PATH];
char MENU_ICON_ter_PayBillProvince[MENU_ICON_PATH];
char MENU_ICON_ter_AutoBuy[MENU_ICON_PATH];
char MENU_ICON_ter_ChangeLanguage[MENU_ICON_PATH];
char MENU_ICON_ter_PreferedConnection[MENU_ICON_PATH];
// Shares its picture with MENU_ICON_ter_PreferedConnection: both rows name
// icon_ter_PreferedConnection.png. Replacing that file changes both tiles; giving this one its own
// look takes a new file name in its row.
char MENU_ICON_ter_ActiveConnection[MENU_ICON_PATH];
char MENU_ICON_ter_LowPayment[MENU_ICON_PATH];
// The shift management tiles have their own folder, Terminal/ShiftMgmt/. They are separate from
// the shift report tiles further down, whose pictures are kept under Reports/Shift/.
char MENU_ICON_Shift_mgmt_MENU_ShiftStart[MENU_ICON_PATH];
char MENU_ICON_Shift_mgmt_MENU_ShiftTerminate[MENU_ICON_PATH];
char MENU_ICON_Shift_mgmt_MENU_SHIFTSTATUS[MENU_ICON_PATH];
char MENU_ICON_Shift_mgmt_MENU_SHIFTENABLE[MENU_ICON_PATH];
char MENU_ICON_Shift_mgmt_MENU_SHIFTSETTING[MENU_ICON_PATH];
// The three ChPin tiles use Terminal/ChPin/. The tile that bears the same name one level up,
// MENU_ICON_ter_ChPin, takes its picture from Terminal/ itself.
char MENU_ICON_ChPin_MENU_TerminalPin[MENU_ICON_PATH];
char MENU_ICON_ChPin_MENU_ReloadPin[MENU_ICON_PATH];
char MENU_ICON_ChPin_MENU_ReloadSupPin[MENU_ICON_PATH];
// The configuration tiles use Terminal/Configuration/, and their files keep the buffer's ending,
// so this one reads icon_Configuration_MENU_PosConfig.png.
char MENU_ICON_Configuration_MENU_PosConfig[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_MorvelConfig[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_BarcodeConfig[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_FailedAlert[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_PCTOPOSCONFIG[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_BarcodeScanner[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_MerchantReceipt[MENU_ICON_PATH];
char MENU_ICON_Configuration_MENU_SelectCFG[MENU_ICON_PATH];
// Named like the Terminal/ tiles, but its picture is in Terminal/Configuration/ under the name
// icon_Configuration_MENU_PinPad.png. Go by the table row, not by the buffer's prefix, when
// looking for the file.
char MENU_ICON_ter_PinPad[MENU_ICON_PATH];
// Also kept in Terminal/Configuration/, and the file name shares nothing with the buffer's ending:
// it is icon_Configuration_phoneSetting.png.
char MENU_ICON_ter_ConfigHDLC[MENU_ICON_PATH];
// The report tiles use Services/Reports/. Their subfolders Journal/, PrintAgin/, Setting/ and
// Shift/ hold the pictures of the groups that follow.
char MENU_ICON_Rep_Journal[MENU_ICON_PATH];
char MENU_ICON_Rep_PrintAgain[MENU_ICON_PATH];
char MENU_ICON_Rep_Shift[MENU_ICON_PATH];
char MENU_ICON_Rep_Setting[MENU_ICON_PATH];
// The two period buffers lack the Rep part in their names, but their files have it:
// icon_Rep_DatePeriod.png and icon_Rep_HourPeriod.png, next to the other report pictures.
char MENU_ICON_DatePeriod[MENU_ICON_PATH];
char MENU_ICON_HourPeriod[MENU_ICON_PATH];
char MENU_ICON_ShaparakInquiry[MENU_ICON_PATH];
char MENU_ICON_TransactionInquiry[MENU_ICON_PATH];
// The journal tiles use Reports/Journal/. The reprint group below has similar endings but separate
// files, so the two BUY tiles, for example, can look different: icon_jour_BUY.png here and
// icon_RePrn_BUY.png there.
char MENU_ICON_jour_BUY[MENU_ICON_PATH];
char MENU_ICON_jour_BUY_With_ID[MENU_ICON_PATH];
char MENU_ICON_jour_CHARGE[MENU_ICON_PATH];
// The file is icon_jour_CHARGEMulti.png, with CHARGE in capitals and without the MSG part of the
// buffer name, so the path cannot be derived from the name alone.
char MENU_ICON_jour_MSG_ChargeMulti[MENU_ICON_PATH];
// Its file is jour_MSG_TopupTxn.png, the one name in the table without the icon_ prefix. A tool
// that looks for icon_*.png would miss it.
char MENU_ICON_jour_MSG_TopupTxn[MENU_ICON_PATH];
char MENU_ICON_jour_BILL[MENU_ICON_PATH];
char MENU_ICON_jour_MENU_PSErv[MENU_ICON_PATH];
char MENU_ICON_jour_CREDITREFUND[MENU_ICON_PATH];
// The picture is named after another term, icon_jour_SegmentCard.png. The reprint tile of the same
// ending follows suit with icon_RePrn_SegmentCard.png.
char MENU_ICON_jour_MENU_MultiPurposeCard[MENU_ICON_PATH];
// The folder of the reprint tiles is spelled PrintAgin/ in the table. The spelling is part of the
// path, so it can be changed only together with the folder on disk.
char MENU_ICON_RePrn_BUY[MENU_ICON_PATH];
char MENU_ICON_RePrn_BUY_With_ID[MENU_ICON_PATH];
char MENU_ICON_RePrn_CHARGE[MENU_ICON_PATH];
char MENU_ICON_RePrn_MSG_TopupTxn[MENU_ICON_PATH];
char MENU_ICON_RePrn_BILL[MENU_ICON_PATH];
char MENU_ICON_RePrn_MENU_PSErv[MENU_ICON_PATH];
char MENU_ICON_RePrn_MENU_OTHERREQU[MENU_ICON_PATH];
// The shortened ending is also in the file name, icon_RePrn_MENU_LowPaymen.png. Renaming the
// buffer is harmless to the path, but changing the name in the table needs the file renamed as
// well.
char MENU_ICON_RePrn_MENU_LowPaymen[MENU_ICON_PATH];
char MENU_ICON_RePrn_MENU_MultiPurposeCard[MENU_ICON_PATH];
char MENU_ICON_RePrn_QR[MENU_ICON_PATH];
// These three tiles are in Reports/Setting/, below the reports, although they belong to settings
// by name. The configuration tiles under Terminal/Configuration/ are a different set.
char MENU_ICON_Setting_MENU_PosSpecific[MENU_ICON_PATH];
char MENU_ICON_Setting_MENU_ComSetting[MENU_ICON_PATH];
char MENU_ICON_Setting_MENU_PcPosSetting[MENU_ICON_PATH];
// The shift report pictures come from Reports/Shift/. The tile that stands for the group,
// MENU_ICON_Rep_Shift, has its picture one level higher in Reports/.
char MENU_ICON_Shift_rep_MENU_ShiftBill[MENU_ICON_PATH];
char MENU_ICON_Shift_rep_MENU_ShiftBillDetail[MENU_ICON_PATH];
char MENU_ICON_Shift_rep_MENU_ShiftTotalBill[MENU_ICON_PATH];
// In the merchant group the files shorten the prefix to icon_Merch_MENU_, so this one is
// icon_Merch_MENU_BuyListDefenition.png in Services/Merchant/.
char MENU_ICON_Merchant_MENU_BuyListDefenition[MENU_ICON_PATH];
// The file name is in the plural, icon_Merch_MENU_DeleteTransactions.png, while the buffer is in
// the singular.
char MENU_ICON_Merchant_MENU_DeleteTransaction[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_SHAPARAK[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_SUPPORTREQUEST[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_CurrencyInfo[MENU_ICON_PATH];
// This buffer and the three after it have no MENU in their names, but their files do, as in
// icon_Merch_MENU_MerchantManagement.png. They share the folder of the merchant tiles above.
char MENU_ICON_Merchant_MerchantManagement[MENU_ICON_PATH];
char MENU_ICON_Merchant_QR_GetAmount[MENU_ICON_PATH];
char MENU_ICON_Merchant_EchoTest[MENU_ICON_PATH];
char MENU_ICON_Merchant_ChargeGift[MENU_ICON_PATH];
// The support request tiles sit in Merchant/SUPPORTREQUEST/, below the merchant pictures. The tile
// that bears the name of the group, MENU_ICON_Merchant_MENU_SUPPORTREQUEST, stays in Merchant/.
char MENU_ICON_Support_MENU_ROLLREQUEST[MENU_ICON_PATH];
char MENU_ICON_Support_MENU_MALFUNCTIONREPORT[MENU_ICON_PATH];
char MENU_ICON_Support_MENU_OTHERREQUESTo[MENU_ICON_PATH];
// From here to the QR inquiry tile the pictures come from ServicesAndBuy/Buy/, beside Services/
// rather than below it. The 1 that ends several of these names is not in the file names: Buy1 is
// icon_Buy_MENU_Buy.png.
char MENU_ICON_Buy_MENU_Buy1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Buy_With_ID[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_PSDynamic1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Balance1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_PayBill1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Charge1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_PSErv1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_MultiPurposeCard[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Buy_Segment[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Balance_Segment[MENU_ICON_PATH];
// The four segment items use numbered variants of the PSDynamic picture,
// icon_Buy_MENU_PSDynamic_1.png to icon_Buy_MENU_PSDynamic_4.png. The unnumbered
// icon_Buy_MENU_PSDynamic.png belongs to MENU_ICON_Buy_MENU_PSDynamic1.
char MENU_ICON_Buy_MENU_Segment_Item_1[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Segment_Item_2[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Segment_Item_3[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_Segment_Item_4[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_QR_Payment[MENU_ICON_PATH];
char MENU_ICON_Buy_MENU_QR_Inquiry[MENU_ICON_PATH];
// The bill tiles go one level down to Buy/PayBill/ and their files start with icon_Buy_PayBill_,
// without the MENU part of the buffer names.
char MENU_ICON_PayBill_MENU_PayTCBill[MENU_ICON_PATH];
char MENU_ICON_PayBill_MENU_PayOtherBi[MENU_ICON_PATH];
char MENU_ICON_PayBill_MENU_PayMciBill[MENU_ICON_PATH];
// Both IGP buffers get the same path, icon_Buy_IGP_CreditRefund.png in Buy/IGPCCMI/. They remain
// two rows, so each can be given its own picture without touching the code that draws it.
char MENU_ICON_IGP_MENU_MSG_CreditRefund[MENU_ICON_PATH];
char MENU_ICON_IGP_CreditRefund[MENU_ICON_PATH];
// The charge tiles use Buy/Charge/ with files such as icon_Buy_Charge_ChargeSingle.png. The
// MultiCharge tiles below are a separate set kept under Services/Merchant/MultiCharge/.
char MENU_ICON_Charge_MENU_ChargeSingle[MENU_ICON_PATH];
char MENU_ICON_Charge_MENU_ChargeTopUp[MENU_ICON_PATH];
char MENU_ICON_Charge_MENU_ChargeMulti[MENU_ICON_PATH];
// The spelling Slae is in the buffer names and in the file names,
// icon_Merch_MENU_MultiChargeSlaeSingle.png and its Batch twin. Correcting it in the table alone
// would point the path at a file of another name.
char MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_MultiChargeSlaeBatch[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_MultiChargeBalance[MENU_ICON_PATH];
char MENU_ICON_Merchant_MENU_MultiChargePrnAgain[MENU_ICON_PATH];
// The last two pictures have their own folder, MainMenu/Power/, outside ServicesAndBuy/.
char MENU_ICON_TurnOff[MENU_ICON_PATH];
char MENU_ICON_Reset[MENU_ICON_PATH];

// One row per buffer: the buffer to fill, its name as text, the folder and the file name.
// MessageInit joins folder and file with the model part between them, so each folder must end with
// a slash. Rows are reached in a loop and not by position, so their order is free; a buffer
// without a row would stay an empty string.
const MenuIconPath g_MenuIconPaths[] = {
    {MENU_ICON_TXN, "MENU_ICON_TXN", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_txn.png"},
    {MENU_ICON_TER, "MENU_ICON_TER", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_term.png"},
    {MENU_ICON_REP, "MENU_ICON_REP", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_rep.png"},
    {MENU_ICON_MER, "MENU_ICON_MER", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_merch.png"},
    {MENU_ICON_POW, "MENU_ICON_POW", "./res/MenuIcons/FooterMenu/", "icon_pow.png"},
    {MENU_ICON_MENU, "MENU_ICON_MENU", "./res/MenuIcons/FooterMenu/", "icon_menu.png"},
    {MENU_ICON_Wifi, "MENU_ICON_Wifi", "./res/MenuIcons/FooterMenu/", "icon_wifi.png"},
    {MENU_ICON_Prev, "MENU_ICON_Prev", "./res/MenuIcons/FooterMenu/", "icon_prev.png"},
    {MENU_ICON_Next_Disable, "MENU_ICON_Next_Disable", "./res/MenuIcons/FooterMenu/", "icon_next_dis.png"},
    {MENU_ICON_Prev_Disable, "MENU_ICON_Prev_Disable", "./res/MenuIcons/FooterMenu/", "icon_prev_dis.png"},
    {MENU_ICON_Next, "MENU_ICON_Next", "./res/MenuIcons/FooterMenu/", "icon_next.png"},
    {MENU_ICON_RETURN, "MENU_ICON_RETURN", "./res/MenuIcons/FooterMenu/", "icon_ret.png"},
    {BTN_ICON_OK, "BTN_ICON_OK", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Ok.png"},
    {BTN_ICON_Cancel, "BTN_ICON_Cancel", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Cancel.png"},
    {BTN_ICON_Up, "BTN_ICON_Up", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Up.png"},
    {BTN_ICON_Down, "BTN_ICON_Down", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Down.png"},
    {BTN_ICON_Prev, "BTN_ICON_Prev", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Prev.png"},
    {BTN_ICON_Next, "BTN_ICON_Next", "./res/MenuIcons/Icons/Buttons/", "icon_btn_Next.png"},
    {MENU_ICON_TXN_PRINTBILL, "MENU_ICON_TXN_PRINTBILL", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_PRINTBILL.png"},
    {MENU_ICON_TXN_BillSUM, "MENU_ICON_TXN_BillSUM", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_BillSUM.png"},
    {MENU_ICON_TXN_NewTotalBill, "MENU_ICON_TXN_NewTotalBill", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_NewTotalBill.png"},
    {MENU_ICON_ter_Configuration, "MENU_ICON_ter_Configuration", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_Configuration.png"},
    {MENU_ICON_ter_ChTerminal, "MENU_ICON_ter_ChTerminal", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChTerminal.png"},
    {MENU_ICON_ter_TerminalMgmt, "MENU_ICON_ter_TerminalMgmt", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_TerminalMgmt.png"},
    {MENU_ICON_ter_SERIALPRINT, "MENU_ICON_ter_SERIALPRINT", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_SERIALPRINT.png"},
    {MENU_ICON_ter_ChPin, "MENU_ICON_ter_ChPin", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChPin.png"},
    {MENU_ICON_ter_ShiftMgmt, "MENU_ICON_ter_ShiftMgmt", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ShiftMgmt.png"},
    {MENU_ICON_ter_SUPPORT, "MENU_ICON_ter_SUPPORT", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_SUPPORT.png"},
    {MENU_ICON_ter_PayBillProvince, "MENU_ICON_ter_PayBillProvince", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_PayBillProvince.png"},
    {MENU_ICON_ter_AutoBuy, "MENU_ICON_ter_AutoBuy", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_AutoBuy.png"},
    {MENU_ICON_ter_ChangeLanguage, "MENU_ICON_ter_ChangeLanguage", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChangeLanguage.png"},
    {MENU_ICON_ter_PreferedConnection, "MENU_ICON_ter_PreferedConnection", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_PreferedConnection.png"},
    {MENU_ICON_ter_ActiveConnection, "MENU_ICON_ter_ActiveConnection", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_PreferedConnection.png"},
    {MENU_ICON_ter_LowPayment, "MENU_ICON_ter_LowPayment", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_LowPayment.png"},
    {MENU_ICON_Shift_mgmt_MENU_ShiftStart, "MENU_ICON_Shift_mgmt_MENU_ShiftStart", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_ShiftStart.png"},
    {MENU_ICON_Shift_mgmt_MENU_ShiftTerminate, "MENU_ICON_Shift_mgmt_MENU_ShiftTerminate", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_ShiftTerminate.png"},
    {MENU_ICON_Shift_mgmt_MENU_SHIFTSTATUS, "MENU_ICON_Shift_mgmt_MENU_SHIFTSTATUS", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTSTATUS.png"},
    {MENU_ICON_Shift_mgmt_MENU_SHIFTENABLE, "MENU_ICON_Shift_mgmt_MENU_SHIFTENABLE", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTENABLE.png"},
    {MENU_ICON_Shift_mgmt_MENU_SHIFTSETTING, "MENU_ICON_Shift_mgmt_MENU_SHIFTSETTING", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTSETTING.png"},
    {MENU_ICON_ChPin_MENU_TerminalPin, "MENU_ICON_ChPin_MENU_TerminalPin", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_TerminalPin.png"},
    {MENU_ICON_ChPin_MENU_ReloadPin, "MENU_ICON_ChPin_MENU_ReloadPin", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_ReloadPin.png"},
    {MENU_ICON_ChPin_MENU_ReloadSupPin, "MENU_ICON_ChPin_MENU_ReloadSupPin", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_ReloadSupPin.png"},
    {MENU_ICON_Configuration_MENU_PosConfig, "MENU_ICON_Configuration_MENU_PosConfig", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PosConfig.png"},
    {MENU_ICON_Configuration_MENU_MorvelConfig, "MENU_ICON_Configuration_MENU_MorvelConfig", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_MorvelConfig.png"},
    {MENU_ICON_Configuration_MENU_BarcodeConfig, "MENU_ICON_Configuration_MENU_BarcodeConfig", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_BarcodeConfig.png"},
    {MENU_ICON_Configuration_MENU_FailedAlert, "MENU_ICON_Configuration_MENU_FailedAlert", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_FailedAlert.png"},
    {MENU_ICON_Configuration_MENU_PCTOPOSCONFIG, "MENU_ICON_Configuration_MENU_PCTOPOSCONFIG", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PCTOPOSCONFIG.png"},
    {MENU_ICON_Configuration_MENU_BarcodeScanner, "MENU_ICON_Configuration_MENU_BarcodeScanner", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_BarcodeScanner.png"},
    {MENU_ICON_Configuration_MENU_MerchantReceipt, "MENU_ICON_Configuration_MENU_MerchantReceipt", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_MerchantReceipt.png"},
    {MENU_ICON_Configuration_MENU_SelectCFG, "MENU_ICON_Configuration_MENU_SelectCFG", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_SelectCFG.png"},
    {MENU_ICON_ter_PinPad, "MENU_ICON_ter_PinPad", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PinPad.png"},
    {MENU_ICON_ter_ConfigHDLC, "MENU_ICON_ter_ConfigHDLC", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_phoneSetting.png"},
    {MENU_ICON_Rep_Journal, "MENU_ICON_Rep_Journal", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Journal.png"},
    {MENU_ICON_Rep_PrintAgain, "MENU_ICON_Rep_PrintAgain", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_PrintAgain.png"},
    {MENU_ICON_Rep_Shift, "MENU_ICON_Rep_Shift", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Shift.png"},
    {MENU_ICON_Rep_Setting, "MENU_ICON_Rep_Setting", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Setting.png"},
    {MENU_ICON_DatePeriod, "MENU_ICON_DatePeriod", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_DatePeriod.png"},
    {MENU_ICON_HourPeriod, "MENU_ICON_HourPeriod", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_HourPeriod.png"},
    {MENU_ICON_ShaparakInquiry, "MENU_ICON_ShaparakInquiry", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Transaction_inquiry.png"},
    {MENU_ICON_TransactionInquiry, "MENU_ICON_TransactionInquiry", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Shaparak_Inquiry.png"},
    {MENU_ICON_jour_BUY, "MENU_ICON_jour_BUY", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BUY.png"},
    {MENU_ICON_jour_BUY_With_ID, "MENU_ICON_jour_BUY_With_ID", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BUY_With_ID.png"},
    {MENU_ICON_jour_CHARGE, "MENU_ICON_jour_CHARGE", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CHARGE.png"},
    {MENU_ICON_jour_MSG_ChargeMulti, "MENU_ICON_jour_MSG_ChargeMulti", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CHARGEMulti.png"},
    {MENU_ICON_jour_MSG_TopupTxn, "MENU_ICON_jour_MSG_TopupTxn", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "jour_MSG_TopupTxn.png"},
    {MENU_ICON_jour_BILL, "MENU_ICON_jour_BILL", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BILL.png"},
    {MENU_ICON_jour_MENU_PSErv, "MENU_ICON_jour_MENU_PSErv", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_MENU_PSErv.png"},
    {MENU_ICON_jour_CREDITREFUND, "MENU_ICON_jour_CREDITREFUND", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CREDITREFUND.png"},
    {MENU_ICON_jour_MENU_MultiPurposeCard, "MENU_ICON_jour_MENU_MultiPurposeCard", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_SegmentCard.png"},
    {MENU_ICON_RePrn_BUY, "MENU_ICON_RePrn_BUY", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BUY.png"},
    {MENU_ICON_RePrn_BUY_With_ID, "MENU_ICON_RePrn_BUY_With_ID", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BUY_With_ID.png"},
    {MENU_ICON_RePrn_CHARGE, "MENU_ICON_RePrn_CHARGE", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_CHARGE.png"},
    {MENU_ICON_RePrn_MSG_TopupTxn, "MENU_ICON_RePrn_MSG_TopupTxn", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MSG_TopupTxn.png"},
    {MENU_ICON_RePrn_BILL, "MENU_ICON_RePrn_BILL", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BILL.png"},
    {MENU_ICON_RePrn_MENU_PSErv, "MENU_ICON_RePrn_MENU_PSErv", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_PSErv.png"},
    {MENU_ICON_RePrn_MENU_OTHERREQU, "MENU_ICON_RePrn_MENU_OTHERREQU", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_OTHERREQU.png"},
    {MENU_ICON_RePrn_MENU_LowPaymen, "MENU_ICON_RePrn_MENU_LowPaymen", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_LowPaymen.png"},
    {MENU_ICON_RePrn_MENU_MultiPurposeCard, "MENU_ICON_RePrn_MENU_MultiPurposeCard", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_SegmentCard.png"},
    {MENU_ICON_RePrn_QR, "MENU_ICON_RePrn_QR", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_QR.png"},
    {MENU_ICON_Setting_MENU_PosSpecific, "MENU_ICON_Setting_MENU_PosSpecific", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_PosSpecific.png"},
    {MENU_ICON_Setting_MENU_ComSetting, "MENU_ICON_Setting_MENU_ComSetting", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_ComSetting.png"},
    {MENU_ICON_Setting_MENU_PcPosSetting, "MENU_ICON_Setting_MENU_PcPosSetting", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_PcPosSetting.png"},
    {MENU_ICON_Shift_rep_MENU_ShiftBill, "MENU_ICON_Shift_rep_MENU_ShiftBill", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftBill.png"},
    {MENU_ICON_Shift_rep_MENU_ShiftBillDetail, "MENU_ICON_Shift_rep_MENU_ShiftBillDetail", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftBillDetail.png"},
    {MENU_ICON_Shift_rep_MENU_ShiftTotalBill, "MENU_ICON_Shift_rep_MENU_ShiftTotalBill", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftTotalBill.png"},
    {MENU_ICON_Merchant_MENU_BuyListDefenition, "MENU_ICON_Merchant_MENU_BuyListDefenition", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_BuyListDefenition.png"},
    {MENU_ICON_Merchant_MENU_DeleteTransaction, "MENU_ICON_Merchant_MENU_DeleteTransaction", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_DeleteTransactions.png"},
    {MENU_ICON_Merchant_MENU_SHAPARAK, "MENU_ICON_Merchant_MENU_SHAPARAK", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_SHAPARAK.png"},
    {MENU_ICON_Merchant_MENU_SUPPORTREQUEST, "MENU_ICON_Merchant_MENU_SUPPORTREQUEST", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_SUPPORTREQUEST.png"},
    {MENU_ICON_Merchant_MENU_CurrencyInfo, "MENU_ICON_Merchant_MENU_CurrencyInfo", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_CurrencyInfo.png"},
    {MENU_ICON_Merchant_MerchantManagement, "MENU_ICON_Merchant_MerchantManagement", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_MerchantManagement.png"},
    {MENU_ICON_Merchant_QR_GetAmount, "MENU_ICON_Merchant_QR_GetAmount", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_QR_GetAmount.png"},
    {MENU_ICON_Merchant_EchoTest, "MENU_ICON_Merchant_EchoTest", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_EchoTest.png"},
    {MENU_ICON_Merchant_ChargeGift, "MENU_ICON_Merchant_ChargeGift", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_ChargeGift.png"},
    {MENU_ICON_Support_MENU_ROLLREQUEST, "MENU_ICON_Support_MENU_ROLLREQUEST", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_ROLLREQUEST.png"},
    {MENU_ICON_Support_MENU_MALFUNCTIONREPORT, "MENU_ICON_Support_MENU_MALFUNCTIONREPORT", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_MALFUNCTIONREPORT.png"},
    {MENU_ICON_Support_MENU_OTHERREQUESTo, "MENU_ICON_Support_MENU_OTHERREQUESTo", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_OTHERREQUESTo.png"},
    {MENU_ICON_Buy_MENU_Buy1, "MENU_ICON_Buy_MENU_Buy1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy.png"},
    {MENU_ICON_Buy_MENU_Buy_With_ID, "MENU_ICON_Buy_MENU_Buy_With_ID", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy_With_ID.png"},
    {MENU_ICON_Buy_MENU_PSDynamic1, "MENU_ICON_Buy_MENU_PSDynamic1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic.png"},
    {MENU_ICON_Buy_MENU_Balance1, "MENU_ICON_Buy_MENU_Balance1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Balance.png"},
    {MENU_ICON_Buy_MENU_PayBill1, "MENU_ICON_Buy_MENU_PayBill1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PayBill.png"},
    {MENU_ICON_Buy_MENU_Charge1, "MENU_ICON_Buy_MENU_Charge1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Charge.png"},
    {MENU_ICON_Buy_MENU_PSErv1, "MENU_ICON_Buy_MENU_PSErv1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSErv.png"},
    {MENU_ICON_Buy_MENU_MultiPurposeCard, "MENU_ICON_Buy_MENU_MultiPurposeCard", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_MultiPurposeCard.png"},
    {MENU_ICON_Buy_MENU_Buy_Segment, "MENU_ICON_Buy_MENU_Buy_Segment", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy_Segment.png"},
    {MENU_ICON_Buy_MENU_Balance_Segment, "MENU_ICON_Buy_MENU_Balance_Segment", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Balance_Segment.png"},
    {MENU_ICON_Buy_MENU_Segment_Item_1, "MENU_ICON_Buy_MENU_Segment_Item_1", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_1.png"},
    {MENU_ICON_Buy_MENU_Segment_Item_2, "MENU_ICON_Buy_MENU_Segment_Item_2", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_2.png"},
    {MENU_ICON_Buy_MENU_Segment_Item_3, "MENU_ICON_Buy_MENU_Segment_Item_3", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_3.png"},
    {MENU_ICON_Buy_MENU_Segment_Item_4, "MENU_ICON_Buy_MENU_Segment_Item_4", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_4.png"},
    {MENU_ICON_Buy_MENU_QR_Payment, "MENU_ICON_Buy_MENU_QR_Payment", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_QR_Payment.png"},
    {MENU_ICON_Buy_MENU_QR_Inquiry, "MENU_ICON_Buy_MENU_QR_Inquiry", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_QR_Inquiry.png"},
    {MENU_ICON_PayBill_MENU_PayTCBill, "MENU_ICON_PayBill_MENU_PayTCBill", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayTCBill.png"},
    {MENU_ICON_PayBill_MENU_PayOtherBi, "MENU_ICON_PayBill_MENU_PayOtherBi", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayOtherBi.png"},
    {MENU_ICON_PayBill_MENU_PayMciBill, "MENU_ICON_PayBill_MENU_PayMciBill", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayMciBill.png"},
    {MENU_ICON_IGP_MENU_MSG_CreditRefund, "MENU_ICON_IGP_MENU_MSG_CreditRefund", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/IGPCCMI/", "icon_Buy_IGP_CreditRefund.png"},
    {MENU_ICON_IGP_CreditRefund, "MENU_ICON_IGP_CreditRefund", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/IGPCCMI/", "icon_Buy_IGP_CreditRefund.png"},
    {MENU_ICON_Charge_MENU_ChargeSingle, "MENU_ICON_Charge_MENU_ChargeSingle", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeSingle.png"},
    {MENU_ICON_Charge_MENU_ChargeTopUp, "MENU_ICON_Charge_MENU_ChargeTopUp", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeTopUp.png"},
    {MENU_ICON_Charge_MENU_ChargeMulti, "MENU_ICON_Charge_MENU_ChargeMulti", "./res/MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeMulti.png"},
    {MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle, "MENU_ICON_Merchant_MENU_MultiChargeSlaeSingle", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeSlaeSingle.png"},
    {MENU_ICON_Merchant_MENU_MultiChargeSlaeBatch, "MENU_ICON_Merchant_MENU_MultiChargeSlaeBatch", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeSlaeBatch.png"},
    {MENU_ICON_Merchant_MENU_MultiChargeBalance, "MENU_ICON_Merchant_MENU_MultiChargeBalance", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeBalance.png"},
    {MENU_ICON_Merchant_MENU_MultiChargePrnAgain, "MENU_ICON_Merchant_MENU_MultiChargePrnAgain", "./res/MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargePrnAgain.png"},
    {MENU_ICON_TurnOff, "MENU_ICON_TurnOff", "./res/MenuIcons/MainMenu/Power/", "icon_TurnOff.png"},
    {MENU_ICON_Reset, "MENU_ICON_Reset", "./res/MenuIcons/MainMenu/Power/", "icon_Reset.png"},
};
// Derived from the array, so adding or removing a row needs no second edit. It has to stay in this
// file after the table, where the array's full size is known to sizeof.
const int g_MenuIconPathCount = static_cast<int>(sizeof g_MenuIconPaths / sizeof g_MenuIconPaths[0]);

// Builds the icon paths from the table. The result reflects the model and language at the time of
// the call, so after a change of language it must run again before the return icon follows.
// Running it twice does no harm, since each path is written anew from the constant table.
void MessageInit(void) {
    UiTrace("MessageInit", 0, 0, "");
    // The null test comes first, so terminal data that is not set counts as any other model and
    // gets the 240 pictures instead of a null access.
    const bool r67 = _terminal_Facility && _terminal_Facility->modelCode == 4;
    // Model code 4 uses the files directly in each folder; the others use the 240/ subfolder. The
    // menu icon is ./res/MenuIcons/FooterMenu/icon_menu.png in the first case and
    // ./res/MenuIcons/FooterMenu/240/icon_menu.png in the second.
    const char *model = r67 ? "" : "240/";
    for (int i = 0; i < g_MenuIconPathCount; ++i) {
        const MenuIconPath &p = g_MenuIconPaths[i];
        // A local pointer, so that the language swap below leaves the constant table as it is and
        // a later run with language 0 finds icon_ret.png again.
        const char *file = p.file;
        // Compares addresses, not text: the row is the one whose target is the MENU_ICON_RETURN
        // buffer. For language 0 the name from the table stands; any other value takes
        // icon_ret_en.png from the same folder.
        if (p.path == MENU_ICON_RETURN && _TerminalLanguage != 0) file = "icon_ret_en.png";
        // The format adds no separators: the slashes come from the folder and from 240/ itself.
        // snprintf ends the text with a NUL and cuts a path longer than its limit, so a new,
        // deeper folder has to leave room for the model part and the file name.
        snprintf(p.path, MENU_ICON_PATH, "%s%s%s", p.folder, model, file);
    }
}
