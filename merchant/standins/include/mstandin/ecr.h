/* Stand-ins for the cash-register links (merchant/ecr), with the names, arguments and results of
 * the real ones: the link start-up by TerminalConfig bytes 460 and 461, the TLV element reader,
 * the SSP1126 calls and flags, the receipt-result TLV. Each records its calls for tests and
 * answers what a test scripted. Delete this header and src/ecr.cpp when the cash-register links
 * land. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

/* Opens (or restarts) the cash-register link by TerminalConfig bytes 460 (protocol) and 461
 * (medium): records both and returns 0. */
int fn_PCPOS_Initialize(void *ignored);
/* One TLV element from the port: a tag, one length byte and that many bytes; null when they do
 * not come. The length argument is not used. */
void *getTLVMsg(int port, int length);
/* The last message getTLVMsg read. */
extern void *_tlv_buff;
int SSP1126LanReceiveEvent(void *ignored);
int SSP1126RS232CheckEvent(void);
int SSP1126IdentifyMsgType(int mode);
/* 255 while a cash-register operation is in progress. */
extern std::atomic<int32_t> SSP1126Operation;
/* 255 when the register sent something during an operation. */
extern std::atomic<uint8_t> SSP1126CancleRequest;

/* Set while a cash-register request can still be cancelled. */
extern std::atomic<uint8_t> inOrderToWhenIWantTocancel;
/* Answers the register's waiting request with a cancel of the reason. Sends nothing here: 255. */
int SSP1126_CancelOp(int reason);
/* Ends the cash-register session. Nothing to end here: 255. */
int SSP1126Disconnect(void);

#ifdef __cplusplus
extern "C" {
#endif
/* The flat TLV of the receipt-print result from the first six bytes of the record: 0 built
 * (*len set), -1 failure. */
int TLV_PrintReceiptResultTlvBuffer(const unsigned char *receipt, unsigned char *out, int *len);
#ifdef __cplusplus
}
#endif

/* ---- test controls ---- */
namespace standin_ecr {
struct PcPosCall {
    int protocol, medium;
};
extern std::vector<PcPosCall> pcpos_calls;
extern std::vector<std::string> calls;     // "name(args) = result" of getTLVMsg and SSP1126*
extern std::deque<int> lan_results;        // SSP1126LanReceiveEvent answers (then 255)
extern std::deque<int> rs232_results;      // SSP1126RS232CheckEvent answers (then 255)
extern std::deque<int> identify_results;   // SSP1126IdentifyMsgType answers (then 0)
extern std::vector<uint8_t> last_tlv;      // the bytes of the last element getTLVMsg read
/* Clears pcpos_calls, calls, the answers, the last element and the flags. */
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
