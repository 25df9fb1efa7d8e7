/* The SSP1126 cash-register link: the received message, its checks and the register's request
 * table (what each processing code and sub-type starts, which permission byte guards it and which
 * code the later answers carry), and the field 39 of the cancel answer by reason. */
#pragma once

#include <stdint.h>

#include <atomic>

#include "host/iso8583.h"

/* The last message the register sent, from its MTI on, and its length (-1 once taken). */
extern unsigned char SSP1126_Buff[3000];
extern std::atomic<int32_t> msgLength;

/* The operations the request table starts. */
enum Ssp1126Op : uint8_t {
    SSPOP_LAST_TRANSACTION,
    SSPOP_BALANCE,
    SSPOP_PAYMENT_SERVICE,
    SSPOP_PAYMENT_SERVICE_AMOUNT,
    SSPOP_PAYMENT_SERVICE_NEW,
    SSPOP_PURCHASE_CARD_FIRST,
    SSPOP_PURCHASE_AMOUNT,
    SSPOP_PURCHASE_AMOUNT_FIRST,
    SSPOP_BILL_PAYMENT,
    SSPOP_MCI_BILL,
    SSPOP_TCI_BILL,
    SSPOP_PIN_CHARGE,
    SSPOP_TOPUP,
    SSPOP_REPORTS,
    SSPOP_AUTHORIZED_OPERATIONS,
    SSPOP_QR_PURCHASE,
    SSPOP_QR_START_PAYMENT,
    SSPOP_QR_INQUIRY,
    SSPOP_ECHO_TEST,
    SSPOP_TERMINAL_ID,
    SSPOP_CARD_AMOUNT,
    SSPOP_QR_INQUIRY_RESULT,
};

/* One row of the request table. */
struct Ssp1126Request {
    const char *code;        /* field 3 */
    const char *subtypes[3]; /* the sub-types (field 46) the row takes; none listed: any */
    uint16_t permission;     /* TerminalConfig byte that must not be 0; 0: always permitted */
    const char *current;     /* what SSP1126PrCode becomes; null: stays cleared */
    uint8_t clearsCancelled; /* 1: SSP1126CancledTransaction is cleared too */
    uint8_t step;            /* the step handed to the operation (bills: 0, 1, 2) */
    Ssp1126Op op;
    const char *nameEn;      /* line 2 of "Access Restricted" (null: never refused) */
    const char *nameFa;      /* the same in Windows-1256 */
};

/* The first row that takes the code and sub-type (null or "" for none), or null: the register
 * gets the cancel answer "98". */
const Ssp1126Request *SSP1126_FindRequest(const char *code, const char *subtype);

/* Line 1 of the refusal box: "Access Restricted", or the Windows-1256 Persian text. */
const char *SSP1126_NoAccessText(int persian);

/* Field 39 of the cancel answer for a reason: 200 "99", 2 "35", 84 "A1", 104 "08", else "98". */
const char *SSP1126_CancelReasonCode(int reason);

/* Unpacks a received message (from the MTI on) into a zeroed message object and checks it: 1 when
 * the unpacking succeeded (MTI 0300, fields in place, MAC good) and every present field has data
 * no longer than the message, else 0. The caller frees the object either way. */
int SSP1126_CheckMessage(IsoMessage *message, const unsigned char *buffer, int length);

/* The processing code of a received message: 1 with the six digits and a NUL in out when the
 * message checks out and has field 3, else 0 with an empty out. */
int SSP1126_ProcessCodeOf(const unsigned char *buffer, int length, char out[7]);

/* SSP1126_ProcessCodeOf of SSP1126_Buff and msgLength; the message stays in place. */
int SSP1126_GetProcessCode(char out[7]);

/* ---- card data ---- */

/* Field 3 of the card data for an operation kind (0 "310003", 1 "000003", 2 "400003",
 * 3 "170003", 4 "300003", 5 "370003", 9 "180003", 16 "600003", 17 "800003"); null for any other. */
const char *SSP1126CardDataCode(int kind);

/* The PAN of a track 2: the characters before the '=' when it stands at position 15 to 20, else
 * empty. out holds 21 bytes. Returns the PAN's length. */
