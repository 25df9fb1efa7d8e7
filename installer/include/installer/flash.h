/* The checks of the flash writers: operating-system versions of kernel, ramdisk and base images,
 * and boot-loader images (their kinds, signatures, verify headers and the rules against the
 * installed boot loader). */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* 0, 8 (the image belongs to another operating-system version) or -1018 (a version unreadable). */
int check_image_version(const char *partition, const char *path, const char *image_name);

/* Boot-loader kinds of the verify header (-1: none). */
enum {
    BOOT_KIND_A_TAG = 0,   /* kind A with a version tag only */
    BOOT_KIND_A = 1,       /* kind A with a verify header */
    BOOT_KIND_B = 2,       /* kind B */
    BOOT_KIND_B58302 = 3,  /* kind B for the "BCM58302" chip */
    BOOT_KIND_IMX = 4,     /* i.MX */
};

enum : uint32_t {
    BOOT_MAX_AB = 0x20000,   /* largest kind-A and kind-B image */
    BOOT_MAX_IMX = 0xE0000,  /* largest i.MX image */
    BOOT_IMX_LEAD = 1024,    /* zero bytes before an i.MX image in flash */
};

/* The 34-byte verify header as stored in the image (little-endian fields). */
struct BootVerifyHeader {
    char magic[8]; /* "/VeRiFyH" */
    uint8_t version[4];
    uint8_t unused[4];
    uint8_t mask[2];
    char chip[16]; /* NUL-terminated */
};
static_assert(sizeof(BootVerifyHeader) == 34, "the verify header is 34 bytes");

/* A parsed verify header, in host order. */
struct BootHeader {
    uint32_t version;
    uint16_t mask;     /* security-level mask */
    char chip[17];     /* always NUL-terminated */
};

/* The embedded signature check of a boot-loader image in memory: 0, -1 unknown kind or short,
 * -124 size out of range (or a signed range outside the image), -130 signature mismatch. Every
 * non-zero result prints "Verification failed\n". */
int check_boot_image_data(const uint8_t *image, size_t length);
/* The same for a file: -2 when it cannot be read. */
int check_boot_image(const char *path);
/* 0 with the kind and header, or -124 with kind -1. */
int parse_boot_header(const uint8_t *image, size_t length, int *kind, BootHeader *header);
/* The rules against the installed boot loader for a new image in memory: 0, -1, -2, -8, -124,
 * -135 or -136. *imx tells whether the new image is an i.MX image. */
int check_boot_compat_data(const uint8_t *image, size_t length, bool *imx);
int check_boot_compat(const char *path);
/* Consecutive one bits of mask from bit 0. */
int to_os_sec_level(uint16_t mask);

struct MtdPartition;
/* Brings what was written to a partition to storage: the partition's own flush, and when the
 * device has none (a raw flash device writes through), every file system's. */
void flush_flash(const MtdPartition *p);
