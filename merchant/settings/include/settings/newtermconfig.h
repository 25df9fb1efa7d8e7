/* The first-configuration wizard: one fixed sequence of pages (language, switch profile,
 * terminal id, communication, beep, shift management, cash-register link, scanner, receipt and
 * top-up options, power key, support telephone) on private copies of TerminalConfig and
 * TmsLinkSettings, written only when the operator confirms at the end.
 *
 * A first run (flag 1) starts from an empty configuration and cannot be left: a cancel, or a
 * refused or failed save, starts it again from its first page. A reconfiguration (flag 0) starts
 * from the live records after the supervisor PIN and ends on a cancel.
 *
 * Page results: 0 done (recorded), 1 done without recording, 2 back, 3 cancel. Step 100 is the
 * save. Main thread only. */
#pragma once

#include "core/records.h"

/* Rebuilds the option lists and runs the wizard (asking the supervisor PIN unless firstRun). */
int fnNewTermConfig_TermConfig(int firstRun);
/* The step loop; ends on the idle screen. */
int fnNewTermConfig_NewFlow(int firstRun);
/* The step after step in the list 1..13, 16, 14, 100 (a step not in it gives 1). */
int fnNewTermConfig_NewFlow_GetNextStep(int step);
/* One page; dir is 1 entering forward, 0 by a back step (handed to the embedded flows). */
int fnNewTermConfig_doConfig(int firstRun, int step, int dir, TerminalConfig *work, TmsLinkSettings *tms);
/* The confirmation and save: 1 written and applied, 0 otherwise (live records and files as
 * before, except F3.DAT and the in-memory shift record when the F2.DAT write fails). */
int fnNewTermConfig_Save(int firstRun, TerminalConfig *work, TmsLinkSettings *tms);
/* Byte 638 := the support telephone of the signed PSP configuration, when it has one. */
void fnNewTermConfig_CopyPosConfigFileData(TerminalConfig *work);
/* When set, fnNewTermConfig_doConfig asks it for a page's result instead of running the page
 * (the default password after step 3 and the host parameters after step 4 still apply; tests). */
extern int (*g_newTermConfigPageSeam)(int firstRun, int step, int dir, TerminalConfig *work,
                                      TmsLinkSettings *tms);

/* ---- pages ---- */
int fnNewTermConfig_Language(int firstRun, TerminalConfig *work);
int fnNewTermConfig_ChooseSwitch(int firstRun, TerminalConfig *work);
int fnNewTermConfig_TerminalId(int firstRun, TerminalConfig *work);
int fnNewTermConfig_FirstConfig(int firstRun, TerminalConfig *work);
int fnNewTermConfig_MessageType(TerminalConfig *work);
int fnNewTermConfig_SendPeriod(TerminalConfig *work);
int fnNewTermConfig_TransactionSerial(TerminalConfig *work);
int fnNewTermConfig_BatchNumber(TerminalConfig *work);
int fnNewTermConfig_AutoSettlement(TerminalConfig *work);
int fnNewTermConfig_CurrencyCode(TerminalConfig *work);
int fnNewTermConfig_TransNotification(TerminalConfig *work);
int fnNewTermConfig_NotificationSoundVolume(TerminalConfig *work);
int fnNewTermConfig_ShiftManagement(TerminalConfig *work);
int fnNewTermConfig_BarcodeScanner(TerminalConfig *work);
int fnNewTermConfig_BarcodeScannerPort(TerminalConfig *work);
int fnNewTermConfig_PrintBarcode(TerminalConfig *work);
int fnNewTermConfig_MerchantReceipt(TerminalConfig *work);
int fnNewTermConfig_GetNationalCodeInTopupService(TerminalConfig *work);
int fnNewTermConfig_PowerOffKeyEnableStatus(TerminalConfig *work);
int fnNewTermConfig_SupportPhone(TerminalConfig *work);
int fnNewTermConfig_ReceiptNumberLanguage(TerminalConfig *work);
