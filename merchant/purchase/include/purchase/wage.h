/* The fee and exchange-rate inquiry in front of a foreign-currency purchase or payment, its
 * receipt text, the currency inquiry of the merchant menu and the national-code inquiry of a
 * purchase that a cash register drives. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The fee answer's values (texts of at most 12 characters), kept from one inquiry to the next. */
extern char _CurrRate[13];
extern char _CurrWage[13];
extern char _CurrMaxWage[13];
extern uint8_t _CurrIsPercent;

#ifdef __cplusplus
}
#endif

/* Splits a fee answer's field 48 ("rate|fee|max|percent[|...]") into the four globals: 1 when it
 * has at least four parts and none of the first three is longer than 12 characters, else 0 with
 * the globals cleared. */
int fnBuy_ParseWageAnswer(const char *field48, int len);
/* The fee inquiry (0100, "111000"); next 1 goes on with the purchase request, any other value
 * with the payment request, on the same link. A failure ends at the idle screen. */
int fnBuy_WageInquery(int next);
/* The exchange-rate and fee text of the receipt into out (room for 200 bytes); returns out. */
char *fnBuy_GenerateCurrMessage(char *out);
/* The national-code inquiry (0100, "290000"): 0 and the code (1 to 10 characters and a NUL) in out
 * (at least 11 bytes), or the failure code reported to the cash register. */
int fnBuy_NationalCodeInquery(char *out);

/* The merchant menu's currency inquiry: the rate box and the currency receipt on a key. */
int fnCurrencyInquiry(int parameter);
int fnCurrencyInquiry_WageInquery(void);
/* "<currency> To IRR:" into out (room for 60 bytes). */
char *fnCurrencyInquiry_GenerateCurrMessage(char *out);
