// Stand-in for the cash-register link start-up (see mcore/standins_core4.h). The message box is
// the one stand-in of mcore/standins_core3.h.
#include "mcore/standins_core4.h"

#include <stdint.h>

#include "core/termconfig.h"

namespace standin4 {
std::vector<PcPosCall> pcpos_calls;
void reset() {
    pcpos_calls.clear();
    standin3::msg_calls.clear();
}
}  // namespace standin4

int fn_PCPOS_Initialize(void *) {
    const auto *tc = reinterpret_cast<const uint8_t *>(_TermConfig);
    standin4::pcpos_calls.push_back({tc[460], tc[461]});
    return 0;
}
