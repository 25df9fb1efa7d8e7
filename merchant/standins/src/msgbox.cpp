// Stand-ins for the notifications and the charge synchronisation (see
// mstandin/msgbox.h).
#include "mstandin/msgbox.h"

namespace standin_msgbox {
std::vector<int> notifications;
std::vector<int> sync_calls;
void reset() {
    notifications.clear();
    sync_calls.clear();
}
}  // namespace standin_msgbox

int NotificationAction(unsigned char pattern) {
    standin_msgbox::notifications.push_back(pattern);
    return 0;
}

void fnSyncChargeMulti_Start_GetChargeList(int notSynced) {
    standin_msgbox::sync_calls.push_back(notSynced);
}
