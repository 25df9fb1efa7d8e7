/* The SSP1126 register's balance, bill, charge and top-up orders: each takes the register's data,
 * asks for the card, and once the register acknowledged the card data starts the terminal's own
 * flow. The orders run on the thread that dispatches the register's message, the swipe handlers
 * on the main thread's event poll. */
#pragma once

#include <stdint.h>

struct IsoMessage;

/* The register's utility bill IDs (fields 60 and 61), digit texts of at most 13 characters. */
extern char SSP1126BillId[14];
extern char SSP1126PayId[14];
/* 3 an MCI bill ("170000"), 9 a TCI bill ("180000"); the card-data kind of the bill swipe. */
extern uint8_t transactionType;
/* The phone number of field 60 (bills and top-up), at most 11 digits. */
extern char mciNumber[12];
/* The bill kind of field 61 (mobile-operator and telephone bills), at most 4 digits. */
extern char mciBillType[5];

/* The orders; each returns 0. A field longer than its holder, or a number or ID that is not all
 * digits, is refused with "Invalid Data" and the register's "04", never cut. */
int SSP1126Balance(IsoMessage *request);
int SSP1126BillPayment(IsoMessage *request);
int SSP1126MCIBill(IsoMessage *request, int step, int kind);
int SSP1126PinCharge(IsoMessage *request);
int SSP1126TopupCharge(IsoMessage *request);

/* The swipe handlers (event 1) and the central mode's direct card data. */
int SSP1126Balance_MagSwiped(void *data);
int SSP1126Bill_MagSwiped(void *data);
int SSP1126Bill_MagSwiped_Central(void);
int SSP1126MCIBill_MagSwiped(void *data);
int SSP1126PinCharge_MagSwiped(void *data);
int SSP1126TopupCharge_MagSwiped(void *data);

/* A register field as the orders take it: true when present and at most max characters that are
 * all digits (or any characters when digits is false). */
bool ssp1126_order_field(const IsoMessage *request, int n, char *out, int max, bool digits);
