/* The administrator logon and password change of component 68: both halves arrive as PIN tokens
 * of the PIN-entry service. */
#ifndef PED_API_GPED_ADMIN_H
#define PED_API_GPED_ADMIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* After the third failed logon in a row, logons are refused (-3827) this long. */
#define GPED_ADMIN_LOCKOUT_MS (30u * 60u * 1000u)

/* 0; -3840 logged on with the default password (it must be changed now); -3804; -3805; -3811;
 * -3827 locked out. */
int PedAdminTokenLogon(const uint8_t *tokenA, const uint8_t *tokenB);
/* New half A, its repetition, new half B, its repetition. Needs a logon in this session (-3822). */
int PedAdminTokenModifyPwd(const uint8_t *tokenA, const uint8_t *tokenA2, const uint8_t *tokenB,
                           const uint8_t *tokenB2);
/* Writes one stored half (1 or 2) from its eight digits. */
int s_PedModifyAdminPwdEx(int half, const char *text);
/* The session that logged on has ended (close or disconnect): the administrator state ends. */
void PedAdminSessionEnd(void);
/* Forgets the lock-out start kept for this run (tests, a fresh root). */
void PedAdminForget(void);

#ifdef __cplusplus
}
#endif

#endif
