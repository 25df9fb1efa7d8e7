// Stand-ins for the receipt printer (see mstandin/print.h).
#include "mstandin/print.h"
#include "sim/client.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace standin_print {
std::vector<std::string> printed;
void reset() {
    printed.clear();
}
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

}  // extern "C"
