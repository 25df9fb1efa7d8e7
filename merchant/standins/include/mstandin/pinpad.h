/* Stand-ins for the external PIN pad (merchant/pinpad), with the names, arguments and results of
 * the real ones: the frame length, the active flag and the notices. Delete this header and
 * src/pinpad.cpp when the PIN pad lands. */
#pragma once

#include <stdint.h>

#include <atomic>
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

/* ---- test controls ---- */
namespace standin_pinpad {
/* Notices sent. */
extern std::vector<int> notices;
/* Clears notices; the pad is active again. */
void reset();
}  // namespace standin_pinpad
