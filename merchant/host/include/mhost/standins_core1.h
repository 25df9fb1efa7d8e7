/* Stand-ins for the host-messaging parts the core utilities use: the parsed message with its
 * field bitmap and per-field data, and the current card's track-2 text. Delete this header and
 * src/standins_core1.cpp when the message object and the card data join this library. */
#pragma once

/* The parsed ISO 8583 message, reduced to what the utilities read. */
typedef struct IsoField {
    unsigned char *data;
    int len;
} IsoField;

typedef struct IsoMessage {
    unsigned char bitmap[16]; /* bit 7 of byte 0 is field 1 */
    IsoField field[129];
} IsoMessage;

/* 1 when the field's bit is set, else 0. */
int HasField(const IsoMessage *msg, int field);
/* Stores a copy of the field's data and sets its bit; 0 done, -1 for a bad field or no memory. */
int SetField(IsoMessage *msg, int field, const unsigned char *data, int len);
/* Frees every field's data. */
void ISO_FreeMem(IsoMessage *msg);
/* The field's data pointer (through *data) and length; 0 and null for an absent field. */
int ISO_FieldData(const IsoMessage *msg, int field, const unsigned char **data);

/* The current card's track-2 text (80 bytes, zero-terminated). */
extern char Track2[80];
