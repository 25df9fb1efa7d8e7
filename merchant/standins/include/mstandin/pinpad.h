/* Stand-ins for the external PIN pad (merchant/pinpad), with the names, arguments and results of
 * the real ones: the notices, the pad's card events and the
 * phone-token read on the pad. Delete this header and
 * src/pinpad.cpp when the PIN pad lands. */
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <vector>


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

/* ---- the pad's prompts and card reader ---- */
/* The pad has a contactless module / a magnetic-stripe reader. */
extern std::atomic<uint8_t> pinpad_hasClessModule;
extern std::atomic<uint8_t> pinpad_hasMsrModule;
/* The pad confirms the formatted amount: the hub's script, else 27 (refused on the pad). */
int VqPP_FrmTxtShow_ConfirmAmount_Old(const char *amount);
/* The PIN prompt of the kind on the pad: records, 0. */
int VqPP_FrmTxtShowPass(int kind);
/* Resets the pad's card reader: records, 0. */
int ExPedMagReset(void);
/* A swipe on the pad: records; the scripted status (default -1, link error); on 2, 3, 6 or 7 out
 * (38 bytes) gets standin_pinpad::swipe_track2. */
int ExPedMagSwipe(int seconds, char *out);
namespace standin_pinpad {
/* The track 2 a good pad swipe hands over. */
extern std::string swipe_track2;
}  // namespace standin_pinpad
/* ---- start-up of the pad (each call recorded in calls and the call log) ---- */
/* 0 when the pad has a card-stripe reader: 255 unless scripted. */
int VQPP_HasMsrModule(void);
/* Opens the pad's PED before a PIN entry: sends nothing, 255. */
int PP_Test_PinPad_Module(void);
