/* Stand-ins for the purchase flows (merchant/purchase): the purchase kind and the advice flag,
 * with the names and types of the real globals. Delete this header and src/purchase.cpp when the
 * purchase flows define them. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
extern int BuyTypeID;
extern unsigned char Flag_Shaparak;
#ifdef __cplusplus
}
#endif
