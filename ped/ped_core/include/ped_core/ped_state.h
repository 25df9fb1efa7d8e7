/* PED state, administrator password, key-feature flag, PIN-entry interval rule and the daemon's
 * log files. */
#ifndef PED_CORE_PED_STATE_H
#define PED_CORE_PED_STATE_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PED_STATE_BLANK 1
#define PED_STATE_NORMAL 2
#define PED_STATE_TAMPERED 3

/* Runtime state, one block reached through these accessors (each field atomic). */
void PedRuntimeStateReset(void);
uint32_t PedPinIntervalWindowMs(void);
void PedSetPinIntervalWindowMs(uint32_t ms);
int32_t PedPinOption(int which);
void PedSetPinOption(int which, int32_t value);
uint8_t PedAdminFlag(void);
void PedSetAdminFlag(uint8_t value);
uint8_t PedRuntimeState(void);
void PedSetRuntimeState(uint8_t state);
uint8_t PedDeviceClass(void);
uint8_t PedKeyFeature(void);
void PedSetKeyFeature(uint8_t on);

/* The text of a state 1..3, else null. */
const char *PedStateText(int state);

int iPedUpdateStateInfo(int state, int countOp);
/* Hands out the two password records (36 bytes each). 0; -3844 default password in force;
 * -3819 a record is damaged; a read error. */
int iPedCheckupAdminPwd(uint8_t *outA, uint8_t *outB);
/* The default record of one half (from the deployment value or the built-in default). */
void PedDefaultAdminPwdRecord(uint8_t *out36);
void s_PedGetKeyFeature(uint8_t *out);
void s_PedCheckKeyFeatureA(void);

int iPedCheckPinInputInterval(int kind);
/* The wait that iPedCheckPinInputInterval shows (null: iPedWaitInterval, the PIN-interval
 * screen). */
typedef int (*PedIntervalWait)(int seconds);
void PedSetIntervalWait(PedIntervalWait fn);
int s_PedAdjustPinIntervalTime(const char *deltaText);

/* "PED" tag lines (key writes and erases, tamper and format lines). */
void vPedLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void vPedLogRecord(int kind, int value);
void s_PedTamperLog(int type, int info);
void s_PedTamperRegLog(uint32_t status, int index);
int iChangLogToTxt(const char *oldPath, const char *newPath);

#define PED_LOG_FILE "/data/tmp/ped_log.txt"
#define PED_TAMPER_LOG_FILE "/data/tmp/ped_tamper_log.txt"
#define PED_TAMPER_REG_LOG_FILE "/data/tmp/ped_tamper_reg_status_log.txt"

#ifdef __cplusplus
}
#endif

#endif
