/* Free space of the file system that holds a platform path. */
#ifndef PLATFORM_OS_FS_H
#define PLATFORM_OS_FS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Block size times blocks available to the caller for the file system of path (mapped through
 * the terminal root). 0, or -1 with errno set. */
int OsFreeSpace(const char *path, uint64_t *bytes);

#ifdef __cplusplus
}
#endif

#endif
