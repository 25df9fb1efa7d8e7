#ifndef PED_FIRMVER_H
#define PED_FIRMVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware version text "<base>.<revision><suffix>" from "/startup/sys_version" and
 * "/startup/svn_version". 0, or -1 with an empty text when the version file cannot be opened,
 * lacks its first line or a "Version:" line, or the text does not fit the buffer. */
int iGetFirmVersion(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
