/* Contactless payments beside the card reader: the phone tokens read over the terminal's own
 * reader, the stored-value card kept in MIFARE Classic value blocks with a SAM beside it, and the
 * second stored-value scheme whose SAM decides every change of the card. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mdevice/vqpicc.h"

/* ---- phone tokens ---- */
/* Result codes of the wallet-token read. */
enum {
    NFC_TOKEN_OK = 0,
    NFC_TOKEN_EXCHANGE = 1, /* the APDU exchange failed */
    NFC_TOKEN_ANSWER = 2,   /* status words, or a length other than 28 and 31 */
    NFC_TOKEN_NUL = 3,      /* a zero byte before the end of the data */
};
/* The size of the caller's token buffer (the event poll's NFC_Buff). */
#define NFC_TOKEN_BUF 600

/* The wallet token through the terminal's reader into out (600 bytes): the SELECT of "Tolva", the
 * answer's checks, then the wait for the phone to leave (10 s at most, the box "Please remove"
 * shown once); timer slot 0 is left at 200 ticks. Result codes above. */
int VQManaNCFGetData(char *out);
/* The Rightel token through the terminal's reader: the SELECT by identifier and the token request;
 * 0 with the token text in out, else 255. */
int VQRightelNCFGetData(char *out);

/* The checks of a wallet answer (no I/O, fuzzed): NFC_TOKEN_ANSWER when the status words or the
 * length are wrong (out untouched); else the data copied into out (out_size bytes, at least 32)
 * followed by a zero byte, and NFC_TOKEN_OK or NFC_TOKEN_NUL. strict_sw2: SW2 must be 00 too. */
int NfcWalletAnswer(const ApduResponse *answer, int strict_sw2, char *out, size_t out_size);
/* The answer's data as text into out: stops at the answer's length (at most 512), at a zero byte
 * and at out_size - 1 bytes, then a zero byte. Returns the characters copied. */
size_t NfcCopyAnswerText(const ApduResponse *answer, char *out, size_t out_size);

/* ---- the SAM seam ---- */
/* Every SAM exchange of the stored-value schemes goes through these three calls. The shipped
 * build uses the contact-card slot's (VqIccDetect, VqIccIsoCommand, VqIccClose), which serve no
 * SAM; tests install a scripted SAM. The request is an ApduCommand, the answer an ApduResponse. */
typedef struct SamTransport {
    uint8_t (*detect)(void);
    uint8_t (*exchange)(const void *request, void *answer);
    int (*close)(void);
} SamTransport;
/* Main thread only; SamTransportReset puts the slot's calls back. */
extern SamTransport g_SamTransport;
void SamTransportReset(void);

/* ---- the stored-value card over MIFARE value blocks (MifareConfig) ---- */
/* The value of the last Mifare_Credit: 4 little-endian bytes and a zero byte. */
extern uint8_t xcAmount[5];
/* The card key from the SAM into both key slots: the SAM's result (0 success). */
int Mifare_GetKey(void);
/* The SAM's judgement of the status block (16 bytes): the low byte of its result, 0 good. */
int Mifare_CheckStatus(const uint8_t *status_block);
/* Adds ('+') or subtracts ('-') the amount text without its last digit on the value block and its
 * backup, with key 'a' or 'b': 0, or the first card error; 1 (card untouched) for a value that
 * the card's signed 32-bit value cannot hold. */
int Mifare_Credit(const char *amount, char op, char key_type);
/* Applies the counter step to the counter block and its backup: 0 or the first card error; out
 * (5 bytes) gets the backup counter and a zero byte. */
int Mifare_Counter(char op, char key_type, uint8_t *out);
/* The X-code of the last sale from the SAM: out (9 bytes) the 8 bytes and a zero byte (all zero
 * when the SAM fails); the SAM's result. */
