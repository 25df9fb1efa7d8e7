// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

unsigned char Flag_Shaparak = 1;

/* ---- the purchase entries the idle screen starts ---- */
char g_stScanedPurchaseId[97];

