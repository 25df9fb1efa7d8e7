/* Stand-ins for the charge flows (merchant/charge): the synchronisation of sold PINs with the
 * host and the idle screen's synchronisation turn, recording what they are handed. Delete this
 * header and src/charge.cpp when the charge flows land. */
#pragma once

#include <atomic>
#include <string>
#include <vector>

/* Starts the synchronisation of sold PINs with the host: records the number. */
void fnSyncChargeMulti_Start_GetChargeList(int notSynced);
/* The idle screen's turn of the multi-charge synchronisation: records the call (also in the
 * call log) and sends nothing. */
void fnSyncChargeMulti(void);

/* 1 while the low-value payment account is logged in (the idle poll reads the stored-value card
 * only then); 0 at start. */
extern std::atomic<int32_t> CL_Status;

/* ---- test controls ---- */
namespace standin_charge {
extern std::vector<int> sync_calls;
/* Calls of fnSyncChargeMulti. */
extern int multi_calls;
void reset();
}  // namespace standin_charge
