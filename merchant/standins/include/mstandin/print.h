/* Stand-ins for the receipt printer's neighbours (merchant/print), with the names, arguments and
 * results of the real calls: the printer's log line, kept in order for tests. Delete this header
 * and src/print.cpp when it lands. */
#pragma once

#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif
void PrintLog_OnlyForRelease(const char *format, ...);
#ifdef __cplusplus
}

namespace standin_print {
/* Every line of PrintLog_OnlyForRelease, in order. */
extern std::vector<std::string> printed;
void reset();
}  // namespace standin_print
#endif

#include "print/settlement.h"
/* fnCurrencyInquiry, the currency inquiry of the merchant menu, is the purchase flows'. */
#include "purchase/wage.h"

