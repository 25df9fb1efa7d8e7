/* Stand-ins for the external PIN pad (merchant/pinpad), with the names, arguments and results of
 * the real ones: the frame length, the active flag, the notices, the pad's card events and the
 * phone-token reads (on the pad and on the built-in reader). Delete this header and
 * src/pinpad.cpp when the PIN pad lands. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>

/* Total length of a PIN-pad frame from its first 3 bytes. */
int GetRecvPackLen(const unsigned char *frame);
/* Non-zero while the external PIN pad is active. */
extern std::atomic<uint8_t> pedIsActive;

#ifdef __cplusplus
extern "C" {
#endif
/* Sends a notice of the given kind to the PIN pad: records it and returns 0. */
int NotifyPinPad(int kind);
#ifdef __cplusplus
}
#endif

/* ---- the pad's card events and the phone-token readers ---- */
/* One poll of the pad's event frames: 255 (nothing arrived) unless scripted; a scripted 0 fills
 * the card-type byte, the serial (length byte 4 and a fixed UID), the id and the first data byte
 * with standin_pinpad::event_kind. */
int VQPinPadClessCheckEvent(uint8_t *type, uint8_t *serial, uint8_t *id, uint8_t *data);
/* Kind-1 phone token through the PIN pad into the 600-byte buffer: -1 (nothing read) unless
 * scripted; on a scripted 0 the next text of standin_pinpad::tokens is copied in (bounded). */
int VQPP_ManaNCFGetData(char *buf);
/* Kind-1 and kind-2 phone tokens through the built-in contactless reader, as above. */
int VQManaNCFGetData(char *buf);
int VQRightelNCFGetData(char *buf);
/* Two lines on the pad's screen: recorded. */
void VqPP_ShowMessage(const char *line1, const char *line2);
/* Waits on the pad: recorded, 0. */
int ExPedWaitTimer(int time);

/* ---- test controls ---- */
namespace standin_pinpad {
/* Notices sent. */
extern std::vector<int> notices;
/* "name(args) = result" of the event, token and screen calls (also in the call log). */
extern std::vector<std::string> calls;
/* Scripted results per call name (one per call; default as above). */
extern std::map<std::string, std::deque<int>> answers;
/* Token texts per reader call name, handed out with each scripted 0. */
extern std::map<std::string, std::deque<std::string>> tokens;
/* The first data byte of a scripted contactless answer ('m' a phone). */
extern uint8_t event_kind;
/* Clears notices, calls and scripts; the pad is active again. */
void reset();
}  // namespace standin_pinpad
