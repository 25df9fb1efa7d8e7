/* Stand-ins for calls of the device layer (merchant/device) that have not joined it yet, with
 * the names, arguments and results of the real ones: the model code, the C entry of the
 * status-bar icon and the contactless reader's card calls. Delete each (and its definition in src/device.cpp) when it joins the layer. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
void VqScrSetIcon(int icon, int state);
/* TerminalFacility model code: 0 V480, 1 V590, 2 V592, 3 V330, 4 R67, 5 W245. */
int VqModelCode(void);

/* The contactless reader's card calls. Each writes the call log and answers what a test scripted
 * (standin_device::answers), by default "nothing there" or a failure: detection 255, the
 * authentication and the block read 1, the reader's opening 255. */
/* One poll for a card or phone in the mode ('m' a stored-value card, 'B' a phone); on a scripted 0
 * fills the type ('M' or 'B'), the serial (length byte 4 and a fixed UID) and the id. */
int VqPiccDetect(int mode, uint8_t *type, uint8_t *serial, uint8_t *id, uint8_t *data);
/* Authenticates a block with key kind 'a' or 'b', the 6-byte key and the 4-byte card UID. */
int VqM1Authority(int kind, int block, const uint8_t *key, const uint8_t *uid);
/* Reads a 16-byte block: on a scripted 0 copies standin_device::block. */
int VqM1ReadBlock(int block, uint8_t *out);
int VqPiccOpen(void);
void VqIccClose(void);
#ifdef __cplusplus
}

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace standin_device {
/* Model code answered by VqModelCode (default 0). */
extern int model;
/* Scripted results per call name. */
extern std::map<std::string, std::deque<int>> answers;
/* "name(args) = result" of the reader calls (also in the call log). */
extern std::vector<std::string> calls;
/* The block a scripted VqM1ReadBlock hands out. */
extern uint8_t block[16];
void reset();
}  // namespace standin_device
#endif
