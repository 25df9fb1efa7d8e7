/* Stand-ins for neighbours of the device layer that have not joined the application, with the
 * names, arguments and results of the real calls. Each records its calls (call, arguments,
 * result) for tests and answers what a test scripted. Delete each when its owner lands:
 * VqInitBarcodePort and gesture (start-up and main loop), GetRecvPackLen and pedIsActive
 * (external PIN pad), getTLVMsg and the SSP1126 calls and flags (cash-register links). */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

/* Closes, opens and resets the barcode reader's port (TerminalConfig u16 at byte 662). */
void VqInitBarcodePort(void);
/* Total length of a PIN-pad frame from its first 3 bytes. */
int GetRecvPackLen(const unsigned char *frame);
/* Non-zero while the external PIN pad is active. */
extern std::atomic<uint8_t> pedIsActive;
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
/* The 28-byte gesture record the UI library fills. */
extern void *gesture;

/* ---- test controls ---- */
namespace standin_mainloop {
extern std::vector<std::string> calls;     // "name(args) = result"
extern std::deque<int> lan_results;        // SSP1126LanReceiveEvent answers (then 255)
extern std::deque<int> rs232_results;      // SSP1126RS232CheckEvent answers (then 255)
extern std::deque<int> identify_results;   // SSP1126IdentifyMsgType answers (then 0)
extern std::vector<uint8_t> last_tlv;      // the bytes of the last element getTLVMsg read
void reset();
}  // namespace standin_mainloop
