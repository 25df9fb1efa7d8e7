/* Stand-in for the charge flows (merchant/charge): the synchronisation of sold PINs with the
 * host, recording what it is handed. Delete this header and src/charge.cpp when the charge flows
 * land. */
#pragma once

#include <vector>

/* Starts the synchronisation of sold PINs with the host: records the number. */
void fnSyncChargeMulti_Start_GetChargeList(int notSynced);

/* ---- test controls ---- */
namespace standin_charge {
extern std::vector<int> sync_calls;
void reset();
}  // namespace standin_charge
