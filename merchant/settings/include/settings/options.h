/* The shared option lists of the settings pages: each item a title in the language current at
 * the last InitializeItems, the value the setting stores, the list's count and 0. The lists live
 * for the whole process; InitializeItems rebuilds them in place (main thread). */
#pragma once

#include "mui/forms.h"

extern OptionItem i_TermCurrency[4];
extern OptionItem i_MsgTransType[2];
extern OptionItem i_BaudRate[2];
extern OptionItem i_PhoneLine_Type[2];
extern OptionItem i_Terminal_Type[2];
extern OptionItem i_PurchaseID_Enable[2];
extern OptionItem i_ChooseSwitch[4];
extern OptionItem i_Languages[2];
extern OptionItem i_ReciptNumberLanguages[2];
extern OptionItem i_SIM_No[2];
extern OptionItem i_DefaultOrManual[2];
extern OptionItem i_PredefinedServer_Net[5];
extern OptionItem i_GprsOperator_Type[7];
extern OptionItem i_PreferedConnType[2];
extern OptionItem i_PreferedConnType_N[2];
extern OptionItem i_PreferedConnTypeWifi[2];
extern OptionItem i_PreferedConnTypeWifi_N[2];
extern OptionItem i_PreferedModemType[2];
extern OptionItem i_PreferedModemType_N[2];
extern OptionItem i_PreferedModemType_Wifi[2];
extern OptionItem i_PreferedModemType_N_Wifi[2];
extern OptionItem i_PCToPOSStatus[7];
extern OptionItem i_ScaleStatus[2];
extern OptionItem i_PCToPOSMediaPC[2];
extern OptionItem i_PCToPOSMediaP2[3];
extern OptionItem i_PCToPOSMediaSSP1126[3];
extern OptionItem i_PCToPOSMediaUSB[1];
extern OptionItem i_PCToPOSMediaUSBAndLAN[2];
extern OptionItem i_PCToPOSAccountType[2];
extern OptionItem i_PCToPOSPrintDetail[2];
extern OptionItem i_PCToPOSPaymentService[2];
extern OptionItem i_BarcodeScannerPort[3];
extern OptionItem i_BillIdEntryType[2];

/* One shared list by name, for printouts and tests. */
typedef struct OptionListRef {
    const char *name;
    OptionItem *items;
} OptionListRef;
/* Every shared list in a fixed order; *count gets their number. */
const OptionListRef *OptionLists_All(int *count);

/* Rebuilds every shared list in the language of _TerminalLanguage (0 Persian, else English), then
 * the report builder's titles, the bill-type names and the support-request types. */
void InitializeItems(void);

/* The index of the first of the n items whose value equals value; 0 when none does. */
int OptionItems_IndexOf(const OptionItem *items, int n, int value);
/* A heap copy of the first n items (free() it); null when n < 1 or out of memory. */
OptionItem *OptionItems_Copy(const OptionItem *items, int n);
