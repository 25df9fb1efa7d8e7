#ifndef PED_FIRMVER_H
#define PED_FIRMVER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The firmware version text "<base>.<revision><suffix>" from "/startup/sys_version" and
 * "/startup/svn_version". 0, or -1 when the version file cannot be opened. */
int iGetFirmVersion(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
