/* The 64-byte image header at the start of kernel, ramdisk and base images (and of the "kernel"
 * partition): the legacy boot-loader image header, big-endian, whose last two bytes carry the
 * image's security level. */
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t { IMAGE_MAGIC = 0x27051956u };
enum { IMAGE_HEADER_SIZE = 64, IMAGE_NAME_SIZE = 28 };

/* The parsed header, in host order. */
struct ImageHeader {
    uint32_t magic;
    uint32_t header_crc;
    uint32_t time;
    uint32_t size;
    uint32_t load;
    uint32_t entry;
    uint32_t data_crc;
    uint8_t os;
    uint8_t arch;
    uint8_t type;
    uint8_t comp;
    char name[IMAGE_NAME_SIZE];  // NUL-terminated, at most 27 characters kept
    uint16_t security_level;
};

/* Parses the first 64 bytes: 0, -1 when fewer bytes are given, -2 for a bad magic ("bad magic\n"). */
int load_image_header(const uint8_t *buf, size_t len, ImageHeader *h);
