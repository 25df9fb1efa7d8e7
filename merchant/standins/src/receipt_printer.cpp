// Stand-in global of the receipt printer (mstandin/receipt_printer.h).
#include "mstandin/receipt_printer.h"

uint16_t prnCurrency = 364;
