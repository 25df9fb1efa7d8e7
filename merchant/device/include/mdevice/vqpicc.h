/* The contactless reader's result codes and feedback, and the terminal's model and OS names. */
#ifndef MDEVICE_VQPICC_H
#define MDEVICE_VQPICC_H

#include <stddef.h>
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
    uint8_t counterStep[4]; /* 28: little-endian step of each sale */
    uint8_t reserved2;      /* 32 */
    uint8_t xcodeFlag;      /* 33: 1 when a sale asks the SAM for an X-code */
    uint8_t reserved3[50];  /* 34 */
    uint8_t xcodeBytes[2];  /* 84: sent in every X-code request */
    uint8_t reserved4[2];   /* 86 */
} MifareKeyConfig;
#ifdef __cplusplus
static_assert(sizeof(MifareKeyConfig) == 88, "MifareKeyConfig is 88 bytes");
#endif
/* The stored-value card's parameters (allocated and zeroed at start-up). */
extern MifareKeyConfig *MifareConfig;
/* Loads the stored-value card's keys (settings "mifare_key_a"/"mifare_key_b" of the keys file)
 * into MifareConfig: each slot cleared, then the 6 bytes. 255 (callers ignore it). */
uint8_t VqIccInit(void);

/* The one-byte result of a reader call from the platform's code (0 success). */
uint8_t convert_return_code(int code);

/* One APDU for a contactless reader and its answer (the terminal's reader and the PIN pad's). */
typedef struct ApduCommand {
    uint8_t Command[4]; /* CLA, INS, P1, P2 */
    uint16_t Lc;        /* data bytes */
    uint8_t DataIn[512];
    uint16_t Le;        /* expected answer length */
} ApduCommand;
typedef struct ApduResponse {
    uint16_t LenOut;    /* data bytes */
    uint8_t DataOut[512];
    uint8_t SWA;
    uint8_t SWB;
} ApduResponse;
/* The reader-parameter record: a "set" byte and a value per setting. */
typedef struct PiccParamPair {
    uint8_t set;
    uint8_t value;
} PiccParamPair;
typedef struct PiccParamRecord {
    char version[5];        /* "1.01A" */
    char date[12];          /* "2006.08.25" */
    PiccParamPair head[4];  /* pairs 1..4 */
    uint8_t reserved[5];    /* left alone */
    PiccParamPair tail[10]; /* pairs 5..14 */
} PiccParamRecord;
#ifdef __cplusplus
static_assert(sizeof(ApduCommand) == 520, "ApduCommand is 520 bytes");
static_assert(sizeof(ApduResponse) == 516, "ApduResponse is 516 bytes");
static_assert(sizeof(PiccParamRecord) == 50, "PiccParamRecord is 50 bytes");
#endif

/* The contactless reader. Every call gives 0 or a one-byte code (convert_return_code; 1 bad
 * argument, 3 wrong card type). */
uint8_t VqPiccOpen(void); /* closes, then opens the reader */
uint8_t VqPiccClose(void);
/* Looks for one card and activates it. mode: 0 or 1 any card, 'A'/'a' type A, 'B'/'b' type B,
 * 'M'/'m' MIFARE Classic (not activated). card_type gets 'A', 'B' or 'M'; serial its UID length
 * and UID (type B: the PUPI); info a length byte, then the poll answer, the selection answer
 * (type A) and the activation answer; on a failure info gets 2 and the platform code in two
 * bytes (code / 256, code % 256). Null outputs are skipped; the fourth argument is not used. */
uint8_t VqPiccDetect(uint8_t mode, uint8_t *card_type, uint8_t *serial, uint8_t *cid, uint8_t *info);
/* One APDU with the activated card (card id 0..14). */
uint8_t VqPiccIsoCommand(uint8_t cid, const ApduCommand *request, ApduResponse *response);
/* 'R' 0 once the card has left (6 while it stays), 'H' halt, 'E' end; either case. */
uint8_t VqPiccRemove(uint8_t mode, uint8_t cid);
/* MIFARE Classic: key type 'A'/'a' or 'B'/'b', a 6-byte key, the card's 4-byte serial. */
uint8_t VqM1Authority(uint8_t key_type, uint8_t block, const uint8_t *key, const uint8_t *serial);
uint8_t VqM1ReadBlock(uint8_t block, uint8_t *buffer);        /* 16 bytes */
uint8_t VqM1WriteBlock(uint8_t block, const uint8_t *data);   /* 16 bytes; block 0 gives 4 */
/* '+', '-' by the 4-byte little-endian value, '>' as it is; the result goes into target. */
uint8_t VqM1Operate(uint8_t op, uint8_t block, const uint8_t *value, uint8_t target);
/* 'R' reads, 'W' writes the reader's parameters (either case). */
uint8_t VqPiccSetup(uint8_t mode, PiccParamRecord *record);
uint8_t VqPiccInitFelica(uint8_t rate, uint8_t polarity);
/* A raw frame: the answer into recv (512 bytes) and its length into recv_len. */
uint8_t PiccCmdExchange(int send_len, uint8_t *send, int *recv_len, uint8_t *recv);
void VqPiccLightsOff(void);
/* The contact-card slot that VqIccClose closes (0: the user card). */
extern int Icc_Slot;
int VqIccClose(void);

/* Lengths of the reader's answers by ISO/IEC 14443 (the answers may hold zero bytes): the UID by
 * the size bits of ATQA byte 0 (4, 7, 10; 0 for the reserved value), type B the 4-byte PUPI. */
size_t picc_uid_len(char type, const uint8_t *atq);
/* The card information of a detection into out (256 bytes): a length byte, the poll answer
 * (ATQA 2, ATQB 12), the SAK (type A), then the activation answer when ats is given (ATS as long
 * as its first byte says, ATTRIB answer 1), cut so that the length fits its byte. Returns the
 * bytes written. */
size_t picc_card_info(char type, const uint8_t *atq, const uint8_t *sak, const uint8_t *ats, size_t ats_max,
                      uint8_t *out);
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
