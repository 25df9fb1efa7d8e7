// Stand-in for the cash-register link start-up (see mstandin/cashreg_link.h). The message box is
// the one stand-in of mstandin/msgbox.h.
#include "mstandin/cashreg_link.h"

#include <stdint.h>

#include "core/termconfig.h"

namespace standin_cashreg {
std::vector<PcPosCall> pcpos_calls;
void reset() {
    pcpos_calls.clear();
}
}  // namespace standin_cashreg

int fn_PCPOS_Initialize(void *) {
    const auto *tc = reinterpret_cast<const uint8_t *>(_TermConfig);
    standin_cashreg::pcpos_calls.push_back({tc[460], tc[461]});
    return 0;
}
