/* The PIN-pad frame: the command record of one exchange, the frame codec with its XOR check byte
 * and the request items of the 0xFF command families. Depends on nothing but the C library, so
 * other pad links may reuse the items, the check byte and the length rule. */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Room of the send and reply data of a record, and the longest frame on the line. */
#define PINPAD_DATA_MAX 8192
#define PINPAD_FRAME_MAX 8192
/* The most data bytes a classic frame carries (one length byte). */
#define PINPAD_CLASSIC_MAX 255

/* Results of the link. */
#define PINPAD_ERR_SHUT (-4444)        /* the link is shut: nothing sent */
#define PINPAD_ERR_ESC (-3333)         /* ESC on the terminal's keyboard during a watched wait */
#define PINPAD_ERR_ENTER (-3334)       /* ENTER on the terminal's keyboard during the OK/cancel wait */
#define PINPAD_ERR_SHORT (-10001)      /* answer shorter than its header says, or too much reply data */
#define PINPAD_ERR_MISMATCH (-10003)   /* wrong classic answer, or no answer */
#define PINPAD_ERR_CHECK (-10006)      /* check byte wrong */
#define PINPAD_ERR_TOO_LONG (-10010)   /* the request does not fit a frame: nothing sent */

/* Lead bytes of the framed kinds; any other kind is a classic command number. */
#define PINPAD_KIND_STX 0x02
#define PINPAD_KIND_F0 0xF0
#define PINPAD_KIND_F1 0xF1
#define PINPAD_KIND_F2 0xF2
#define PINPAD_KIND_F3 0xF3
#define PINPAD_KIND_FF 0xFF

/* One exchange: filled by the caller, completed by the answer. */
typedef struct PinpadCommand {
    uint8_t frameKind;                    /* 0 lead byte of the request (0xF2 after an 0xF2 answer) */
    uint8_t cmdClass;                     /* 1 class of an 0xFF frame */
    uint8_t cmdNumber;                    /* 2 sub-command, or command of an 0xF1/0x02 frame */
    uint8_t sendData[PINPAD_DATA_MAX];    /* 3 */
    uint8_t replyData[PINPAD_DATA_MAX];   /* 8195 */
    int32_t sendLength;
    int32_t replyLength;
    int32_t status;
} PinpadCommand;
static_assert(offsetof(PinpadCommand, frameKind) == 0, "frame kind at 0");
static_assert(offsetof(PinpadCommand, cmdClass) == 1, "class at 1");
static_assert(offsetof(PinpadCommand, cmdNumber) == 2, "command at 2");
static_assert(offsetof(PinpadCommand, sendData) == 3, "send data at 3");
static_assert(offsetof(PinpadCommand, replyData) == 8195, "reply data at 8195");
static_assert(offsetof(PinpadCommand, replyLength) == offsetof(PinpadCommand, sendLength) + 4, "lengths in order");
static_assert(offsetof(PinpadCommand, status) == offsetof(PinpadCommand, replyLength) + 4, "status last");

/* XOR of seed and the length bytes, low 8 bits. */
int PubCalcLRC(const unsigned char *data, int length, int seed);
/* The request frame of a record into out (PINPAD_FRAME_MAX bytes); its length, or
 * PINPAD_ERR_TOO_LONG (nothing written) when the send data does not fit the frame. */
int PackData(unsigned char *out, const PinpadCommand *command);
/* Checks and unpacks an answer of count bytes: 0, PINPAD_ERR_SHORT, PINPAD_ERR_MISMATCH or
 * PINPAD_ERR_CHECK. Nothing is stored in the record unless the frame is whole and its check byte
 * right, except the frame kind 0xF2 of an 0xF2 answer. */
int UnpackData(const unsigned char *frame, int count, PinpadCommand *command);
/* Total length of a frame from its first three bytes. */
int GetRecvPackLen(const unsigned char *frame);

/* Request items: a 2-byte big-endian length and that many bytes. */
int SetParam(unsigned char *out, const void *bytes, int length);
/* An integer item: length 4 and the value big-endian; 6. */
int SetIntParam(unsigned char *out, int32_t value);
/* Copies at most outMax bytes of item index into out and returns the count copied; -1 when the
 * sequence has no such whole item. */
int GetParam(const unsigned char *data, int dataLength, int index, unsigned char *out, int outMax);
/* Up to 4 bytes of item index as a big-endian number (a shorter item gives the high bytes); 0
 * when the item is missing. */
int32_t GetIntParam(const unsigned char *data, int dataLength, int index);
/* Field index of text split at the separator, NUL-terminated into out: 0, -1 without text or
 * out, -2 when text has fewer fields (out empty). */
int GetValueFS(const char *text, const char *separator, int index, char *out);
