// Stand-ins for the receipt printer (see mstandin/print.h).
#include "mstandin/print.h"

#include <stdarg.h>
#include <stdio.h>

namespace standin_print {
std::vector<std::string> printed;
void reset() { printed.clear(); }
}  // namespace standin_print

extern "C" {

void PrintLog_OnlyForRelease(const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    standin_print::printed.emplace_back(line);
}


void Rep_PrintCenter(const char *text) { standin_print::printed.emplace_back(text ? text : ""); }

}  // extern "C"

uint16_t prnCurrency = 364;
