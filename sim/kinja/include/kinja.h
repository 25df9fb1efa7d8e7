/* The platform's key-injection client library (the Rki* calls), as the simulated terminal
 * provides it. All calls have C linkage. */
#ifndef KINJA_H
#define KINJA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a key-injection session: 0, or a negative code. */
int RkiOpen(void);
/* Injects one key block of length bytes; mode 0. 0 or positive on success, negative on failure. */
int RkiInjectKey(unsigned int length, const unsigned char *data, int mode);
/* Ends the session. */
int RkiClose(void);

#ifdef __cplusplus
}
#endif

#endif
