/* MTD partition access: the partition table, block reads and writes with bad-block skipping,
 * ECC checks and write verification, and a read-modify-write of a byte region. Progress and
 * error messages go to the standard error stream. */
#ifndef SYSCORE_MTD_H
#define SYSCORE_MTD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kernel requests of the MTD driver. */
#define MTD_MEMGETINFO 0x80204D01u
#define MTD_MEMERASE 0x40084D02u
#define MTD_MEMGETBADBLOCK 0x40084D0Bu
#define MTD_MEMSETBADBLOCK 0x40084D0Cu
#define MTD_ECCGETSTATS 0x80104D12u

#define MTD_MAX_PARTITIONS 32
#define MTD_NAME_MAX 63
#define MTD_SCAN_MAX 2047 /* bytes of the table read */

typedef struct MtdPartition {
    int device_index; /* -1 while the slot is empty */
    unsigned int size;
    unsigned int erase_size;
    char *name;
} MtdPartition;

typedef struct MtdReadContext MtdReadContext;
typedef struct MtdWriteContext MtdWriteContext;
typedef struct MtdRegion MtdRegion;

int mtd_scan_partitions(const char *file);
const MtdPartition *mtd_find_partition_by_name(const char *name);
int mtd_partition_info(const MtdPartition *p, size_t *total_size, size_t *erase_size,
                       size_t *write_size);
int mtd_mount_partition(const MtdPartition *p, const char *mount_point, const char *fs_type,
                        int read_only);

MtdReadContext *mtd_read_partition(const MtdPartition *p);
off_t mtd_read_seek(MtdReadContext *ctx, off_t offset);
ssize_t mtd_read_data(MtdReadContext *ctx, char *data, size_t len);
void mtd_read_close(MtdReadContext *ctx);

MtdWriteContext *mtd_write_partition(const MtdPartition *p);
off_t mtd_write_seek(MtdWriteContext *ctx, off_t offset);
ssize_t mtd_write_data(MtdWriteContext *ctx, const char *data, size_t len);
off_t mtd_erase_blocks(MtdWriteContext *ctx, int blocks);
int mtd_write_close(MtdWriteContext *ctx);
void mtd_write_set_limit(MtdWriteContext *ctx, off_t limit);
off_t mtd_skip_bad_blocks(MtdWriteContext *ctx, off_t offset);

/* Reads the erase-block-aligned region covering offset..offset+len; NULL on failure. */
MtdRegion *mtd_write_partition_region(const MtdPartition *p, off_t offset, size_t len);
/* The region buffer (the requested offset lies at offset % erase size) and its length. */
char *mtd_region_buffer(MtdRegion *r);
size_t mtd_region_length(const MtdRegion *r);
/* Writes the region back to the blocks it was read from and frees it: the bytes written, or -1
 * (nothing is written past the region's blocks). */
ssize_t mtd_write_region_close(MtdRegion *r);

/* Internal. */
int mtd_read_block(const MtdPartition *p, int fd, char *data);
int mtd_write_block(MtdWriteContext *ctx, const char *data);
void mtd_note_bad_block(MtdWriteContext *ctx, off_t pos);

/* Tests and fuzzing: the scan on text in memory (len bytes). */
int mtd_scan_text(const char *text, size_t len);
const MtdPartition *mtd_partition_slot(int index);

#ifdef __cplusplus
}
#endif

#endif
