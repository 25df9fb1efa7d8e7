/* The contactless reader's result codes and feedback, and the terminal's model and OS names. */
#ifndef MDEVICE_VQPICC_H
#define MDEVICE_VQPICC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one-byte result of a reader call from the platform's code (0 success). */
uint8_t convert_return_code(int code);
/* Lights and beep after a card operation: 0 success (light 2, 1/100), else light 1, 6/300. */
void VqNotifyByPicc(int outcome);
/* "ro.fac.mach" in upper case, terminated (at most 64 characters), or "UNKNOWN". */
void DevGeneral_getTerminalModelName(char *out);
/* Contact cards and SAMs are not served by this build: the exchange and the detection give
 * 255, so a flow that needs one stops at its first command. */
int VqIccAutoResp(int value);  /* returns the value */
uint8_t VqIccIsoCommand(const void *request, void *response);
uint8_t VqIccDetect(void);
/* The operating system's two-letter key "DK". */
void DevGeneral_getOsNameKey(char *out);

#ifdef __cplusplus
}
#endif

#endif
