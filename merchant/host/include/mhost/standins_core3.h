/* Stand-ins for the reversal store of host messaging, with the names, arguments and results of
 * the real calls, and test controls. Delete this header and src/standins_core3.cpp when the
 * reversal store joins this library. */
#pragma once

#include "mcore/trnrecord.h"

/* Keeps a copy of the record (tag "SVER_2" stamped): 0 stored, 255 failed. */
int REV_AddReversal(ReversalRecord *rec);
/* Opens the reversal list F34V2.DAT (mode 102) at offset 0: the descriptor, negative on failure. */
int REV_Open_New(void);
int REV_Close_New(int fd);

/* ---- test controls ---- */
/* Forgets the kept records and any planned failure. */
void StandinRev_Reset(void);
/* The n-th call from now (1-based) and every later one fail with 255; 0 never fails. */
void StandinRev_FailAt(int n);
/* Records kept, and the i-th of them (in the order handed over). */
int StandinRev_Count(void);
const ReversalRecord *StandinRev_Record(int i);
