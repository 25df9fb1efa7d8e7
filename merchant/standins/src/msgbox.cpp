// Stand-ins for the message box and the charge synchronisation (see
// mstandin/msgbox.h).
#include "mstandin/msgbox.h"

namespace standin_msgbox {
std::vector<MsgCall> msg_calls;
std::vector<int> sync_calls;
void reset() {
    msg_calls.clear();
    sync_calls.clear();
}
}  // namespace standin_msgbox

int MSG_Generator(const char *line1, const char *line2, const char *footer, const char *title,
                  int callback, int type) {
    auto s = [](const char *t) { return std::string(t ? t : ""); };
    standin_msgbox::msg_calls.push_back({s(line1), s(line2), s(footer), s(title), callback, type});
    return 27;
}

void fnSyncChargeMulti_Start_GetChargeList(int notSynced) {
    standin_msgbox::sync_calls.push_back(notSynced);
}
