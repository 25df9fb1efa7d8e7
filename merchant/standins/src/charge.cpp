// Stand-in for the charge flows (see mstandin/charge.h).
#include "mstandin/charge.h"

namespace standin_charge {
std::vector<int> sync_calls;
void reset() { sync_calls.clear(); }
}  // namespace standin_charge

void fnSyncChargeMulti_Start_GetChargeList(int notSynced) {
    standin_charge::sync_calls.push_back(notSynced);
}