int SSP1126PanFromTrack2(const char *track2, char out[21]);

/* The masked PAN (first 6 digits, "-##-", and for 16 or 19 digits the last 4) and the SHA-1 and
 * SHA-256 of the PAN as upper-case hex; nothing is written for a null PAN. Each output may be
 * null; masked holds 32 bytes, sha1 41, sha256 65. */
void SSP1126MaskPan(const char *pan, char *masked, char *sha1, char *sha256);

/* Field 61 of the card data: the PAN zero-padded to whole 8-byte blocks, each enciphered with
 * single DES under the card-data key ("ecr_card_key" of the host-key file), as the decimal value
 * of every ciphertext byte, joined by '-'. Every block goes out, so the register can decipher the
 * whole PAN whatever its length. out holds 100 bytes; an empty PAN gives an empty text. Returns
 * the text's length. */
int SSP1126EncipherPan(const char *pan, char out[100]);

/* ---- control answers ---- */

/* The processing code of the current request: six digits and a NUL; empty (all zero) when none
 * is current, which goes out as "000000". */
extern char SSP1126PrCode[20];

/* "YYMMDDhhmmss" of the terminal clock (fields 12, 13 and 59 of the terminal's messages). */
void SSP1126_ClockText(char out[13]);
/* Field 41: the terminal id of the terminal configuration. */
void SSP1126_SetTerminalId(IsoMessage *message);

/* Packs a control answer of the terminal into out (cap bytes; 1,400 suffice), as the register
 * reads it: length, header, "0300", fields 3 (SSP1126PrCode), 12 hhmmss, 13 MMDD, 39, 41 (the
 * terminal id) and the MAC in 64. The acknowledgement ("15") carries field 3 "000000" and also
 * 11 (the transaction serial), 55 (the application version), 57 (the protocol version:
 * "V1.4.0.4", "V1.0.0.0" when central is 1), 58 (the device serial) and 59 YYMMDDhhmm. Returns
 * the packed length, or -1. */
int SSP1126_PackControlAnswer(const char *field39, int central, unsigned char *out, int cap);

/* ---- the link ---- */

/* The listening socket, the connection the terminal receives on and sends to, the last accepted
 * connection and the central mode's connection; -1 when none. */
extern std::atomic<int32_t> iNetSocket;
extern std::atomic<int32_t> iClientSocket;
extern std::atomic<int32_t> iSSPSocket;
extern std::atomic<int32_t> iCentralSocket;
/* 1: the next send is dropped (and reports -1). */
extern std::atomic<int32_t> SSPDisposePressed;
/* 1 when the last send was card data or a cancel. */
extern std::atomic<int32_t> SSPSendCardData;

/* The most a single send to the register may carry. */
#define SSP1126_MAX_SEND 10240

/* Sends a packed message to the register on the medium of TerminalConfig byte 461: the serial
 * send's result on RS232 or USB; on LAN 0 when the whole message went out, -1 on failure (also for
 * a message over SSP1126_MAX_SEND bytes, of which nothing is sent, and for a dropped send), -99
 * when the connection type is the LAN and its cable is out. Another medium gives its number. */
int SSP1126SendData(const unsigned char *data, int length, int cardData);

/* ---- the control answers sent ---- */

/* 255 once the card data went out and the register's amount request is expected. */
extern std::atomic<uint8_t> SSPInitCalled;

/* "15": sends the acknowledgement of a new request; is_block_RS232 becomes 0 (a session runs).
 * Returns the send's result. */
int SSP1126_SendAckOp(int ignored);
/* "16"; is_block_RS232 becomes 0. */
void SSP1126_SendNakOp(int ignored);
/* "17", the end of exchange: then a 200 ms pause (not in the central mode), is_block_RS232 1 and
 * SSP1126_ResetVariables(idle). 0, or -1 when the send failed. */
int SSP1126_SendEOTop(int ignored, int idle);
/* "08", no transaction: a 300 ms pause before on RS232 or USB; then is_block_RS232 1 and no
 * operation running. */
void SSP1126_SendNoTransactionOp(int ignored);
/* "04", invalid data: SSPInitCalled cleared before, no operation running after. */
void SSP1126_InvalidDataOp(int ignored);
/* "07", access restricted: as the invalid-data answer. */
void SSP1126_AccessRestrictionOp(int ignored);

