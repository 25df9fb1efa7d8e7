// Stand-ins for the message box and the cash-register link start-up (see mcore/standins_core4.h).
#include "mcore/standins_core4.h"

#include <stdint.h>

#include "core/termconfig.h"

namespace standin4 {
std::vector<MsgCall> msg_calls;
std::vector<PcPosCall> pcpos_calls;
void reset() {
    msg_calls.clear();
    pcpos_calls.clear();
}
}  // namespace standin4

int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type) {
    auto s = [](const char *t) { return std::string(t ? t : ""); };
    standin4::msg_calls.push_back({s(line1), s(line2), s(footer), s(title), callback, type});
    return 27;
}

int fn_PCPOS_Initialize(void *) {
    const auto *tc = reinterpret_cast<const uint8_t *>(_TermConfig);
    standin4::pcpos_calls.push_back({tc[460], tc[461]});
    return 0;
}
