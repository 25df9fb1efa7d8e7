/* System-property client.
 *
 * The property service owns a shared area ("/dev/__properties__", or a descriptor inherited through
 * ANDROID_PROPERTY_WORKSPACE="fd,size") that every program maps read-only and reads without a
 * lock; a change is asked of the service with one PropSetMsg over the stream socket
 * "/dev/socket/property_service". All words are 32-bit little-endian. */
#ifndef SYSCORE_PROPERTIES_H
#define SYSCORE_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROP_AREA_MAGIC 0x504F5250u   /* "PROP" */
#define PROP_AREA_VERSION 0x45434F76u
#define PROP_AREA_SIZE 32768u         /* size of the area behind "/dev/__properties__" */
#define PROP_NAME_MAX 32              /* name field, NUL included */
#define PROP_VALUE_MAX 92             /* value field, NUL included */
#define PROP_SERVICE_SOCKET "property_service"
#define PROP_CMD_SET 1u

/* Area header; the table of words (name length << 24 | entry offset) follows at offset 32. */
typedef struct PropArea {
    uint32_t count;
    uint32_t serial;
    uint32_t magic;
    uint32_t version;
    uint32_t reserved[4];
    uint32_t table[];
} PropArea;

/* One entry. serial: value length << 24, bit 0 set while the service rewrites the value. */
typedef struct PropInfo {
    char name[PROP_NAME_MAX];
    uint32_t serial;
    char value[PROP_VALUE_MAX];
} PropInfo;

/* A set request, and the layout of the service's answer ("OK" in value on success). */
typedef struct PropSetMsg {
    uint32_t command;
    char name[PROP_NAME_MAX];
    char value[PROP_VALUE_MAX];
} PropSetMsg;

#ifdef __cplusplus
static_assert(sizeof(PropArea) == 32, "property area header is 32 bytes");
static_assert(sizeof(PropInfo) == 128, "property entry is 128 bytes");
static_assert(sizeof(PropSetMsg) == 128, "property set message is 128 bytes");
#else
_Static_assert(sizeof(PropArea) == 32, "property area header is 32 bytes");
_Static_assert(sizeof(PropInfo) == 128, "property entry is 128 bytes");
_Static_assert(sizeof(PropSetMsg) == 128, "property set message is 128 bytes");
#endif

/* The mapped area; a static empty area (count 0) until the mapping succeeds. */
extern PropArea *__system_property_area__;

/* Maps the area if it is not mapped yet: 0 when mapped (now or before), -1 on failure (retried on
 * the next call). Safe to call from several threads. */
int property_init(void);
int property_area_init(void);

/* Copies the value (at most 91 characters and a NUL) into value, which has room for 92 bytes, and
 * returns its length. A missing or empty property gives default_value (when not NULL) and its
 * length, else "" and 0. */
int property_get(const char *name, char *value, const char *default_value);

/* 0 set; -1 the request could not be made (no name, name of 32 or more or value of 92 or more
 * characters, no connection, failed send); -2 refused, or no answer within 200 ms. */
int property_set(const char *name, const char *value);

/* The entry of name (whatever its value), or NULL. */
const PropInfo *property_find(const char *name);

/* callback(name, value, cookie) for every readable entry, in table order. */
int property_for_each(void (*callback)(const char *name, const char *value, void *cookie),
                      void *cookie);

/* Blocks until the entry's serial (or, with NULL, the area's serial) changes; 0. */
int property_wait_change(const PropInfo *pi);

/* Internal operations, exported for tests and fuzzing. */
const PropInfo *prop_area_find(const char *name);
const PropInfo *prop_area_entry_at(unsigned n);
/* Reads value (92 bytes) and, when name is not NULL, the name (32 bytes) of an entry; the value's
 * length, or -1 when the entry stays unreadable (a writer that never finishes). */
int prop_info_read(const PropInfo *pi, char *name, char *value);
int prop_area_get(const char *name, char *value);
void futex_wait_value(volatile uint32_t *word, uint32_t value);

/* The same lookups on an area given by the caller (size bytes at area); every offset and length
 * taken from the area is checked against size. */
const PropInfo *prop_area_find_in(const void *area, size_t size, const char *name);
const PropInfo *prop_area_entry_at_in(const void *area, size_t size, unsigned n);

/* Program hooks: run before main (maps the area) and at exit (unmaps it). */
void property_client_ctor(void);
void property_client_dtor(void);

#ifdef __cplusplus
}
#endif

#endif