/* 1 when the bytes are a whole register message (a 0300 whose fields fit and whose MAC is good),
 * 0 when they may still grow into one (they begin as a 0300 does), -1 when they never will. */
int SSP1126_MessageState(const unsigned char *buffer, int length);

/* Receives one register message from the connection into buffer (cap bytes, at most 3,000 used):
 * the first read waits the socket's time-out, then, while the bytes so far begin as a 0300 but do
 * not yet make a whole message, more reads follow, each waiting at most 200 ms, so a message that
 * arrives in several TCP pieces is taken whole. Returns the byte count, 0 when nothing came, or -1
 * when the connection failed or closed before anything came. */
int SSP1126_ReceiveMessage(int sock, unsigned char *buffer, int cap);

/* ---- the card-data message ---- */

/* The sub-type (field 46) of the current request, and the enciphered national id the host gave
 * a purchase of sub-type "101". */
extern char SSPfield46[20];
extern char EncryptedNationalID[50];
/* The number of purchase types the last card data offered. */
extern std::atomic<int32_t> buyTypeCnt;

/* The purchase-type list of a purchase's card data (field 57): "code*title*" per entry; first
 * code "0" ("Purchase", Persian when the terminal speaks it) when the authorisation record allows
 * plain purchase, then, for a PAN beginning "621986" or "589463", each purchase type whose card
 * segment the PAN continues with from its seventh digit. Only whole entries that fit in 300
 * characters are taken; *count is how many. out holds 301 bytes. Returns the text's length. */
int SSP1126_PurchaseTypeList(const char *pan, char out[301], int *count);

/* Packs the card data of an operation kind for the card in Track2 into out (1,400 bytes
 * suffice): 3 by the kind, 61 the enciphered PAN, 12, 13, 41, for a purchase 57 (the type list;
 * buyTypeCnt set) and 48 (the national id, sub-type "101"), for a payment service (16) 57 the walk's
 * amount requests (SSP1126PaymentServiceAmounts, when any), 62, 63 and 60. Returns the length or -1. */
int SSP1126_PackCardData(int kind, unsigned char *out, int cap);

/* ---- the last transaction for the register ---- */

union TransactionRecord;

/* Walks the journal from the newest record (at most 2,000), counting only records whose PAN text
 * is longer than 6 characters: without an RRN (null or empty) the first purchase-like record
 * (code "000000", "800000", "600000", "280000", or payment-service flag 1), with one the first
 * record of that RRN. 1 with the record in *out, else 0. */
int SSP1126_FindLastTransaction(const char *rrn, union TransactionRecord *out);

/* Packs the "000008" answer for the record (null: none found, field 39 "08"). Returns the length
 * or -1. */
int SSP1126_PackLastTransaction(const union TransactionRecord *rec, unsigned char *out, int cap);

/* The idle screen's resend of the last purchase (key 0 on protocol 2). The newest journal record
 * with a PAN of more than 6 characters counts; it is found when its code is "000000". Found: on
 * protocol 2 it goes to the register again (ECRLAN_SendLastTransaction on the LAN, else
 * ECR_SendLastTransaction); other protocols do nothing. Not found: on protocol 2 the LAN is
 * connected (VqLANInit; failing, "No Connection" and 0 at once) and gets an EOT, a serial line
 * "Waiting For Information" and an EOT; other protocols the "08" answer; then "Transactions" /
 * "Not Found" and the idle screen. 1 found, 0 not. */
int VQFindLastPurchaseTransaction(void);

/* ---- the session ---- */

