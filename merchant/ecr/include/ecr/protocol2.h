/* The cash-register link in which the terminal speaks first (protocol 2, serial): after a card
 * read the terminal sends the card information, the register answers with one control byte and
 * then an authorisation request; the purchase's outcome goes back as a result frame.
 *
 * Frames: STX, LEN (two bytes of packed BCD: the bytes from the type through the zero byte before
 * ETX), type, data, ETX, LRC (exclusive OR of the bytes from LEN through ETX). The list frame of
 * the segment list has a BCD text length instead of ETX and five zero bytes after its LRC.
 *
 * Every received request is checked whole before anything is taken from it: LEN must match the
 * bytes received, ETX and LRC must be right, and no field (print data, items, account amounts,
 * purchase ids, QR factor) may run past ETX; otherwise it is refused with NAK.
 * Main thread only. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "mcore/trnrecord.h"

#define P2_STX 0x02
#define P2_ETX 0x03
#define P2_EOT 0x04
#define P2_ACK 0x06
#define P2_NAK 0x15

#define P2_CARD_INFO 0x89
#define P2_REQUEST 0x91
#define P2_RESULT 0x92
#define P2_SEGMENTS 0x93
#define P2_QR_INQUIRY 0x94

/* Frame sizes: the card information and the result. */
#define P2_CARD_INFO_SIZE 45
#define P2_RESULT_SIZE 100
/* Most bytes one receive call takes, and so the longest request. */
#define P2_RECEIVE_MAX 2044
/* The segment list's text keeps whole entries within this many bytes (its 200-byte buffer). */
#define P2_SEGMENT_TEXT_MAX 187
#define P2_PRINT_MAX 999

/* ---- the exchange's globals ---- */
extern unsigned char Buffer89[200];
extern unsigned char Buffer91[P2_RECEIVE_MAX + 1];
extern unsigned char Buffer92[128];
/* The request as the terminal keeps it (see P2Request for the fields). */
extern unsigned char Auth_Response[1197];
extern char Total_Amount[17];
extern int16_t AckType_P2;
extern char QRFactor[100];
/* Shared-account terminal: the total (slot 0) and the ten account amounts, as text without
 * leading zeros and as packed BCD. */
extern char _Total_AmountAll[11][17];
extern unsigned char BcdAmountTempAll[11][9];
extern unsigned char BcdAmountTemp[12];
extern unsigned char BcdAmountBonusTemp[9];
/* 1 lets the cashier's Cancel key end a control-byte wait. */
extern std::atomic<uint8_t> Cancelable;

/* ---- the request, parsed ---- */

enum P2IdKind { P2_ID_NONE = 0, P2_ID_SINGLE = '0', P2_ID_LIST = '1' };

typedef struct P2Request {
    uint8_t type;             /* 0x91 or 0x94 */
    uint8_t echo;
    uint8_t reserved[3];      /* request bytes 5-7 */
    uint8_t amount[8];        /* 16 digits packed BCD */
    char amountText[17];      /* without leading zeros; empty for zero */
    int32_t segment;          /* the segment row, 255 for none */
    uint8_t caller[6];
    uint8_t printFlag;
    int32_t printLength;      /* 0..999 */
    char print[P2_PRINT_MAX + 1];
    int32_t itemCount;
    uint8_t lastItem[17];
    uint8_t accounts[10][8];  /* shared-account terminal only */
    int32_t idKind;           /* P2IdKind */
    char singleId[31];        /* 30 digits of the single id */
    int32_t idListLength;
    char idList[1000];        /* the list as sent, NUL-terminated */
    char qrFactor[21];        /* the QR factor as sent (20 characters) */
    uint8_t final[2];
    /* Type 0x94: the QR id without its '0' padding, and the 12-character amount. */
    char qrId[21];
    char qrAmount[13];
    /* P2_CHECK_* bits: LEN, ETX or LRC that disagree with the frame (not refused; logged). */
    uint8_t frameChecks;
} P2Request;

