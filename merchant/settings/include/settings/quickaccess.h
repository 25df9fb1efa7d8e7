/* The quick-access setting: the transaction that starts at once from the idle screen (byte 672
 * of TerminalConfig) and its sub-choice (676, 32-bit little-endian): the way of entering the
 * amount (kinds 1, 7), the bill kind (3), the payment service (8) or the way of entering the
 * purchase ID (9). Payment services are encoded as: 0..999 the service's index when there are
 * fewer than two groups; 1000 + 100 g + s service s of the group at index g (g <= 9, s <= 99:
 * items beyond are not offered); 2000 + g the whole list of group g; 3000 the whole group list.
 * The charge-wallet group and groups without services are never listed. Main thread only. */
#pragma once

#include <stdint.h>

/* Menu entry "Quick Access": merchant password, then the kind menu. */
int fnAutoTrnConfig(int parameter);
/* The number of kinds offered by the permissions and the tables. */
int fnAutoTrnConfig_getOptionCount(void);
/* The kind menu (30 s) on the stored kind; ends on the idle screen. */
int fnAutoTrnConfig_ChangeStatus(void);
/* Asks the kind's sub-choice, then the save; a cancelled sub-menu ends on the idle screen. */
int fnAutoTrnConfig_ChangeStatus_Callback(int kind);
/* The sub-choice menus: 0 with the choice in the working value, -1 after the idle screen. */
int fnAutoBuy_SelectPurchaseType(int kind);
int _fnAutoTrnConfig_SelectBillType(void);
int fnAutoTrnConfig_OtherPay(void);
int _fnAutoTrnConfig_SelectPurchaseIDInputWay(void);
/* "Changes Save?": OK writes 672 and 676 (a failed write keeps the old record). */
int fnAutoTrnConfig_Save(void);

/* The index of the payment group with that id, -1 when none. */
int getPaymentServiceGroupIndex(int32_t groupId);
/* 1 and the charge-wallet group's id (the group of a type-13 service) in *groupId, else 0. */
int chargeWalletExist(int32_t *groupId);
