/* Results to the cash register: what a sale that a register, a PC or a weighing scale started
 * ended with, sent by the register's protocol (TerminalConfig bytes 460 and 461, the scale type
 * of byte 546). Main thread, or the SSP1126 listener thread when it raised the event that
 * started the sale; no lock of their own. */
#pragma once

#include <stdint.h>

#include "mcore/trnrecord.h"

struct MessagePage;

#ifdef __cplusplus
extern "C" {
#endif
/* The register's program version from its last protocol-1 request (empty: none). */
extern char version[20];
#ifdef __cplusplus
}
#endif

/* Reports every outcome but an approval: code is two digits, extra the SSP1126 answer's text
 * (may be null), record the journal record (a TransactionRecord; may be null only for protocols 4
 * and 5, and for protocol 1 and the Radin scale with a code other than "00"), screen a display
 * record whose title and first four lines are shown below "Send To PC" (may be null; when given,
 * the screen stays up to 3 s or until a key). The sender's result; 255 for serial protocol 2,
 * the protocols without a sender, and when nothing was sent. Marks the terminal idle and gives
 * the SSP1126 event back to the idle handler of the medium. */
int fnSendFailorResultToPC(const char *code, const char *extra, void *record, MessagePage *screen);
/* Reports an approval: the sender's result for protocols 2 to 5 (SSP1126: 0 confirmed, 5 refused,
 * 8 cancelled, 200 no answer, 255 other failure); 255 for protocol 1 (after the acknowledgement
 * step), the Radin scale and every other protocol (the Dibal scale gets nothing). */
int fnSendSuccessResultToPC(const TransactionRecord *record);
/* The protocol-1 approval's acknowledgement: registers of version 2.4 and below (or with no
 * version) expect none: 0. Else the register's control byte within 5 s: ACK or 0x16 gives the
 * end-of-transmission mark and 0; anything else 255. */
int SendToPc(void);
/* count bytes as 2 x count upper-case hex characters, no NUL (as Byte2Str). */
void Byte2Srt(const unsigned char *bytes, char *out, int count);

/* Ends a register purchase: protocol 1 and the Radin scale get the code-only answer (a cleared
 * header), then the request gate opens and the idle screen shows. 0. */
int fnPtpBuy_CancelOp(int code);