/* 1 while an operation the register ordered runs: new requests get no acknowledgement. */
extern std::atomic<uint8_t> SSP1126DuringCurrentProcess;
/* 255 while a register-ordered operation owns the screen, 0 when the session ends. */
extern std::atomic<int32_t> SSP1126Operation;
/* 255 when the register sent something while a prompt waited for a key. */
extern std::atomic<uint8_t> SSP1126CancleRequest;
/* 1: the register cancelled the current transaction. */
extern std::atomic<uint8_t> SSP1126CancledTransaction;
/* Cleared when a session ends (the report items use it). */
extern std::atomic<uint8_t> SSP1126StopCancl;
/* 255 in a card-first purchase, 0 in an amount-first one. */
extern std::atomic<uint8_t> SSPPosFirst;
/* 1 once the alpha key was used in this purchase. */
extern std::atomic<int32_t> FirstAlpha;
/* Set for every register message; while 1, ESC ends the acknowledgement wait and a printer fault
 * cancels the register's transaction. */
extern std::atomic<uint8_t> inOrderToWhenIWantTocancel;
/* 1 while a QR payment the register started runs; QrRegisterWay is the same flag. */
extern std::atomic<int32_t> VE724SSPWay;
extern std::atomic<int32_t> &QrRegisterWay;
/* The listener: started once per process; works while the loop flag is 1; closes and reopens its
 * socket, or re-establishes the LAN link first, when asked. The power-event thread sets the last
 * two when the screen saver starts. */
extern std::atomic<uint8_t> g_ucSspLanThreadExist;
extern std::atomic<uint8_t> g_ucSspNetLoopFlag;
extern std::atomic<uint8_t> g_ucSspNetReopenFlag;
extern std::atomic<uint8_t> g_ucSspNetReconnectFlag;

#ifdef __cplusplus
extern "C" {
#endif
/* The register's print text (field 48 of a payment-service order), NUL-terminated. */
extern char PrintAdditionalData[10000];
#ifdef __cplusplus
}
#endif

/* The port the listener binds on the terminal's own address. */
#define SSP1126_PORT 1197

/* Re-establishes the LAN link (VqLAN_GetConnect): on failure the "LAN_GetConnect Error" box and
 * 0; else the listener's loop, reopen and reconnect flags set, the listener thread started once
 * (never in the central mode), 255. */
int SSP1126LanInitialization(void);
/* 1 when the listening socket exists and reports no pending error. */
int SSP1126LanCheckLink(void);
/* The listener thread's body; never returns. One pass every 20 ms: accepts a register's connection
 * on port 1197 and, when no session runs, raises event 5 under the UI lock. A connection that
 * replaces an earlier one closes it. While a session runs (is_block_RS232 0: from the register's
 * first request to the session's end or time-out) the session keeps its connection and any other
 * is accepted and closed at once ("SSP1126LanRefuse" in the call log, a warning in the log); so is
 * one from another host than the register's address at any time, where the configuration names
 * that address (the cash-register server address). */
void *SSP1126LanCheckEvent(void *ignored);
/* Receives one message of the register's connection into SSP1126_Buff (200 ms per read; a message
 * in several pieces is taken whole): 0 with msgLength set and is_block_RS232 0, else 255. */
int SSP1126LanReceiveEvent(void *ignored);
/* Polls the register's serial port: the first byte, then the rest within 300 ms, is one message
 * (0, as above). A lone byte resets the port and ends the session's hold (255). */
int SSP1126RS232CheckEvent(void);
/* Ends the session: the serial port closed (RS232, USB), the fall-back connection forgotten, the
 * session flags cleared, the link reopened, the screen saver allowed. Returns 0. */
int SSP1126Disconnect(void);
/* Receives once; 1 when what came is the register's cancel (handed to the dispatcher in mode 2). */
int SSP1126_CheckCancelFromPc(void);

/* ---- the dispatcher ---- */

/* Takes the message out of SSP1126_Buff and acts on it. Mode 1: a message that came on its own
 * (may acknowledge and start operations); mode 2: the terminal looks for an answer (no
 * acknowledgement). Returns 4 acknowledged, 5 session ended, 6 bad or invalid, 8 cancelled (or
 * the acknowledgement failed, or the battery is low), 9 QR inquiry without data, 255 an operation
 * started or "000002", 0 anything else. */
int SSP1126IdentifyMsgType(int mode);
/* The cancel answer with field 39 by reason (SSP1126_CancelReasonCode); then the idle flag and
 * SSP1126_ResetVariables(1). Returns 0. */
int SSP1126_CancelOp(int reason);
/* Answers "395000": the newest qualifying journal record (or the one of the RRN) as "000008",
 * then the end of exchange; the idle screen. */
