/* The multiple-charge synchronisation points. Sold PINs reach the switch inside the next multiple
 * sale and the repository is refilled by its own inquiry, so the points carry no exchange: they
 * keep the idle counter and give the current screen its 20 s again, and only while the switch
 * grants the multiple charge (PosAuthorization byte 238 '1'), except the three start points that
 * re-arm the timer always. Callers keep their call points. */
#ifndef MERCHANT_CORE_CHARGESYNC_H
#define MERCHANT_CORE_CHARGESYNC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Idle housekeeping passes counted since the last wrap; the idle screen sets it to 0. */
extern int _MultiChargeSyncCounter;
/* The counter's period: 60 passes. */
extern int _MCh_SyncTimer;

/* One idle housekeeping pass: the counter + 1, back to 0 at the period. Returns value. */
int fnSyncChargeMulti(int value);
/* Before the repository is shown or sold from, and after a sale that leaves more than 38 PINs
 * unreported: timer 0 to 200 ticks. Returns value. */
int fnSyncChargeMulti_Start_GetChargeList(int value);
/* Timer 0 to 200 ticks, with or without the permission; 0. */
int fnSyncChargeMulti_Start(void);
int fnSyncChargeMulti_Start_GetCountCharge(void);
void fnSyncChargeMulti_CheckSoldCharges(void);
/* No exchange: the fourth argument. */
int fnSyncChargeMulti_GenerateISOMsg(int a, int b, int c, int d);
int fnSyncLastNotSendedCharge_GenerateISOMsg(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif

#endif
