// Clear PIN blocks: ISO 9564 formats 0, 1, 3 and 4, the 16-byte format 0, the prefix block, the
// JIS value and the F-packed PIN.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PED_ERR_PIN_LEN = -3811,
    PED_ERR_NO_MEM = -3820,
};

// kind 0 format 0, 1 format 1, 2 format 3, 3 prefix block. pin holds the PIN text on entry and
// the 8-byte block on return (at least 13 bytes).
int iMakePlainPin(const char *account, int kind, int pin_len, unsigned char *pin);
// kinds 0 to 3 on 8-byte blocks, 4 on a 16-byte format-4 block; block receives the PIN field.
int iParsePlainPinBlock(int kind, const char *account, unsigned char *block, int *pin_len);
// out: 16-byte plain PIN field, then the 16-byte PAN field.
int iMakeIso4PinFields(const char *account, const char *pin, unsigned char *out);
int iMakePinBlock128(const char *account, int pin_len, const char *pin, unsigned char *out);
int iMakeJisPinBlock(const char *number, int pin_len, const char *pin, unsigned char *out);
void s_PackPinPadF(int pin_len, const char *pin, unsigned char *out);

#ifdef __cplusplus
}
#endif
