/* Stand-ins for the cash-register links (merchant/ecr), with the names, arguments and results of
 * the real ones: the link start-up by TerminalConfig bytes 460 and 461, the SSP1126 calls and flags, the answers and end-of-transmission
 * marks sent to the register. Each records its calls for tests and answers what a test
 * scripted; the calls that answer the register also write the call log. Delete this header and src/ecr.cpp when the cash-register links
 * land. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* Opens (or restarts) the cash-register link by TerminalConfig bytes 460 (protocol) and 461
 * (medium): records both and returns 0. */
int fn_PCPOS_Initialize(void *ignored);
/* SSP1126_Buff, the last message received from the register, is the link's own. */
#include "ecr/ssp1126.h"
/* A code the register asked to have printed on the purchase receipt: Barcod_QRFlag '0' for a QR
 * code, '1' for a barcode, 0 when nothing is pending; the text in Qr_Barcode_Ravo. The purchase
 * receipt consumes both. Tests fill them; reset() clears them. */
extern unsigned char Barcod_QRFlag;
extern char Qr_Barcode_Ravo[1000];
int SSP1126LanReceiveEvent(void *ignored);
int SSP1126RS232CheckEvent(void);
int SSP1126IdentifyMsgType(int mode);
/* 255 while a cash-register operation is in progress. */
extern std::atomic<int32_t> SSP1126Operation;
/* 255 when the register sent something during an operation. */
extern std::atomic<uint8_t> SSP1126CancleRequest;
/* Set by the power-event thread when the screen saver starts: the SSP1126 LAN link reconnects and
 * reopens its socket (its listener clears them). */
extern std::atomic<uint8_t> g_ucSspNetReconnectFlag;
extern std::atomic<uint8_t> g_ucSspNetReopenFlag;

/* Set while a cash-register request can still be cancelled. */
extern std::atomic<uint8_t> inOrderToWhenIWantTocancel;
/* Answers the register's waiting request with a cancel of the reason. Sends nothing here: 255. */
int SSP1126_CancelOp(int reason);
/* Ends the cash-register session. Nothing to end here: 255. */
int SSP1126Disconnect(void);

/* ---- answers to the register ---- */

/* 1 while a cash-register request waits for its answer. */
extern std::atomic<int32_t> PcPosResp;
/* The retail chain's open request kind; -1 when none is open. */
extern std::atomic<int32_t> GralvenorBuyType;
/* The result of an SSP1126 request with its response code, sent when send is 1; null texts are
 * left out. Sends nothing here: 255 (or what a test scripted). */
int SSP1126_ResultReceivedWithRespCode(int kind, const char *a, const char *resp, const char *b,
                                       const char *c, const char *d, int send);
/* The end-of-transmission mark on the serial link, the LAN link and the retail chain's link.
 * Send nothing here. */
void Send_EOT(void);
void VqLAN_Send_EOT(void);
void Send_EOT_Gralvenor(void);
/* The authorisation answer on the serial link, the LAN link and the retail chain's link. Send
 * nothing here: -1 (or what a test scripted). */
int fn_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                          const char *amount);
int VqLAN_Send_Auth_Response(const char *resp, const char *ref, const char *batch, const char *stan,
                             const char *amount);
int fn_Send_Auth_Response_Gralvenor(const char *resp, const char *ref, const char *batch, const char *stan);

/* ---- test controls ---- */
namespace standin_ecr {
struct PcPosCall {
    int protocol, medium;
};
extern std::vector<PcPosCall> pcpos_calls;
extern std::vector<std::string> calls;     // "name(args) = result" of SSP1126* and the answers
extern std::deque<int> lan_results;        // SSP1126LanReceiveEvent answers (then 255)
extern std::deque<int> rs232_results;      // SSP1126RS232CheckEvent answers (then 255)
extern std::deque<int> identify_results;   // SSP1126IdentifyMsgType answers (then 0)
/* Answers of the calls that answer the register, by name, one per call; then the failure each
 * documents. */
extern std::map<std::string, std::deque<int>> answers;
/* Clears pcpos_calls, calls, the answers, the last element and the flags (PcPosResp 0,
 * GralvenorBuyType -1). */
void reset();
}  // namespace standin_ecr

/* ---- test controls of the cancel calls ---- */
namespace standin_ecr_cancel {
extern std::vector<std::string> calls;  // "SSP1126_CancelOp(2)", "SSP1126Disconnect()"
void reset();
}  // namespace standin_ecr_cancel

/* ---- cashreg print ---- */

#ifdef __cplusplus
extern "C" {
#endif

/* NUL-terminated, empty when the register sent none. */
extern char PrintAdditionalData[10000];

#ifdef __cplusplus
}
#endif

/* ---- the register's part of the configuration download ---- */
#include "core/records.h"
/* Non-zero while an SSP1126 operation runs (the configuration connect then shows no box). */
extern uint8_t SSP1126DuringCurrentProcess;
/* Copies the cash-register permissions and the link's authorisation name of the record into the
 * terminal configuration in memory (bytes 552, 553 and 573 to 582). Recorded in calls. */
void SSP1126FillAuthorization(const PosAuthorization *auth);

/* ---- the idle screen's register calls ---- */
/* 1 while a QR payment runs on the register's route; the idle screen clears it. */
extern std::atomic<int32_t> QrRegisterWay;
/* The reference data of the register's last SSP1126 request. */
extern char SSP1126ReferenceData[1000];
/* 1 while the register call after a card read may be cancelled with Cancel. */
extern std::atomic<uint8_t> Cancelable;
/* The scanned QR code handed to the retail chain's link. */
extern char barcodeBuff_Gralvenor[1000];
/* Clears the SSP1126 exchange flags and reopens the link: records, 0. */
int SSP1126_ResetVariables(int reopen);
/* The connection to the central register server: connects nothing, -1 unless scripted. */
int VqLANInit(void);
/* Sends the last purchase to the register again: sends nothing, -1 unless scripted. */
int VQFindLastPurchaseTransaction(void);
/* The register exchanges after a card read (serial, LAN, central, retail chain): no exchange,
 * 255 unless scripted (0 amount received, 1 central server asked, 7 declined, 188 no LAN). */
int fn_Call_ECR(void);
int VqLAN_Call_PC(void);
int Central_Call_PC(void);
int fn_Call_ECR_Gralvenor(void);
/* The retail chain's transaction-type choice: records, 0. */
int fn_Choose_TransactionType_Gralvenor(void);
