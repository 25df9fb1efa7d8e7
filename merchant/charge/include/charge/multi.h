/* The multiple charge sale paid by the swiped card ("350000"): the count, the PIN, the request
 * that also reports the PINs sold from the repository, the decline explanation, and on approval
 * the PINs stored in the repository, the summary receipt and one receipt per PIN. */
#pragma once

#include <stdint.h>

#include <string>

/* The kind of multiple sale in progress: 0 paid by card, -10 and -11 from the merchant's charge
 * wallet. */
extern int buyChargeType;
/* The largest count the count form offers (20 each time it opens). */
extern int countAfterInquery;

/* The entry from a charge service's item: the printer check, the transaction input cleared with
 * the service index and the kind, then the count step. Kind 0 only; the wallet kinds show the
 * idle screen. */
int fnChargeMulti(int serviceIndex, int kind);
/* Opens the count form "Multiple Charge" (at most two digits). */
int fnChargeMulti_GetCount(int unused);
/* The count form's callback: 0 "Count Less than limit", above 20 "Count Exceeds" (a key asks
 * again, Escape ends at the idle screen); 1 to 20 stores the count and the total and goes on. */
int fnChargeMulti_GetCount_Callback_GetCountByUser(char *count);
/* The PIN step with the total amount. */
int fnChargeMulti_GetPin(int unused);
/* The PIN block from the PIN and the card's PAN, then the request. The clear PIN is wiped. */
int fnChargeMulti_GetPin_Callback(char *pin);
/* The request's field 48 into out (capacity bytes with the NUL): service code and count, then
 * the ids of the sold, unreported PINs, whole items only, each ended by ';'. The ids that do not
 * fit stay unreported for a later request. The length written. */
int fnChargeMulti_GenerateRequest(char *out, int capacity, int kind);
/* The request and its answer. */
int fnChargeMulti_GenerateISOMsg(void);

/* The two lines that explain a declined multiple sale, from its response code and the answer's
 * field 47 (null when absent), in the terminal's language. Field 47 "status=number": status 0
 * not available, 1 below the minimum, 2 above the maximum (a number of 0: sold out). */
struct ChargeDeclineLines {
    std::string first, second;
};
ChargeDeclineLines ChargeMulti_DeclineLines(const std::string &code, const std::string *field47);
