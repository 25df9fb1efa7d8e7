// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

#include <stdio.h>

#include "mstandin/hubscript.h"

unsigned char Flag_Shaparak = 1;

int fnBBalance(int buyType) { return standin_flows::entry("fnBBalance", buyType); }

int fnSubsidePurchase_MenuEntry(int parameter) { return standin_flows::entry("fnSubsidePurchase_MenuEntry", parameter); }
int qrPayment_GetInqueryOption(int parameter) { return standin_flows::entry("qrPayment_GetInqueryOption", parameter); }
int qrPayment_GetPurchaseOption(int parameter) { return standin_flows::entry("qrPayment_GetPurchaseOption", parameter); }
/* ---- the purchase entries the idle screen starts ---- */
char g_stScanedPurchaseId[97];
int fnSubsidePurchase(const char *code) { return standin_hub::scripted_call("fnSubsidePurchase", 0, code ? code : ""); }

