/* The multiple charge sale, paid by the swiped card ("350000") or from the merchant's charge
 * wallet ("390000" several PINs, "340000" one): the count, the PIN (card only), the request that
 * also reports the PINs sold from the repository, the decline explanation, and on approval the
 * PINs stored in the repository, the summary receipt and one receipt per PIN. */
#pragma once

#include <stdint.h>

#include <string>

/* The kind of multiple sale in progress: 0 paid by card, -10 and -11 from the merchant's charge
 * wallet. */
extern int buyChargeType;
/* The largest count the count form offers (20 each time it opens). */
extern int countAfterInquery;

/* The entry of the wallet kinds (-10, -11) from a charge service's item: the merchant password,
 * or first its change when it is still the factory default, then fnChargeMulti. */
int fnChargeMulti_GetMerchantPin(int serviceIndex, int kind);
/* The continuation after that change: fnChargeMulti with the kept service index and kind. */
int fnChargeMulti_ChangeMerchantPin(void);
/* The entry from a charge service's item: the printer check, the transaction input cleared with
 * the service index and the kind, then the count step (kind 0). The wallet kinds connect first
 * ("WiFi Not Connected", "Connection Error"): -10 goes to the count step, -11 straight to the
 * request for one PIN. Any other kind shows the idle screen. */
int fnChargeMulti(int serviceIndex, int kind);
/* Opens the count form "Multiple Charge" (at most two digits). */
int fnChargeMulti_GetCount(int unused);
/* The count form's callback: 0 "Count Less than limit", above 20 "Count Exceeds" (a key asks
 * again, Escape ends at the idle screen); 1 to 20 stores the count and the total and goes on. */
int fnChargeMulti_GetCount_Callback_GetCountByUser(char *count);
/* The count callback of the steps that start from a swipe: above 20 "Count Exceeds", below 1 (or
 * not a number) "Count Less than limit", each asking again on a key and ending at the idle screen
 * on Escape; 1 to 20 keeps the count and the total and goes to the request (wallet kinds) or the
 * PIN step (kind 0). */
int fnChargeMulti_GetCount_Callback(char *count);
/* The swipe step's keys: Escape shows the idle screen, any other key does nothing. */
int fnChargeMulti_MagSwipeKeyPressHandler(int key);
/* The card swiped: the card number (Track2 up to its '=', at most 20 characters) into PANlen,
 * then the count form. */
int fnChargeMulti_MagSwiped(void);
/* The count inquiry ("0100", "380000") for the kept count and total with the request's field 48.
 * The largest count the switch sells now (field 47 "2=n", n above 0); -1 when the printer is not
 * ready (the idle screen shown), the exchange fails, the switch refuses, or it sells none of the
 * kind ("Full house"); 0 after any other explaining box (field 47, or without it the response
 * code: "21" "Pin Charge", else "Response Code:"). */
int fnChargeMulti_GenerateISOMsg_GetChargeCount(void);
/* The PIN step with the total amount; kind -10 goes straight to the request. */
int fnChargeMulti_GetPin(int unused);
/* The PIN block from the PIN and the card's PAN, then the request. The clear PIN is wiped. */
int fnChargeMulti_GetPin_Callback(char *pin);
/* The request's field 48 into out (capacity bytes with the NUL): service code and count (kind 0)
 * or the position of the service's group, the count and the service's amount (wallet kinds), then
 * the ids of the sold, unreported PINs, whole items only, each ended by ';'. The ids that do not
 * fit stay unreported for a later request. The length written. */
int fnChargeMulti_GenerateRequest(char *out, int capacity, int kind);
/* The request and its answer. The wallet kinds journal in F25V2.DAT; -10 prints its PINs with the
 * merchant-credit mark, -11 prints its one PIN on the customer receipt (sold before it prints,
 * back in stock when it fails) and, with byte 664, the merchant copy on request. */
int fnChargeMulti_GenerateISOMsg(void);

/* The two lines that explain a declined multiple sale, from its response code and the answer's
 * field 47 (null when absent), in the terminal's language. Field 47 "status=number": status 0
 * not available, 1 below the minimum, 2 above the maximum (a number of 0: sold out). */
struct ChargeDeclineLines {
    std::string first, second;
};
ChargeDeclineLines ChargeMulti_DeclineLines(const std::string &code, const std::string *field47);
