/* The receipt and purchase switches of the settings menus, each a byte of TerminalConfig saved
 * to F2.DAT after "Changes Save?": the merchant's copy (664), the unsuccessful receipt (769),
 * the province telephone bill (671), QR payment (710), multiple purchase with its maximum count (680, 681; 672 is
 * cleared when multiple purchase was the quick-access kind) and the receipt-digit language (693).
 * A page stages its choice in _ConfValue2 and copies it into the running record only on OK; a
 * failed write puts the previous values back and shows "General Failure". Each entry ends on the
 * idle screen. Main thread only. */
#pragma once

#include <stdint.h>

#include "core/records.h"

/* The staged copy of the record (taken when a page opens). */
extern TerminalConfig _ConfValue2;
/* The receipt-digit language chosen, until the save (1 Persian digits, 0 English). */
extern uint8_t tmp_ReceiptNumbersLanguage;

/* "Merchant Receipt" (merchant password), byte 664. */
int fnMerchantReceipt(int parameter);
/* "Unsuccess Receipt" (merchant password), byte 769. */
int fnUnsuccessfulReceipt(int parameter);
/* "Province TCI Bill" (supervisor PIN), byte 671; after OK the option lists and the menus are
 * rebuilt, whether the write succeeded or not. */
int fnPayBillProvinceConfig(int parameter);
/* "QR Payment" (merchant password), byte 710; no menu item offers it. After OK the menus are
 * released and rebuilt, whether the write succeeded or not. Byte 710 is also set from the host's
 * flags at every start and configuration download. */
int config_QrPayment(int parameter);

/* "Multi Purchase" (merchant password): Enable asks the maximum count (1 to 999) on the count
 * form, then the save; Disable goes to the save. */
int fnMultiPurchace(int parameter);
/* Opens the count form (asynchronous; its callback below). */
int fnMultiPurchace_GetCount(void);
/* The count text: 0 or above 999 shows its error and waits for a key (Cancel: idle, another
 * key: the form again); 1..999 is staged and the save step runs. */
int fnMultiPurchace_GetCount_Callback(char *text);
/* The save step: on OK bytes 680 and (when enabled) 681 take the staged values, 672 drops a
 * kind 7 when disabled, the record is written and the menus rebuilt. */
int fnMultiPurchace_Save(void);

/* "Rcpt Numbers Lang" (merchant password): the digit-language list, the save, the PIN pad told
 * when in use, and the "Receipt language" page (20 s or a key). */
int fnReceiptNumbersLangConfig(int parameter);