int SSP1126_SendLastTransaction(const char *rrn);

/* ---- the card data and the acknowledgement wait ---- */

/* Waits (60 s, timer 1) for the register's answer to the last message: 4 acknowledged, 5 session
 * ended, 6 invalid data, 8 cancelled (the register's cancel, ESC while the request may be
 * cancelled, the cancel flag, or the terminal back at idle), 255 "000002", 200 time-out, no
 * connection, the cable out, or on a serial line twelve silent polls (unless the handshake
 * setting is on). Other messages are dropped. No operation runs during the wait. */
int SSP1126_WaitForAck(void);
/* Sends the card data of an operation kind for the card in Track2 and waits for the register's
 * acknowledgement: 0 acknowledged, 5 the send failed, 255 the exchange had been cancelled (the
 * cancel answer went instead), else the wait's result. */
int SSP1126SendCardData(int kind);
/* The key handler of register-ordered operations: ESC cancels ("98"); the alpha key (7), once a
 * purchase, puts a dummy card in Track2 and, card first, sends it as a QR payment's card data. */
int SSP1126_KeyPress(void *data);

/* ---- the result of an operation the register ordered ---- */

#include <string>

/* A present field of a message as text; empty when the message is null or lacks it. */
std::string SSP1126_FieldText(const IsoMessage *message, int number);
/* A charge PIN's field 48 cut at '=' into its three parts (a missing part is empty); nothing is
 * cut short, however long a part is. */
void SSP1126_SplitPin(const std::string &text, std::string parts[3]);
/* Field 46 of a result: FormatTime_Print of the host answer's field 46 (less its first two
 * characters), else its field 7 (MMDDhhmmss), else the clock; the year is the clock's, or the
 * year before when the host's month and day lie after today's. out holds 22 bytes. */
void SSP1126_TransactionTime(const IsoMessage *host, char out[22]);

/* Reports an operation's outcome ("000008", "900003" for kind 18) built from the host answer
 * (may be null), the response code (field 39), the extra text (field 105, MAC then in 128; may
 * be null), the amount text (null or "0": the host's field 4) and the journal record (field 56;
 * may be null); then, unless the host's processing code is "400000" or "310000", waits for the
 * register's acknowledgement; the end of exchange with the idle flag follows. 0 acknowledged or
 * none due, 200 the send failed or the wait timed out, 5 the register ended the session, 8 the
 * exchange was cancelled during the wait, 255 cancelled before sending or any other answer. */
int SSP1126_ResultReceivedWithRespCode(int kind, const IsoMessage *host, const char *resp, const char *extra,
                                       const char *amount, const union TransactionRecord *record, int idle);
/* The QR payment's result (no fields 5, 56, 105): nothing when the printer check fails (255);
 * without the register's acknowledgement (unless noWait) the cancel answer by the wait's result
 * instead of the end of exchange (255). 0 when the exchange closed normally. */
int SSP1126_ResultReceivedWithRespCode_QRWay(int kind, const IsoMessage *host, const char *resp, const char *amount,
                                             int noWait);
/* The QR inquiry's answer: as the QR payment's result but never waits. */
int SSP1126_ResultReceivedWithRespCode_QR(int kind, const IsoMessage *host, const char *resp, const char *amount);
/* The QR inquiry's result while the register's inquiry order is served: "900003" with the
 * host's card (masked, and its SHA-1), amounts, serial, references and date (the clock's when
 * there is none), the response code and the terminal id; no acknowledgement, no end of exchange.
 * 0 sent, 255 the send failed. */
int SSP1126_ResultReceivedQrInquery(const IsoMessage *host, const char *resp);
/* The register's response code for a host response code: 0, 12, 20, 27, 28, 30, 33, 38, 43, 51,
 * 55, 57, 58, 61, 68, 69, 75, 78, 79, 80, 84, 91 stay; 13 gives 79, 25 gives 8, other codes of 1 to
 * 98 give 26, codes outside 0 to 98 give 96. */
int SSP1126_MapResponseCode(int code);

/* ---- the register's information orders ---- */

