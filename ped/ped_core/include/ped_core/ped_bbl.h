/* The battery-backed register area ("/dev/bbl"), the storage encryption key (SEK) kept in it (or,
 * at security level 3, in "/data/security/SEK_TMP_FILE"), the record ciphers every key record
 * passes through, the lock-flag words and the start-up record. */
#ifndef PED_CORE_PED_BBL_H
#define PED_CORE_PED_BBL_H

#include <stdint.h>

#include "ped_core/ped_formats.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_BBL_IOCTL_STATUS 0x80046D06u
#define PED_BBL_IOCTL_SENSORS 0x80046D00u

/* Register access: 0; -201 range, -203 device not openable, -204 read failed five times,
 * -205 short write. The NoLock forms skip the register lock (formatting, tamper response). */
int ReadBpk(void *buf, int offset, int len);
int ReadBpkNoLock(void *buf, int offset, int len);
int WriteBpk(const void *buf, int offset, int len);
int WriteBpkNoLock(const void *buf, int offset, int len);
/* The shared register descriptor (opened on first use); -1 when the device cannot be opened. */
int PedBblFd(void);
/* Test and tool hook: closes the shared descriptor (a new terminal root is opened afresh). */
void PedBblForget(void);

/* The SEK record: 0, or -3819 (after a tamper event where one is due). */
int iSekRead(PedSekRecord *rec);
/* 0; -1 when the level-3 file cannot be created or written; a register write error. */
int iSekWrite(const PedSekRecord *rec);
/* Checks the stored record, raising a tamper event on failure; the tamper response's result. */
int iSekVerify(void);
/* AES-CBC under the SEK, IV = its first 16 key bytes; len a positive multiple of 16. */
int iSekEncode(int len, const uint8_t *in, uint8_t *out);
int iSekDecode(int len, const uint8_t *in, uint8_t *out);
/* The same with a record read once by iSekRead, for the records of one operation (encode 1 to
 * encipher, 0 to decipher); the caller wipes the record when the operation ends. */
int iSekCodeWith(const PedSekRecord *sek, int len, const uint8_t *in, uint8_t *out, int encode);
/* The long-lived copy used to encipher template records. */
int iReadSekForInit(void);
int iSekEncodeForInit(int len, const uint8_t *in, uint8_t *out);
/* Fills rec with marker 0, the key and its CRC from SekCrcStart. */
void PedSekRecordMake(PedSekRecord *rec, const uint8_t *key, int len);

/* Start-up: the register status word (ioctl), then the start-up record line. */
int iBblInit(void);
void PedStartupRecord(void);
/* Lock-flag words (end of formatting / tamper response). */
int iBblWriteLockFlag(void);
int s_BblClearLockFlag(int attackInfo);

#ifdef __cplusplus
}
#endif

#endif
