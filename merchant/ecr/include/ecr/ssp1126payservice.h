/* The SSP1126 register's payment-service orders ("600000"): the classic exchange (sub-type "100":
 * the card, the cashier's service, the service's amount requests to the register; "200": the
 * register's amounts, whose shares must add up to its total) and the direct one ("300": the
 * register names the service and its data in one text). The orders run on the thread that
 * dispatches the register's message, the swipe handler on the main thread's event poll,
 * SSP1126PaymentService_SendParamsToPC on the thread of the payment walk that calls it. */
#pragma once

#include <stdint.h>

#include "mcore/textops.h"

struct IsoMessage;

/* The items of the direct text cut at ';' (the empty one behind a last ';' counts), and their
 * count (-1 before the first direct order). */
#define SSP1126_DIRECT_ITEMS 30
extern SplitItem g_SspNewPaymentServiceList[SSP1126_DIRECT_ITEMS];
extern int32_t g_iSspNewPaymentServiceListLen;

/* The classic order: "Swipe Card" under "Payment Service" and the swipe handler. Returns 0. */
int SSP1126PaymentService(void);
/* Its swipe: the host link ("68" to the register without it), then the payment-service menu. */
int SSP1126PaymentService_MagSwiped(void *data);
/* Sends the card data with the walk's amount requests and waits for the register's
 * acknowledgement: acknowledged, "wait for recieve" / "Amount" and the register's messages
 * awaited again (0); else "No Proper Answer", the cancel answer, and the wait's reason. */
int SSP1126PaymentService_SendParamsToPC(int ignored);
/* The register's amounts ("200"): field 4 the total, field 47 the shares (each closed by ',') and
 * behind '|' a second list. The shares must add up to the total (compared as numbers; without
 * shares only a zero total passes). 0 the amounts confirmed and the payment run; 255 refused or
 * cancelled by the cashier (the dispatcher cancels the order); 4 a field over its limit or not
 * all digits ("04" sent, the session ended). */
int SSP1126PaymentService_ReceiveAmount(int ignored, IsoMessage *request);
/* The direct order: the judiciary service ("2123;id=...;") or a service with a parameter of kind
 * 29 ("code;id=...;amnt=...;"), found in the payment-service table, starts the payment walk;
 * anything else is "Invalid Format" and "04". Returns 0. */
int SSP1126PaymentService_New(const char *service);
/* The index in the payment-service table of the service a direct text names, when the text is
 * one a register may send (see SSP1126PaymentService_New); else -1. */
int SSP1126_DirectServiceIndex(const char *text);
/* The direct order's items for the walk: at most cap of them, each a text of at most 300
 * characters and a NUL. Returns the count (0 when no direct order runs). */
int SSP1126_Get_NewPaymentServiceList(char (*items)[301], int cap);

/* The shares of field 47 into slots 1, 2, ... of amounts (slot 0 untouched) and the second list
 * behind '|' into second (at most 200 characters and a NUL): the digits and each ',' that
 * follows one, the last character dropped. Returns the share count, or -1 when a share is not all
 * digits or over 16 digits, or there are more than 10 shares. */
int SSP1126_SplitPaymentShares(const char *list, char (*amounts)[17], char second[201]);
