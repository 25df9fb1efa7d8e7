/* The receipt printer's currency; goes (with src/receipt_printer.cpp) when the printer lands. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The currency code (ISO 4217 numeric) that screens and receipts show. */
extern uint16_t prnCurrency;

#ifdef __cplusplus
}
#endif
