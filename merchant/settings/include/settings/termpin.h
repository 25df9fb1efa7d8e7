/* The merchant password change and the two resets with the code of the day (Get_Reset_Pin).
 * Chains of asynchronous forms on the main thread; each ends on the idle screen, or in the
 * continuation of fnTermPinWithCallback after a saved change.
 *
 * Wrong reset codes are counted in TerminalConfig byte 759, with bytes 760-762 the BCD date
 * (YYMMDD) of the last one; both resets share the count. Five wrong codes on one date refuse
 * both resets until the next date; a right code clears the count. */
#pragma once

#include <stdint.h>

/* The new password as first typed (4 characters and a NUL). */
extern char _typedPIN[5];
/* Run after a saved change (its result is the chain's), or none. */
typedef int (*TermPinCallback)(void);
extern TermPinCallback _pinCallback;

/* "Change Password": asks the current password, then the new one twice, and saves it. */
int fnTermPin(int kind);
/* The same, and the continuation runs once the new password is saved (sales flows that meet the
 * factory-default password). */
int fnTermPinWithCallback(int kind, TermPinCallback callback);
int fnTermPin_Callback(int flag);
int fnTermPin_GetPin_old(void);
int fnTermPin_GetPin_New(void);
int fnTermPin_GetPin_New_Callback(char *text);
int fnTermPin_GetPin_New_ReType(void);
int fnTermPin_GetPin_New_ReType_Callback(char *text);
/* Stores _typedPIN as the merchant password and clears the merchant counter (the lock flag stays);
 * a failed write keeps the previous record and shows "Cancel Change Pin". */
int Save_Value(void);

/* "Reset Terminal": the reset code of the day, then the new-password chain (no current password).
 */
int fnResetPassword(int parameter);
int fnResetPassword_GetResetPin(void);
int fnResetPassword_GetResetPin_Callback(char *text);
/* "Reset Supervisor": the reset code of the day clears the supervisor counter. */
int fnResetSupPassword(int parameter);
int fnResetSupPassword_GetResetPin(void);
int fnResetSupPassword_GetResetPin_Callback(char *text);