enum { P2_CHECK_LEN = 1, P2_CHECK_ETX = 2, P2_CHECK_LRC = 4 };

/* The layout the request follows: the shared-account terminal's ten account amounts and single
 * id only; a QR purchase's factor and no id block. */
typedef struct P2Layout {
    int shareAcc;
    int qr;
} P2Layout;

/* Parses the n bytes received (44 to P2_RECEIVE_MAX, lead byte STX, type 0x91 or 0x94) by
 * position, as if in the receive buffer whose bytes past the received ones hold spaces: fields
 * may run past n, bytes after the two final bytes are not read, and LEN, ETX and LRC are not
 * checked (a disagreement is noted in out->frameChecks). 0 when parsed into out; -1 when refused
 * (NAK): a field that would run past the buffer or its holding field, a print or id-list length
 * that is not three digits, non-decimal BCD where digits belong. */
int P2_ParseRequest(const unsigned char *frame, int n, const P2Layout *layout, P2Request *out);
/* One log line naming the P2_CHECK_* bits of a request taken (nothing for 0). */
void P2_LogFrameChecks(int n, int checks);

/* One purchase id of a list: the id (30 characters at most) and its amount (16 at most). */
typedef struct P2IdItem {
    char id[31];
    char amount[17];
} P2IdItem;
/* The items of a purchase-id list: the parts followed by ';', each "ID:AMOUNT:" (a part without
 * its ':' is ignored). Counts them all first; stores at most cap. Returns the count. */
int P2_SplitIdList(const char *list, int length, P2IdItem *items, int cap);

/* Auth_Response: the request as kept for the purchase flow (offsets). */
enum {
    P2_AR_LEAD = 0,
    P2_AR_TYPE = 1,
    P2_AR_ECHO = 2,
    P2_AR_RESERVED = 3,   // request bytes 5, 6, 7
    P2_AR_AMOUNT = 6,     // 8 bytes packed BCD
    P2_AR_SEGMENT = 14,   // decimal text, 7 bytes
    P2_AR_CALLER = 21,    // 6 bytes
    P2_AR_ITEMS = 27,     // the item count
    P2_AR_LAST_ITEM = 28, // 17 bytes
    P2_AR_FINAL = 45,     // 2 bytes
    P2_AR_ACCOUNTS = 47,  // 10 x 8 bytes packed BCD
    P2_AR_PRINT = 127,    // up to 999 bytes and a NUL
};
static_assert(P2_AR_PRINT + P2_PRINT_MAX + 1 <= static_cast<int>(sizeof Auth_Response), "the request fits");
/* Keeps the request in Auth_Response (and its print data in PrintAdditionalData). */
void P2_KeepRequest(const P2Request &r);
/* 1 while a cash-register request waits for its answer: Cancel in a form answers the register. */
extern std::atomic<int32_t> PcPosResp;

/* ---- frames ---- */

/* The exclusive OR of count bytes. */
unsigned char Get_LRC(const unsigned char *data, int count);
/* A frame of type with data (n bytes, then the terminal's zero byte) at out (n + 6 bytes);
 * returns its length, or -1 when n is above 9,993. */
int P2_BuildFrame(unsigned char type, const unsigned char *data, int n, unsigned char *out);
/* A list frame of type with the text (L bytes) at out (13 + L bytes); returns its length. */
int P2_BuildListFrame(unsigned char type, const char *text, int L, unsigned char *out);
/* 1 when the two bytes are the packed BCD of a number, which goes to *value. */
int P2_Bcd2(const unsigned char *bcd, int *value);

/* The PAN field (20 bytes at out): the clear PAN, or with TerminalConfig byte 552 set its raw
 * SHA-1 digest; 255 (field zero) when hashing and the PAN has 15 characters or fewer. */
