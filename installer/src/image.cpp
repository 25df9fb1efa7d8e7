// The image header of flash images.
#include "installer/image.h"

#include <stdio.h>
#include <string.h>

namespace {

// Decodes the fixed big-endian header at the start of a flash image into an ImageHeader.
// load_image_header returns -1 for missing or too short input and -2 for a wrong magic. Both
// checksums are copied out, not verified.
uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

int load_image_header(const uint8_t *buf, size_t len, ImageHeader *h) {
    if (!buf || !h || len < IMAGE_HEADER_SIZE) return -1;
    memset(h, 0, sizeof *h);
    h->magic = be32(buf);
    if (h->magic != IMAGE_MAGIC) {
        fprintf(stderr, "bad magic\n");
        return -2;
    }
    h->header_crc = be32(buf + 4);
    h->time = be32(buf + 8);
    h->size = be32(buf + 12);
    h->load = be32(buf + 16);
    h->entry = be32(buf + 20);
    h->data_crc = be32(buf + 24);
    h->os = buf[28];
    h->arch = buf[29];
    h->type = buf[30];
    h->comp = buf[31];
    memcpy(h->name, buf + 32, IMAGE_NAME_SIZE - 1);
    // Ends the name even if the header fills the whole field, so that callers can use string
    // functions on it.
    h->name[IMAGE_NAME_SIZE - 1] = 0;
    h->security_level = static_cast<uint16_t>(buf[62] << 8 | buf[63]);
    return 0;
}
