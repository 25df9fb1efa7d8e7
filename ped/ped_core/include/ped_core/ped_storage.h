/* Key-file storage: create or probe a file, read and write a byte range, copy key files; the PED
 * header and the PIN-entry interval table of "/data/security/ped_config". */
#ifndef PED_CORE_PED_STORAGE_H
#define PED_CORE_PED_STORAGE_H

#include <stdint.h>

#include "ped_core/ped_formats.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fewer free bytes than this on "/data/security/" refuse every write. */
#define PED_STORAGE_MIN_FREE 2048

/* mode 0 probes (-101), mode 1 creates or truncates (-102). */
int iPedStorageInit(const char *path, int mode);
/* 0; -101 cannot open; -3830 seek, position or read error. */
int iPedStorageRead(const char *path, int offset, int len, void *buf);
/* 0; -3834 too little free space; -101 cannot open (the file must exist); -3830 write error.
 * The file is flushed to storage before the call returns. */
int iPedStorageWrite(const char *path, int offset, int len, const void *buf);
/* Copies sizes[i] bytes of sources[i] to targets[i] (or fills them with 0xFF when sources is
 * null). The first failure stops the copy and is returned. */
int iCopyKeyFile(const char *const *sources, const char *const *targets, const int *sizes,
                 int count);

/* The PED header at 72: read and CRC-checked (-3839), or completed with its CRC and written. */
int s_PedReadHeader(PedStateRecord *rec);
int s_PedWriteHeader(PedStateRecord *rec);
/* Reads and deciphers the header without the CRC check. */
int s_PedReadHeaderRaw(PedStateRecord *rec);
int s_PedCheckVersion(const char *text);
int s_PedReadLastSn(char *out);
int s_PedSaveCurSn(const char *serialNumber);

/* The in-memory interval table: loaded once per run (reset when unreadable or damaged). */
int s_PedLoadPinInterval(void);
/* Test and tool hook: the table is loaded again on next use. */
void s_PedPinIntervalForget(void);

#ifdef __cplusplus
}
#endif

#endif
