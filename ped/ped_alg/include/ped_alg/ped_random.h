// The daemon's random source.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum { PED_ERR_RANDOM = -1014, PED_ERR_BAD_ARG = -1003 };

// Fills buf with len random bytes. 0; -1014 when the source fails (buf zeroed); -1003 for a null
// buffer or a negative length.
int OsGetRandom(unsigned char *buf, int len);

#ifdef __cplusplus
}
#endif