/* Sends one report message: kind 6 a report page ("380001"), kind 7 the authorised operations
 * ("390001"); field 48 the text, 57 the application version, 60 "100" when more is 0. More 0:
 * "Successfully" / "Sent", then the idle screen. Returns 255 for more 0 or 1 (else more itself);
 * 200 when the send failed ("No Connection" shown, the link reset). */
int SSP1126_ResultReceivedReport(int kind, const char *text, int more);
/* Answers "390000" with the permission list (bytes 573, 574, 579, 580, 575, 578, 577, 581, then
 * the payment service). */
int SSP1126GetAuthorizedOperations(void);
/* The permission list of "390001": "1*" or "0*" per operation. out holds 19 bytes. */
void SSP1126_AuthorizedList(char out[19]);
/* Answers "410000": the host echo test, whose result comes back through
 * SSP1126_ResultReceivedEchoTest. */
int SSP1126GetEchoTest(void);
/* "410003" with field 39 the echo test's result, then the end of exchange; 0 sent, 255 not. */
int SSP1126_ResultReceivedEchoTest(const char *code);
/* Answers "810000" ("Checking...", then SSP1126_sendTerminalID). */
int SSP1126GetTerminalID(void);
/* "810003" with field 39 "00", then the end of exchange; 0 sent, 255 not. */
int SSP1126_sendTerminalID(void);

/* Copies the host's register permissions of the authorisation record into the configuration
 * (bytes 573 to 582 as digit values, the name at 553; under switch profile 2 all '1' and
 * "DOVRA-SSP1126"), saves it and, once saved, reopens the register link. */
struct PosAuthorization;
void SSP1126FillAuthorization(const struct PosAuthorization *auth);

/* ---- the register's report order ---- */

/* The report request of the last "380000": fields 48, 57, 58, 59, 60 and 62 (kind, action,
 * selection, first date/serial/time, last date/time, date). */
extern char Report_SSP1126_RequestInfo[6][21];
/* The action and serial the journal report runs with. */
extern char ReportAction[6];
extern char PrintSerialId[21];
/* The most page text one report message carries (field 48). */
#define SSP1126_PAGE_TEXT 999

/* Fills the report request from the register's message and asks for the merchant password:
 * field 61 when present, else the "Terminal Pass" form. A field longer than its slot (the
 * action over 5 characters) or a password over 10 is "Invalid Data" and "04"; nothing runs. */
int SSP1126Report_GetTermPin(IsoMessage *request);
/* Checks the merchant password under the merchant failure counter and lock (wiped after): right,
 * the report runs; wrong or locked, "Error" / "Invalid Pin" and "04", the idle screen after 3 s
 * or a key. */
int SSP1126Report_MerchantGetPin(char *text);
/* Runs the requested report; "Invalid Data" and "04" when none could. */
int SSP1126GetReport(int ignored, char (*request)[21]);
/* Sends the journal report's items as pages of whole items (at most SSP1126_PAGE_TEXT
 * characters each; more 1 on all but the last, which carries the caller's flag): the report
 * message's result, 200 when a page did not go out, -6 after Cancel ("98"), 1 without items. */
int SSP1126_GetReportItems(const union TransactionRecord *items, int count, int more);

/* One block of the totals report: the record count and the sum of the amounts (empty: none). */
struct Ssp1126Totals {
    uint16_t count;
    char sum[41];
};
/* The totals report between two Solar Hijri dates over the journal: bill, charge PIN, top-up,
 * purchase, multiple charge, payment service. */
int SSP1126TotalBill_Sum(const char *first, const char *last);
/* "4*" then "NNNNNN*sum*" per block; and its sending as the last report page. */
std::string SSP1126_ReportSumText(const Ssp1126Totals blocks[6]);
int SSP1126_GetReportSum(const Ssp1126Totals blocks[6]);

/* Resets the register link's state (nothing without a register protocol): FirstAlpha,
 * SSPCancelPressed, SSP1126Operation, SSP1126DuringCurrentProcess and the new payment-service
 * flag cleared, IsInIdle the idle flag, is_block_RS232 1, and the link reopened
 * (fn_PCPOS_Initialize). Writes no file. Returns 0. */
int SSP1126_ResetVariables(int idle);
