/* The contactless reader's result codes and feedback, and the terminal's model and OS names. */
#ifndef MDEVICE_VQPICC_H
#define MDEVICE_VQPICC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MIFARE card parameters. */
typedef struct MifareKeyConfig {
    uint8_t flag;
    uint8_t keyA[10];      /* 1: the 6-byte key A, zero-filled */
    uint8_t keyB[10];      /* 11: key B */
    uint8_t statusBlock;   /* 21 */
    uint8_t reserved[2];   /* 22 */
    uint8_t counterBlock;  /* 24 */
    uint8_t counterBackup; /* 25 */
    uint8_t valueBlock;    /* 26 */
    uint8_t valueBackup;   /* 27 */
    uint8_t counterStep[4]; /* 28 */
} MifareKeyConfig;
#ifdef __cplusplus
static_assert(sizeof(MifareKeyConfig) == 32, "MifareKeyConfig is 32 bytes");
#endif
/* The stored-value card's and the SAM scheme's parameters (allocated and zeroed at start-up). */
extern MifareKeyConfig *MifareConfig;
extern MifareKeyConfig *JG_MifareConfig;
/* Loads the stored-value card's keys (settings "mifare_key_a"/"mifare_key_b" of the keys file)
 * into MifareConfig: each slot cleared, then the 6 bytes. 255 (callers ignore it). */
uint8_t VqIccInit(void);

/* The one-byte result of a reader call from the platform's code (0 success). */
uint8_t convert_return_code(int code);
/* Lights and beep after a card operation: 0 success (light 2, 1/100), else light 1, 6/300. */
void VqNotifyByPicc(int outcome);
/* "ro.fac.mach" in upper case, terminated (at most 64 characters), or "UNKNOWN". */
void DevGeneral_getTerminalModelName(char *out);
/* Contact cards and SAMs are not served by this build: the exchange and the detection give
 * 255, so a flow that needs one stops at its first command. */
int VqIccAutoResp(int value);  /* returns the value */
uint8_t VqIccIsoCommand(const void *request, void *response);
uint8_t VqIccDetect(void);
/* The operating system's two-letter key "DK". */
void DevGeneral_getOsNameKey(char *out);

#ifdef __cplusplus
}
#endif

#endif