int ECRMaskPan(const char *pan, unsigned char *out);
/* The response text of the serial link (17 bytes at out); the LAN link's adds "14". */
int Get_Response_Code_Desc(const char *code, char *out);
int VqLAN_Get_Response_Code_Desc(const char *code, char *out);
/* 1 for the approved code "00". */
int P2_Approved(const char *code);

/* The card information frame of the PAN and terminal id at out (45 bytes); 255 when the PAN
 * field cannot be made. */
int P2_BuildCardInfo(const char *pan, unsigned char *out);
/* The entries "ROW*TITLE*" of the purchase types that match track 2, whole entries within max
 * bytes; returns the text's length. */
int P2_SegmentText(const char *track2, char *out, int max);

/* The fields of a result frame. */
typedef struct P2Result {
    uint8_t echo;
    char code[3];
    char text[17];
    char approval[7];     /* bytes 27-32; shorter texts are zero-filled */
    uint8_t amount[6];    /* packed BCD; zero unless approved */
    uint8_t second[6];
    uint8_t pan[20];
    char stan[7];
    char rrn[13];
} P2Result;
/* The 100-byte result frame at out. */
int P2_BuildResult(const P2Result *r, unsigned char *out);

/* ---- the serial link ---- */

int fn_Call_ECR(void);
int fn_Send_Info_Message(void);
int fn_Send_Segments_Message(void);
int fn_Get_Auth_Message(void);
int fn_Get_Auth_Message_ShareAcc(void);
int fn_Fill_TLV(void);
int fn_Fill_TLV_ShareAcc(void);
int fn_Send_Auth_Response(const char *code, const char *stan, const char *unused, const char *approval,
                          const char *rrn);
int fn_Send_Auth_Response_ShareAcc(const char *code, const char *stan, const char *unused, const char *approval,
                                   const char *rrn);
int ECR_SendLastTransaction(const TransactionRecord *rec);
int Get_ACK_NAK_Msg(int ticks);
int Get_ACK_NAK_Msg_LastTransaction(void);
int Get_ACK_NAK_Msg_TOPC(void);
int Send_ACK(void);
int Send_NAK(void);
int Send_EOT(void);
/* The QR purchase a register asked for: makes the QR content of the amount and factor, shows it
 * and inquires; 0 after the inquiry ran, -1 when no content could be made. */
int16_t PC2POS_QR(const char *amount, const char *factor);

/* ---- the request, shared by the serial and LAN links ---- */

/* Takes the request of n bytes in Buffer91 (share: the shared-account layout; lan: the LAN link's
 * control bytes and rules): 0 when it was acknowledged and kept, 255 when it was refused (NAK, or
 * the purchase-id refusals) or was a QR inquiry. */
int P2_TakeRequest(int n, int share, int lan);
/* 1 when the ten account amounts (packed BCD, 16 digits each) add up to no more than the total,
 * read as unsigned 64-bit numbers; 0 otherwise (also for a nibble that is not a digit). */
int P2_ShareAccountsFit(const uint8_t total[8], const uint8_t accounts[10][8]);

/* ---- protocol 2 over the LAN: the terminal dials the register ---- */

extern char lANIP[16];
extern char lANPort[8];
extern int32_t iLANSocket;
extern std::atomic<int32_t> SetIp;

/* Prepares the terminal's own Ethernet address for the register link: nothing in the central mode
 * or unless the terminal's own connection is dial-up (SetIp 0); once SetIp is 0 nothing more.
 * "Prepare Connection", then the static address of TerminalConfig bytes 486, 502 and 518 (byte
 * 484 is 2) or DHCP (any other value, which becomes 1). 0 when ready, else the negative DHCP
 * state or the address read's result (kept in SetIp). Callable from any thread: one prepares
 * at a time, and a caller that waited finds the address ready. */
int VqLAN_GetConnect(void);
/* Connects iLANSocket to lANIP:lANPort: 0, -68 (refused or not within 20 s), or the address error. */
int VqLANTcpDial(void);
/* Sends on iLANSocket in pieces of at most 10,240 bytes, each after 20 ms, the socket's time-outs
 * set to timeout seconds: 0, or -1 when a piece did not go out whole. */
