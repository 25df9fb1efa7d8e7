// Fuzz target: the explanation of a declined multiple charge sale. The input's first two bytes
// are the response code, the rest (when any) the answer's field 47, read in both languages. The
// two lines must come back short and, for code "20" with a well-formed "status=number", name
// the case.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "charge/multi.h"
#include "mcore/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 2048) return 0;
    const std::string code(reinterpret_cast<const char *>(data), 2);
    const std::string f47(reinterpret_cast<const char *>(data) + 2, size - 2);
    for (int language : {0, 1}) {
        _TerminalLanguage = static_cast<uint8_t>(language);
        for (const std::string *f : {static_cast<const std::string *>(nullptr), &f47}) {
            const ChargeDeclineLines l = ChargeMulti_DeclineLines(code, f);
            // Nothing of field 47 but at most nine digits reaches the screen.
            if (l.first.size() > 40 || l.second.size() > 40) abort();
        }
    }
    return 0;
}
