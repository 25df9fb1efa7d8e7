/* The card balance inquiry: the PIN, the request ("310000", or the wallet scheme's "310282" under a
 * type-9 payment service), the balance page and its receipt. Started by the menus (-1, or a buy
 * type's index), by the campaign choice of the wallet scheme (the campaign's index) and by the
 * SSP1126 register's balance order (-1 while SSP1126Operation is 255). Every path ends at the idle
 * screen. Main thread, or the SSP1126 listener thread that raised the register's event. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* The inquiry's own value record (46 bytes): the enciphered PIN block in its first 8 bytes, wiped
 * once the request has gone out. */
typedef struct BalanceValue {
    uint8_t pinBlock[8];
    uint8_t unused8[38];
} BalanceValue;
static_assert(sizeof(BalanceValue) == 46 && offsetof(BalanceValue, pinBlock) == 0, "BalanceValue is 46 bytes");

#ifdef __cplusplus
extern "C" {
#endif
extern BalanceValue _currentVlaue;
#ifdef __cplusplus
}
#endif

/* The entry: -1 the plain inquiry (with its fee), else a buy type's or a campaign's index. */
int fnBBalance(int buyType);
int fnBBalance_GetPin(void);
/* Builds the PIN block (the PIN is wiped) and sends the request of the terminal or of the
 * register; a card without a PAN in track 2 and no wallet token sends nothing. */
int fnBBalance_GetPin_Callback(char *pin);
int fnBBalance_GenerateISOMsg(void);
int fnBBalance_SSP1126_GenerateISOMsg(void);
/* Prints the balance receipt (withoutFee 1 under a buy type) with the host's text and its star
 * line (either may be null), then the idle screen. */
int Balance_KeyPressHandler(int withoutFee, const char *hostText, const char *stars);

/* How field 54 is read: both amounts, the wallet scheme's balance, the balance alone. */
enum { BALANCE_F54_BOTH = 0, BALANCE_F54_WALLET = 1, BALANCE_F54_BALANCE = 2 };
/* Reads the balance and the amount available of field 54 (len characters) into RemainingAmount
 * and AvailableBalance, formatted (both cleared first): groups of 20 characters from position 2,
 * the type at the group's start ("01" balance, "02" available, the last of each wins) and 12 digits
 * 6 further on; only groups that lie wholly inside the field are read. The wallet scheme's
 * balance is the 12 digits at position 8. An amount absent stays empty. */
void fnBBalance_ReadAmounts(const char *f54, int len, int how);
