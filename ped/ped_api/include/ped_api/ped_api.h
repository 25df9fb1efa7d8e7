/* Command layer of component 64 for the AES DUKPT commands (70 to 75), the key-type table and
 * the key-block writer. */
#ifndef PED_API_PED_API_H
#define PED_API_PED_API_H

#include <stdint.h>

#include "ped_alg/ped_tr31.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Store type and slot count of a request key type; -3810 for any other type. */
int iGetPedKeyInfo(int type, int *storeType, int *slots);

/* Key usage ("P0" as 0x5030) and algorithm ('T', 'A') to the PED key type; -1003 or -3814. */
int GetTr31KeyTypeByAlg(int alg, int usage, int keyLen);

/* Decodes a key block under kbpk (a key of source type srcType read from the PED's store) and
 * writes its key into the store of its type at dstIdx (from 1). ksnOut: 10 or 12 bytes for
 * DUKPT keys; kcvOut: 8 bytes. Nothing is stored when a check fails. */
int s_PedWriteTr31Key(int blockLen, const uint8_t *block, int srcType, int kbpkLen, const uint8_t *kbpk,
                      int dstIdx, uint8_t *ksnOut, uint8_t *kcvOut);

/* The AES DUKPT commands. */
int PedGetMacAesDukpt(int group1, const uint8_t *data, int len, int keyType, int mode, uint8_t *ksn12,
                      uint8_t *mac32);
int PedGetPinAesDukpt(int group1, const char *pan, const char *expPinLen, int keyType, int mode,
                      uint32_t timeoutMs, uint8_t *ksn12, uint8_t *block16);
int PedCalcAesDukpt(int group1, int selector, const uint8_t *iv16, const uint8_t *data, int len, int keyType,
                    int mode, uint8_t *ksn12, uint8_t *out);

/* A decoded request payload of commands 70 to 75: its fields point into the payload. */
typedef struct {
    uint32_t uiCommand;
    uint8_t ucGroup;
    uint8_t ucSelector; /* 75 */
    uint8_t ucKeyType;
    uint8_t ucMode;
    const uint8_t *pucInfo; /* 70: 184 bytes */
    const uint8_t *pucIv;   /* 75: 16 bytes */
    const uint8_t *pucData; /* 73, 75 */
    uint32_t uiDataLen;
    char acPan[129];       /* 74, NUL-terminated */
    char acExpPinLen[65];  /* 74, NUL-terminated */
    uint32_t uiTimeoutMs;  /* 74 */
} PedAesDukptReq;

/* Checks every field of a payload against its length: 0, or -1003. */
int PedParseAesDukptReq(uint32_t command, const uint8_t *payload, uint32_t len, PedAesDukptReq *req);

/* Runs command 70..75 on a payload; writes the answer payload (result first) and returns its
 * length. ans holds at least 16 + 8,192 bytes. */
uint32_t PedAesDukptCommand(uint32_t command, const uint8_t *payload, uint32_t len, uint8_t *ans);

#ifdef __cplusplus
}
#endif

#endif
