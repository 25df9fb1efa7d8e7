// Byte and text helpers of the key-injection service.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0-15 for 0-9, A-F, a-f; 255 for any other character.
uint8_t ki_hex_digit(char c);
// Converts digit pairs of text[0..len) into out while both digits are valid; stops at the first
// invalid pair (out keeps what was converted). The number of bytes written.
int ki_hex_to_bin(const char *text, int len, uint8_t *out);
// n bytes as 2n upper-case hex digits at out (no terminator).
void ki_bin_to_hex(const uint8_t *bytes, int n, char *out);
// Sets count bytes of buf to b (nothing for no buffer).
void ki_fill(void *buf, uint8_t b, int count);
uint32_t ki_get_u32_be(const uint8_t *p);
uint16_t ki_get_u16_be(const uint8_t *p);
void ki_put_u32_be(uint32_t v, uint8_t *p);
void ki_delay_ms(int ms);

#ifdef __cplusplus
}
#endif
