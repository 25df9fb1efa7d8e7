// The operator of a cell number (see core/topupop.h).
#include "core/topupop.h"

// Sorts a cell number by its leading digits, which GetOperator compares as two-, three- and
// five-digit prefixes.
char CellNumber[12];

int GetOperator(const char *cellNumber) {
    if (!cellNumber) return TOPUP_OP_NONE;
    int d[5] = {};
    for (int i = 0; i < 5 && cellNumber[i]; ++i) d[i] = cellNumber[i] & 0x0F;
    const int a = 10 * d[0] + d[1];
    const int b = 100 * d[0] + 10 * d[1] + d[2];
    const int c = 10000 * d[0] + 1000 * d[1] + 100 * d[2] + 10 * d[3] + d[4];
    const bool tolva = c == 99999 || c == 99998;
    // Numbers starting with 999 are kept out here, so 99998 and 99999 reach their own test below.
    if ((a == 91 || a == 99) && b != 999 && !tolva) return TOPUP_OP_MCI;
    if (a == 93 || a == 94 || (b >= 901 && b <= 905)) return TOPUP_OP_IRANCELL;
    if (a == 92) return TOPUP_OP_RIGHTEL;
    if (tolva) return TOPUP_OP_TOLVAFON;
    return TOPUP_OP_NONE;
}
