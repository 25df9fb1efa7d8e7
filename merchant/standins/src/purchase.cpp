// Stand-ins for the purchase flows (see mstandin/purchase.h).
#include "mstandin/purchase.h"

int BuyTypeID = 0;
unsigned char Flag_Shaparak = 1;
