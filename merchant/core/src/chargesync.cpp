// The multiple-charge synchronisation points (see core/chargesync.h).
#include "core/chargesync.h"

#include "core/filemng.h"
#include "mdevice/vqsys.h"

// Charge sync entry points that start no exchange themselves: they count granted calls, set timer
// 0 to 200, or hand a value straight back to the caller.
int _MultiChargeSyncCounter = 0;
int _MCh_SyncTimer = 60;

namespace {
bool granted() { return _PosAuth.bytes[238] == '1'; }
void rearm() { VqTimerSet(0, 200); }
}  // namespace

extern "C" int fnSyncChargeMulti(int value) {
    // The grant is tested first, so calls without it leave the counter alone. With the limit at
    // 60, the 59th granted call leaves 59 and the 60th wraps to 0.
    if (granted() && ++_MultiChargeSyncCounter >= _MCh_SyncTimer) _MultiChargeSyncCounter = 0;
    return value;
}

extern "C" int fnSyncChargeMulti_Start_GetChargeList(int value) {
    if (!granted()) return value;
    rearm();
    rearm();
    return value;
}

extern "C" int fnSyncChargeMulti_Start(void) {
    rearm();
    return 0;
}

extern "C" int fnSyncChargeMulti_Start_GetCountCharge(void) {
    rearm();
    return 0;
}

extern "C" void fnSyncChargeMulti_CheckSoldCharges(void) { rearm(); }

extern "C" int fnSyncChargeMulti_GenerateISOMsg(int, int, int, int d) { return d; }

extern "C" int fnSyncLastNotSendedCharge_GenerateISOMsg(int, int, int, int d) { return d; }
