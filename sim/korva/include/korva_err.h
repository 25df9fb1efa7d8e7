/* Result codes of the platform's OS-service calls. Callers translate them through fixed tables,
 * so every stand-in returns exactly these numbers. */
#ifndef KORVA_ERR_H
#define KORVA_ERR_H

#define ERR_OS_OK 0
#define ERR_OS_BAD_ARG (-1003)       /* bad argument; also an expired or never-started timer */
#define ERR_OS_NOT_SUPPORTED (-1004) /* port or slot not supported */
#define ERR_OS_BUSY (-1005)          /* busy; device cannot be opened */
#define ERR_OS_NOT_OPEN (-1006)      /* device not open */
#define ERR_OS_NO_PRIVILEGE (-1007)  /* caller not privileged; access refused */
#define ERR_OS_OUT_OF_RANGE (-1009)  /* reading out of range */
#define ERR_OS_TRANSFER (-1013)      /* transfer error */
#define ERR_OS_INTERNAL (-1014)      /* internal failure; service not reachable */
#define ERR_OS_UNSUPPORTED (-1015)   /* not supported; a kernel file is missing */
#define ERR_OS_FILE_MISSING (-1019)  /* file missing */
#define ERR_OS_SIGNATURE (-2204)     /* signature not verified */
#define ERR_OS_PM_REFUSED (-2207)    /* the power manager refused */
/* The smart-card layer uses -2800 to -2880. */

#endif
