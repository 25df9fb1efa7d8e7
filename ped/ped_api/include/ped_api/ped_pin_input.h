/* PIN entry as the PIN commands call it: the digits typed on the PED keypad, NUL-terminated, in
 * pin; the accepted lengths as their text; a time-out in milliseconds (0 none). 0 or a negative
 * result. */
#ifndef PED_API_PED_PIN_INPUT_H
#define PED_API_PED_PIN_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int iPedInputPin(const char *expPinLen, char *pin, uint32_t timeoutMs, const void *cardWatch, int maxLen);

#ifdef __cplusplus
}
#endif

#endif