int VqLANTcpSend(const unsigned char *data, uint16_t len, int timeout);
/* One receive of up to cap bytes within 50 s (timer slot 0): 0 with *len, 255 on time-out or ESC
 * while Cancelable is 1. */
int VqLANTcpReceive(unsigned char *buf, uint16_t cap, int unused, uint16_t *len);
unsigned char VqLAN_Get_LRC(const unsigned char *data, int count);
/* The register's control byte, or 255. */
int VqLAN_Get_ACK_NAK_Msg(void);
int VqLAN_Send_ACK(void);
/* Send NAK and EOT; no register exchange runs afterwards (is_block_RS232 1). 0 when sent, 255
 * otherwise (no connection). */
int VqLAN_Send_NAK(void);
int VqLAN_Send_EOT(void);
int VqLAN_Send_Info_Message(void);
int VqLAN_Send_Segments_Message(void);
int VqLAN_Get_Auth_Message(void);
int VqLAN_Get_Auth_Message_ShareAcc(void);
int VqLAN_Fill_TLV(void);
int VqLAN_Fill_TLV_ShareAcc(void);
int VqLAN_Send_Auth_Response_ShareAcc(const char *code, const char *stan, const char *unused, const char *approval,
                                      const char *rrn);
/* The result frame of the live purchase in Buffer92 (the host message's amounts; the LAN's texts
 * with lan): its length, or -1 without a card number. */
int P2_BuildLiveResult(const char *code, const char *stan, const char *approval, const char *rrn, int second,
                       int lan);
/* The result frame of a journal record in Buffer92, built from the record alone (its code, amounts,
 * card number field as stored, trace number and RRN): its length. The plain resend's (shareAcc 0)
 * has the LAN's texts and the trace number in bytes 27-32; the shared-account resend's has the
 * texts of its link (the LAN's with lan) and the approval code there, as the live result has. */
int P2_BuildRecordResult(const TransactionRecord *rec, int shareAcc, int lan);
/* The plain resend's frame: P2_BuildRecordResult(rec, 0, 1). */
int P2_BuildLastResult(const TransactionRecord *rec);
/* The exchange after a card read at idle, on the serial line or (lan) the LAN connection already
 * made: 0 with the request's tree built, 7 for the payment-service menu, 255 otherwise. */
int P2_CallFlow(int lan);

/* The LAN link's entry points: the dial (0, 255 without a LAN configuration or address, else the
 * low byte of the dial's result), the exchange after a card read (0, 7, 188 no connection, 255),
 * the result frame (0 after the register's ACK and the EOT, 255), the resend of a journal record. */
int VqLANInit(void);
int VqLAN_Call_PC(void);
int VqLAN_Send_Auth_Response(const char *code, const char *stan, const char *unused, const char *approval,
                             const char *rrn);
int ECRLAN_SendLastTransaction(const TransactionRecord *rec);
/* The resend's trace (its name, the record's processing code and RRN, the result); the result. */
int P2_TraceResend(const char *what, const TransactionRecord *rec, int result);
/* The segment list frame of track 2 at frame (200 bytes), with the box "Waiting For Amount"; its
 * length. */
int P2_SegmentsFrame(unsigned char *frame);

/* ---- the central mode (protocol 5 on the LAN) ---- */

#define CENTRAL_HANDSHAKE_SIZE 20
/* Sends "Pos:", the terminal id, "?" and zero bytes (20 bytes) on the central connection:
 * VqLANTcpSend's result. */
int CentralHandShake(void);
/* After a card read: "Connect to ECR", the dial (188 when it fails), "Waiting For Information",
 * the handshake, CentralgotoMenu 1, then the SSP1126 transport started on the connection (not
 * when the handshake did not go out or its 20 s ran out); 1, or 255 when the cashier cancelled. */
int Central_Call_PC(void);
