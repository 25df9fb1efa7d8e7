// The texts of the printer's debug pages (PrintLog_OnlyForRelease, VqPrnDebug: the only users of
// OsPrnPrintf) as the simulated printer logged them, one per printed line, in order.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace prntest {

// Every such text of the terminal root's print log "<root>/sim/printer/print.log", from the
// first: texts_since(n) drops the first n (a mark taken with debug_texts().size()).
std::vector<std::string> debug_texts();
std::vector<std::string> debug_texts_since(size_t mark);
// The texts this program printed: those after the ones already logged when it started.
std::vector<std::string> debug_texts_of_this_run();

}  // namespace prntest
