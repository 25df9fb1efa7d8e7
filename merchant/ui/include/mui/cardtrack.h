/* The card data of the transaction being started: the tracks the poll copied from a swipe, and
 * the phone token read from the PIN pad or the built-in reader. */
#pragma once

#include <stddef.h>
#include <stdint.h>

extern char Track1[100];
extern char Track2[80];
extern char Track3[120];
/* The PAN text of the current card, filled by the flows' card handlers. */
extern char PANlen[30];
/* Replaces the stored tracks with the ones read (each cut to its buffer) and wipes the reader's
 * copies. */
void StoreSwipedTracks(char *t1, size_t n1, char *t2, size_t n2, char *t3, size_t n3);
/* The phone-token text as read. */
extern char NFC_Buff[600];
/* Wipes the tracks, the PAN text, the phone-token text and the phone-token record (it holds the
 * token's PAN too). Every flow that read a card calls it at each of its ends (approved, declined,
 * failed), once nothing of the flow reads the card any more; the settlement of an approval calls
 * it through SettleInput::wipeCard. */
void CardData_Wipe(void);

/* The contactless stored-value card as the idle poll read it: block 28 in CL_Buff (balance in
 * bytes 0-2), the serial (length byte, then the UID), the card id and the balance text. Also the
 * first answer byte of a PIN-pad contactless event ('m' a phone) lands in CL_Buff[0]. */
extern uint8_t CL_Buff[300];
extern uint8_t CL_Serial[12];
extern uint8_t CL_Id;
extern char CL_Balance_JG[20];

/* The phone-token record. */
typedef struct NfcTagRecord {
    uint8_t kind;      /* 0 a card, 1 kind-1 token, 2 kind-2 token */
    char first[20];    /* 1 the token's first '|' part */
    uint8_t state;     /* 21 1 loaded into Track2, 2 parsed by the card handler */
    char pan[300];     /* 22 the token's PAN */
    char third[5];     /* 322 the third part */
    char token[350];   /* 327 the whole token text */
} NfcTagRecord;
static_assert(sizeof(NfcTagRecord) == 677, "the phone-token record is 677 bytes");
extern NfcTagRecord NFC_Tag;

/* The 28-byte gesture record of the UI library. */
typedef struct GestureRecord {
    int32_t kind; /* 0 0..3 */
    uint8_t pad4[4];
    float length; /* 8 pixels */
    uint8_t pad12[4];
    int32_t x;    /* 16 */
    uint8_t pad20[4];
    int32_t y;    /* 24 */
} GestureRecord;
static_assert(sizeof(GestureRecord) == 28, "the gesture record is 28 bytes");
