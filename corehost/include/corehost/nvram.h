/* The nvram store: small name=value settings in one erase block of the flash partition
 * "nvram_fac", loaded into a hash table, changed in memory and written back whole.
 *
 * The store has no lock of its own: every user holds the daemon's nvram lock from nvram_init to
 * nvram_release. Messages go to standard output. */
#ifndef COREHOST_NVRAM_H
#define COREHOST_NVRAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the store's calls, and what the services answer for them. */
#define NVRAM_INIT_FAIL 1    /* nvram_init */
#define NVRAM_COMMIT_FAIL 1  /* nvram_commit */
#define NVRAM_SET_FAIL (-1)  /* nvram_set (out of memory) */
#define NVRAM_SVC_INIT_ERR (-1)   /* the store could not be loaded */
#define NVRAM_SVC_SET_ERR (-2)    /* the set failed / get: the store could not be loaded */
#define NVRAM_SVC_COMMIT_ERR (-3) /* the commit failed / get: the key is missing */

#define NVRAM_PARTITION "nvram_fac"
/* The root-only saved copy of the last record a commit wrote (see nvram.cpp). */
#define NVRAM_SAVED_COPY "/data/sys_data/nvram_fac.rec"
#define NVRAM_BUCKETS 257
#define NVRAM_MAGIC 0x48534C46u /* "FLSH" */
#define NVRAM_HEADER_SIZE 20

/* The record's first 20 bytes on flash (little-endian). */
struct NvramHeader {
    uint32_t magic;
    uint32_t len;
    uint32_t crc_ver_init; /* byte 0 the CRC-8, bytes 1..3 kept from the last record */
    uint32_t config_refresh;
    uint32_t config_ncdl;
};
#ifdef __cplusplus
static_assert(sizeof(struct NvramHeader) == NVRAM_HEADER_SIZE, "nvram header is 20 bytes");
#endif

extern uint32_t nvram_size;
extern uint32_t block_size;
extern uint32_t secondhalf_nvram_cfg_offset;

int nvram_init(void);
const char *nvram_get(const char *name);
int nvram_set(const char *name, const char *value);
int nvram_unset(const char *name);
int nvram_commit(void);
void nvram_release(void);
int nvram_foreach(int (*fn)(void *ctx, const char *text), void *ctx);
void nvram_dump(void);

/* The record's CRC-8 (reflected 0xAB, start 0xFF, no final inversion) over len bytes. */
uint8_t nvram_crc8(const uint8_t *data, size_t len);
/* hash(name) mod 257 of a name (up to its first '=' or terminator). */
unsigned nvram_bucket(const char *name);
/* Loads a store from one erase block in memory (the flash read of nvram_init); block_len is
 * taken as the erase size. 0, or 1 when the record is longer than the block. */
int nvram_load_block(const uint8_t *block, size_t block_len);

#ifdef __cplusplus
}
#endif

#endif
