// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"

#include "sim/client.h"

std::atomic<int32_t> CL_Status{0};

namespace standin_charge {
std::vector<int> sync_calls;
int multi_calls = 0;
void reset() {
    sync_calls.clear();
    multi_calls = 0;
    CL_Status = 0;
}
}  // namespace standin_charge

void fnSyncChargeMulti_Start_GetChargeList(int notSynced) {
    standin_charge::sync_calls.push_back(notSynced);
}

void fnSyncChargeMulti(void) {
    ++standin_charge::multi_calls;
    sim::calllog("fnSyncChargeMulti", 0, "%s", "");
}
