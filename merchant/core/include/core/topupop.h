/* The mobile operator of a cell number and the cell number of the flow under way: the top-up
 * (merchant/charge) fills it, the top-up and bill receipts print it. */
#pragma once

#include <stdint.h>

/* The cell number as 10 digits without its leading 0, NUL-terminated (a mobile-operator bill
 * keeps its cell or line number here too). */
extern "C" char CellNumber[12];

/* The top-up operator codes (the charge repository numbers its operators otherwise). */
enum TopupOperator : uint8_t {
    TOPUP_OP_MCI = 0,
    TOPUP_OP_IRANCELL = 1,
    TOPUP_OP_RIGHTEL = 2,
    TOPUP_OP_TALIA = 3,
    TOPUP_OP_TOLVAFON = 4,
    TOPUP_OP_NONE = 255,
};

/* The operator of a cell number given without its leading 0: 0 MCI, 1 Irancell, 2 Rightel, 4
 * TolvaFon, 255 none, by the values (low four bits) of its first five characters; a shorter text
 * reads as ending in zeros, null as no operator. No number gives 3. */
int GetOperator(const char *cellNumber);
