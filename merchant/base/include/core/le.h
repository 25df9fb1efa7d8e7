/* Explicit byte-order accessors for the numbers inside stored records. Stored records hold
 * multi-byte numbers as byte arrays, so their layout and value are the same on every CPU. */
#ifndef MERCHANT_CORE_LE_H
#define MERCHANT_CORE_LE_H

#include <stdint.h>

static inline uint16_t rd_le16(const uint8_t *p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
static inline void wr_le16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline uint32_t rd_le32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void wr_le32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline int32_t rd_les32(const uint8_t *p) {
    return (int32_t)rd_le32(p);
}
static inline void wr_les32(uint8_t *p, int32_t v) {
    wr_le32(p, (uint32_t)v);
}
static inline uint16_t rd_be16(const uint8_t *p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
static inline void wr_be16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

#endif
