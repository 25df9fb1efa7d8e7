// The SAM requests of the stored-value schemes, sent through the SAM seam (mpinpad/cless.h).
#pragma once

#include <stdint.h>

#include "mdevice/vqpicc.h"

// Builds the request (4 header bytes, lc data bytes, le) and sends it: the transport's result,
// the answer cleared first.
int SamSend(const uint8_t *header, const uint8_t *data, uint16_t lc, uint16_t le, ApduResponse *answer);
// A BCD byte of the clock as the number it shows (0x25 -> 25).
inline uint8_t SamBcdByte(uint8_t bcd) { return static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F)); }
