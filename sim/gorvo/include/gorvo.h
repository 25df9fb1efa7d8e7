/* libgorvo: the PIN-entry device's key inventory, component 68 of the PIN daemon. */
#ifndef GORVO_H
#define GORVO_H

#ifdef __cplusplus
extern "C" {
#endif

/* One record of the inventory: byte 0 key type, byte 1 key index, bytes 13-15 the check value. */
#define GPED_KEY_INFO_LEN 16
#define GPED_KEY_INFO_MAX 256

int GPedOpen(void);
/* list holds *count records of 16 bytes on entry; *count is the number written on success. */
int GPedQueryKeyInfo(unsigned char *list, int *count);
int GPedClose(void);

#ifdef __cplusplus
}
#endif

#endif
