/* Advices (confirmations of approved transactions, sent as 0220) in "F35.DAT", and the pending
 * contactless-sale records in "XCODE.DAT". Both are slot files of 1,332-byte slots after a 2-byte
 * count word that holds the slots in use; the count is recomputed from the slots at every open,
 * and an add always takes the first free slot, so a stop between a slot write and the count write
 * never costs a record. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct IsoMessage;

#define VER_FILE "F35.DAT"
#define XCODE_FILE "XCODE.DAT"
#define ADVICE_RECORD_SIZE 1332

typedef struct {
    unsigned char raw[ADVICE_RECORD_SIZE];
} AdviceRecord;
typedef struct {
    unsigned char raw[ADVICE_RECORD_SIZE];
} XCodeRecord;

#define ADV_OFF_TID 22
#define ADV_OFF_TRACE 31
#define ADV_OFF_PROC 38
#define ADV_OFF_AMOUNT 45
#define ADV_OFF_CONFIRM 58
#define ADV_OFF_DATETIME 71
#define ADV_OFF_PAN 82
#define ADV_OFF_TIME 102
#define ADV_OFF_DATE 109
#define ADV_OFF_F22 114
#define ADV_OFF_F32 123
#define ADV_OFF_F36 147
#define ADV_OFF_RRN 247
#define ADV_OFF_F121 260
#define ADV_OFF_F48 1259
#define ADV_OFF_TRACK2 1289
#define ADV_OFF_CURRENCY 1330

/* The open advice file: handle (-1 closed), slots in use, 1-based slot last read or written. */
extern int verId;
extern int verLen;
extern int verIndex;
/* The open code file, the same way (-1 closed). */
extern int XCodeId;
extern int XCodeLen;
extern int XCodeIndex;

int Ver_Open(void);
void Ver_Close(void);
int Ver_AddVerify(AdviceRecord *rec);
int Ver_Read(AdviceRecord *out);
void Ver_RemoveCurrent(void);
int Ver_WriteLen(void);
int Ver_UpdateField121(const char *trace, const char *time, const char *date, const char *text);
void Ver_RemoveEmptyFile(void);
int VER_HasVerify(void);

/* Both also write the tax string into bytes 6-55 of the 56-byte receipt record (a
 * ReceiptPrintResult); field 121 carries only its bytes 0-5. trnMng_SaveVerify leaves the record
 * alone under switch profile 2. */
int trnMng_SaveVerify(struct IsoMessage *request, struct IsoMessage *answer, unsigned char *receipt);
int trnMng_UpdateVerify_Field121(struct IsoMessage *request, struct IsoMessage *answer, unsigned char *receipt);

/* 1 when a stored advice has this trace (6 digits) and date-time (MMDDhhmmss). Reads the file
 * directly; the open-file globals are not touched. */
int Ver_HasAdviceFor(const char *trace6, const char *datetime10);
/* The same, with a copy of the first such advice in out (when not null). */
int Ver_FindAdviceFor(const char *trace6, const char *datetime10, AdviceRecord *out);
/* Removes every stored advice with this trace and date-time: the number removed (0 none), -1
 * when the file cannot be opened or a slot cannot be cleared. */
int Ver_RemoveAdviceFor(const char *trace6, const char *datetime10);

/* The advice sender's checks of a stored advice, in the order it makes them: null when it would
 * send the advice as a 0220, else the notice (UTF-8) it prints when it drops it. The settlement
 * runs the same checks on an approval's advice before it keeps the approval. */
const char *ADV_CheckRecord(const AdviceRecord *rec);
int XCode_Open(void);
void XCode_Close(void);
int XCode_Add(XCodeRecord *rec);
int XCode_Read(XCodeRecord *out);
void XCode_RemoveCurrent(void);
int XCode_WriteLen(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(AdviceRecord) == 1332, "AdviceRecord is 1,332 bytes");
static_assert(sizeof(XCodeRecord) == 1332, "XCodeRecord is 1,332 bytes");
#endif
