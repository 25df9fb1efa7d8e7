/* The ISO 8583 message object, its field table and the packers for the acquirer's switch and the
 * SSP1126 cash-register link. */
#ifndef HOST_ISO8583_H
#define HOST_ISO8583_H

#include <stdint.h>

/* The entry codes of the current transaction (TransactionType, vq_TransactionType). */
#include "mcore/trntype.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISO_FIELD_SLOTS 130
#define ISO_PACKAGER_FIELDS 129

/* One field value: the bytes (no terminator) and their count. Pair and bytes share one block. */
typedef struct IsoField {
    unsigned char *data;
    int32_t len;
} IsoField;

typedef struct IsoMessage {
    int32_t headerLength;          /* CreateMessage sets 5 */
    int32_t lengthPrefix;          /* 2 with the 2-byte length in front, 0 without */
    unsigned char header[5];
    char mti[4];                   /* no terminator */
    unsigned char bitmap[16];      /* primary, then secondary */
    int32_t highestField;          /* never lowered */
    IsoField *fields[ISO_FIELD_SLOTS];
    uint8_t keepField48;
    uint8_t macVerified;           /* ISO_Unpack: 1 when the answer's MAC was compared and matched */
    uint32_t heldSlots[(ISO_FIELD_SLOTS + 31) / 32]; /* slots holding a block, bit n % 32 of word n / 32 */
} IsoMessage;

enum {
    ISO_UNDEFINED = 0,
    ISO_NUMERIC = 1,
    ISO_BITMAP = 2,
    ISO_LLNUM = 3,
    ISO_NUMERIC2 = 4,
    ISO_LLCHAR = 5,
    ISO_LLLCHAR = 6,
    ISO_CHAR = 7,
    ISO_BINARY = 8,
    ISO_LLLBCD = 9,
};

enum { ISO_ALIGN_RIGHT = 1, ISO_ALIGN_LEFT = 2 };

typedef struct {
    uint8_t type;
    uint8_t alignment;
    uint8_t pad;
    uint8_t spare;
    int32_t max;
} PackagerField;

extern const PackagerField Packager[ISO_PACKAGER_FIELDS];


void CreateMessage(const char *mti, IsoMessage *message);
void Packager_SetHeader(IsoMessage *message, const char *digits);
void SetMti(IsoMessage *message, const char *mti);
/* Field numbers 0 to 129 (others are ignored); bitmap bits for 1 to 128. */
void SetField(IsoMessage *message, int number, const void *data, int length);
void RemoveField(IsoMessage *message, int number);
int HasField(const IsoMessage *message, int number);
void SetLengthField(int length, unsigned char out[2]);
void SetTxnTypeStruct(int origin, int cardSource, int pinEntry, int purchaseRef);
void SetTxnTypeField(IsoMessage *message, const TransactionType *codes);
void ISO_FreeMem(IsoMessage *message);

/* Packs into buffer (capacity bytes). Returns the total length, or -1 for a present field that the
 * table leaves undefined, a value over its maximum, or output that does not fit. */
int ISO_Pack(IsoMessage *message, unsigned char *buffer, int capacity);
/* Unpacks a switch answer into a zeroed message whose header length is set. Returns the bytes
 * consumed or -1. The answer's effects on the terminal's state run only after its MAC matched,
 * whatever its field 39; an answer that cannot be read or whose MAC fails gives -1 with no effect
 * and no field left in the message (MTI "0000"). */
int ISO_Unpack(IsoMessage *message, const unsigned char *buffer, int length);
/* The field walk and MAC check of ISO_Unpack without any effect on the terminal's state: the MTI
 * at mti_pos, *mac_match 1 when the last 8 bytes are the MAC (under MPK, or the fixed key of a
 * 0700). Returns the bytes consumed or -1. */
int ISO_Decode(IsoMessage *message, const unsigned char *buffer, int length, int mti_pos, int *mac_match);
int ISO_Pack_SSP1126(IsoMessage *message, unsigned char *buffer, int capacity);
/* buffer begins at the MTI. */
int ISO_Unpack_SSP1126(IsoMessage *message, const unsigned char *buffer, int length);

/* Field coders. Packers write the field and return the bytes written; unpackers read at most
 * avail bytes, store the value with SetField and return the bytes consumed, or -1 when the field
 * does not fit in avail bytes or its length prefix is not decimal. */
typedef int (*IsoPackFn)(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
typedef int (*IsoUnpackFn)(IsoMessage *message, const unsigned char *in, int avail, const PackagerField *entry,
                           int number);
int Pack_IFB_NUMERIC(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_BITMAP(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_LLNUM(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_LLCHAR(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_LLLCHAR(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IF_CHAR(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_BINARY(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int Pack_IFB_LLLBCD(const unsigned char *value, int alignment, int pad, int n, unsigned char *out, int max);
int UnPack_IFB_NUMERIC(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IFB_LLNUM(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IFB_LLCHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IFB_LLLCHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IF_CHAR(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IFB_BINARY(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
int UnPack_IFB_LLLBCD(IsoMessage *m, const unsigned char *in, int avail, const PackagerField *e, int number);
extern const IsoPackFn _packDispatcher[10];
extern const IsoUnpackFn _unpackDispatcher[10];

/* 1 when the field's declared length (its BCD prefix at in, read within avail bytes) is decimal
 * and within the table maximum (check_max 0: only decimal and within avail), else 0. */
int UnPack_CheckFieldLength(const unsigned char *in, int avail, int number, int check_max);

#ifdef __cplusplus
}
#endif

#endif