int Mifare_Get_XCode(const uint8_t *counter, uint8_t *out);
/* Reads the card's key, status and balance (Cl_CardAmount, with a "0" appended): 0, or 1. */
int Mifare_EventCheck_Value(char key_type);
/* 0 when serial (a length byte and the UID) is the card the idle poll read (CL_Serial). */
int Mifare_CheckSerial(const uint8_t *serial);

/* ---- the SAM card scheme ---- */
/* The scheme's record (JG_MifareConfig), byte for byte as the SAM exchanges fill it. */
typedef struct JgCardConfig {
    uint8_t keyA[10];        /* 0: card read key, from the card check */
    uint8_t keyB[10];        /* 10: card write key, from the credit answer */
    uint8_t samRandom[9];    /* 20 */
    uint8_t samCrypt[9];     /* 29: the SAM random enciphered, then the MAC key */
    uint8_t termRandom[9];   /* 38 */
    uint8_t termCrypt[9];    /* 47 */
    uint8_t reserved1[9];    /* 56 */
    uint8_t desKey[9];       /* 65 */
    uint8_t uid[5];          /* 74 */
    uint8_t reserved2[4];    /* 79 */
    uint8_t balanceHead[4];  /* 83: bytes 0 to 3 of the last balance answer */
    uint8_t reserved3;       /* 87 */
} JgCardConfig;
#ifdef __cplusplus
static_assert(sizeof(JgCardConfig) == 88, "JgCardConfig is 88 bytes");
#endif
/* Allocated (cleared) on first use when start-up has not set it. */
extern JgCardConfig *JG_MifareConfig;
/* The card UID and a zero byte. */
extern uint8_t CL_Serial_JG[5];

/* 0 ready; 1 no SAM; 2 select failed; 3 SAM random failed; 4 mutual check failed. */
int Icc_Initialize_JG_SAM(const uint8_t *serial);
int Icc_Activate_JG_SAM(void);                     /* 0 or 255 */
int Icc_GetRandomKeyFromIcc_JG_SAM(uint8_t *out);  /* 0 or 255 */
int Icc_GetMACKeyFromIcc_JG_SAM(uint8_t *out);     /* 0 or 255 */
/* 0 when the SAM accepts the card (its key A kept), else 5. */
int Icc_Is_JG_Card(const uint8_t *serial);
/* 0 with the balance text in out; 6 SAM failure; 255 ESC. */
int Icc_GetBalance_JG_Credit(int terminal, char *out);
/* 0 with the new balance text in out; 8 card write failed or ESC; 9, 16..23 for status words
 * 91 01..91 09; 24 any other failure of the credit (or an amount the card cannot carry); 255 ESC. */
int Icc_ReadAndWrite_JG_Credit(const void *unused, const char *amount, char *out);
/* What the SAM's credit answer (58 bytes) tells the terminal to write. */
typedef struct JgWriteAnswer {
    uint8_t keyB[6];      /* answer bytes 6 to 11 */
    char balance[12];     /* bytes 13 to 16 as ExtractBalance's text */
    uint8_t block20[16];  /* bytes 17 to 32 */
    uint8_t secondBlock;  /* byte 33 */
    uint8_t second[16];   /* bytes 34 to 49 */
} JgWriteAnswer;
/* Reads the credit answer (no I/O, fuzzed). */
void JgParseWriteAnswer(const uint8_t *answer, JgWriteAnswer *out);
/* Writes the two blocks of the credit answer (58 bytes): 255 written, 0 failed or ESC. */
int Icc_Write_Data(const uint8_t *answer, char *out);
/* The balance text (value x 10, no leading zeros, at most 11 digits) of 4 little-endian bytes;
 * out has room for 12 bytes. 255. */
int ExtractBalance(const uint8_t *balance, char *out);
/* The whole text's decimal value, out = value / 10 as 3 little-endian bytes; -1 (out zero) when
 * value / 10 does not fit 3 bytes. */
int64_t ConvertAmount(const char *amount, uint8_t *out);
/* out = 01 00; returns value. */
int SetTerminalIDForJGModule(int value, uint8_t *out);
