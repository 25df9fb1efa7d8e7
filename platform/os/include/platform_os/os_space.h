/* Free space of a file system and free memory: the figures behind the "does it fit" rules of the
 * installer and the daemons. */
#ifndef PLATFORM_OS_SPACE_H
#define PLATFORM_OS_SPACE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes available to unprivileged users on the file system of a platform path (block size times
 * blocks available): 0, or -1 with errno set. */
int OsFreeSpace(const char *path, unsigned long long *bytes);
/* Free memory as the system-information call reports it (free RAM times its unit): 0 or -1. */
int OsFreeMemory(unsigned long long *bytes);

#ifdef __cplusplus
}
#endif

#endif
