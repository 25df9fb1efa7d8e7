/* The whitelist file ("whl.whl", installed as "/opt/whitelist/whl.whl"): one Protocol Buffers
 * message WHL decoded with nanopb, and the SRED rule that keeps an installed whitelist in SRED
 * mode from being replaced by one that is not. */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    WHL_ERR_ARG = -1003,
    WHL_ERR_OPEN = -1007,
    WHL_ERR_NOMEM = -1013,
    WHL_ERR_BAD_FILE = -4031,
};

#define WHL_INSTALLED_PATH "/opt/whitelist/whl.whl"

struct WhitelistEntry {
    char name[33];  // 1 to 32 bytes and a NUL; empty when the entry has no name
    uint8_t kind;   // the low 8 bits of the entry's kind (1 when absent)
};

struct Whitelist {
    WhitelistEntry *entries;  // room for `reserved` entries; `count` of them are filled
    int32_t capacity;         // the announced number of entries (field 3 at the first entry)
    uint32_t reserved;
    uint32_t count;
};

/* Reads and decodes the file at path (a terminal path). 0 and *out, or a negative code. */
int whitelist_open(const char *path, Whitelist **out);
/* Decodes whitelist bytes held in memory: 0 and *out, or -4031 (-1013, -1003). */
int whitelist_decode(const uint8_t *data, size_t len, Whitelist **out);
void whitelist_close(Whitelist *wl);
/* 1 when an entry has a kind other than 1, else 0 (also for NULL and for no entries). */
int whitelist_sred_mode(const Whitelist *wl);
/* The SRED mode of the file at path, or whitelist_open's negative code. */
int whl_file_sred_mode(const char *path);
/* 1 when the new whitelist file may replace the installed one, 0 when it must not. */
int whl_keep_sred_mode(const char *new_path);
