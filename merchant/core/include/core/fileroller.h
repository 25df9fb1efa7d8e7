/* Circular record files (the QR lists F27.DAT and F28.DAT): a 12-byte header {capacity, record
 * size, next write offset} (32-bit little-endian each), then records that wrap to the first slot
 * when the file is full. Records are numbered from the oldest, 1-based. Each call opens and
 * closes the file itself.
 *
 * Every change goes through the side file of core/redo.h (record and header together), and
 * every open replays it, so a stop leaves the old or the new contents. */
#ifndef MERCHANT_CORE_FILEROLLER_H
#define MERCHANT_CORE_FILEROLLER_H

#include <stdint.h>

#include "core/records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FN_QRLIST_LOCAL "F27.DAT"
#define FN_QRLIST_SENT "F28.DAT"
#define FILEROLLER_HEADER_SIZE 12
#define QR_RECORD_SIZE 92
#define QR_DEFAULT_CAPACITY 100

/* The header as numbers (stored little-endian). */
typedef struct FileRollerHeader {
    uint32_t capacity;
    uint32_t recordSize;
    uint32_t nextOffset;
} FileRollerHeader;

/* F27.DAT and F28.DAT: one QR payment request. */
typedef struct QrRecord {
    RecordHeader hdr;  /* 0 "SVER_1" */
    char amount[13];   /* 20 */
    char serial[43];   /* 33 STAN text of the request; lookups compare 41 characters */
    uint8_t state[4];  /* 76 LE32: 0 when appended, then the payment's outcome */
    char ref2[12];     /* 80 second reference text (F28.DAT) */
} QrRecord;

#ifdef __cplusplus
static_assert(sizeof(QrRecord) == QR_RECORD_SIZE, "QrRecord is 92 bytes");
static_assert(sizeof(FileRollerHeader) == FILEROLLER_HEADER_SIZE, "the header is 12 bytes");
#endif

/* Error codes of the family. */
enum {
    FR_EXISTS = -1,
    FR_CREATE_FAILED = -2,
    FR_MISSING = -3,
    FR_OPEN_FAILED = -4,
    FR_SHORT_READ = -5,
    FR_SHORT_WRITE = -6,
    FR_RECORD_ZERO = -7,
    FR_NO_RECORD = -8,
};

/* Capacity of QR lists created from now on; 0 means QR_DEFAULT_CAPACITY. The start-up loader
 * sets it from byte 84 of the first record of the QR settings list (F26.DAT). */
extern int32_t QrListCapacity;

int FileRoller_InitFiles(void);
/* Uses hdr->capacity and hdr->recordSize. */
int FileRoller_Create(const char *name, const FileRollerHeader *hdr);
int FileRoller_Open(const char *name, int *fd);
int FileRoller_Close(int fd);
int FileRoller_GetHeaderInfo(const char *name, FileRollerHeader *hdr);
int FileRoller_GetRecordsCount(const char *name, int *count);
/* record_size: the size of the caller's record (QR_RECORD_SIZE for the QR lists). A file whose
 * header gives another record size is refused as damaged (FR_SHORT_READ): nothing is copied to
 * or from the caller's record and the file stays as it is. */
int FileRoller_Append(const char *name, const void *record, uint32_t record_size);
int FileRoller_ReadRecord(const char *name, uint32_t n, void *record, uint32_t record_size);
int FileRoller_UpdateRecord(const char *name, uint32_t n, const void *record,
                            uint32_t record_size);

#ifdef __cplusplus
}
#endif

#endif
