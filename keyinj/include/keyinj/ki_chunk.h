// The shared conventions of the device-authentication and local key-injection commands: chunked
// hex requests and their reassembly buffer, chunked hex answers, and the RKI TLV items.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The largest chunk of a request or an answer, in bytes.
#define KI_CHUNK_MAX 1024

// Status codes the service produces itself.
enum {
    KI_ST_MALFORMED = -390,
    KI_ST_NO_MEMORY = -391,
    KI_ST_NO_EXSN = -392,
    KI_ST_KEYGEN_BUSY = -393,
    KI_ST_CHUNK_REFUSED = -401,
    KI_ST_NO_TOKEN = -402,  // a key write or erasure over TCP before the tool's token
    KI_ST_NO_THREAD = -1014,
};

// One chunk of a request: command (2), total (4), offset (4), length n (4), then 2n hex digits.
typedef struct ki_chunk {
    uint16_t total;
    uint16_t offset;
    uint16_t len;
    uint8_t data[KI_CHUNK_MAX];
} ki_chunk;

// Reads a chunked request text. 0, or -1 when the text is not longer than 13 characters, not
// exactly 14 + 2n characters, n is over KI_CHUNK_MAX or a digit is not hex.
int ki_chunk_parse(const uint8_t *text, int len, ki_chunk *out);

// The process's reassembly buffer. Appends a chunk: the new offset (the total once complete), or
// 0 when refused; a refused chunk drops what was collected.
int ki_packet_append(uint16_t total, uint16_t offset, const uint8_t *data, int n);
// The collected bytes (nullptr without a buffer) and their count.
const uint8_t *ki_packet_data(int *len);
// Wipes and frees the buffer (nothing without one).
void ki_packet_free(void);

// The length of a TLV item whose length field starts at p, with avail bytes left from p: the
// value length, with *len_bytes the size of the length field; -1 for an unknown form or length
// bytes past avail.
int rki_tlv_get_len(const uint8_t *p, int avail, int *len_bytes);
// Writes tag, length and value at out + *pos when they fit in cap; advances *pos. 0 or -1.
int rki_tlv_put(uint8_t *out, int cap, int *pos, uint32_t tag, const uint8_t *value, int len);

// Walks TLV items: 1 with the next item (tag, value, length), 0 at the exact end, -1 for an
// unreadable length or an item running past len. *pos advances past each item.
int rki_tlv_next(const uint8_t *data, int len, int *pos, uint32_t *tag, const uint8_t **value, int *vlen);

// Answers cmd (two characters) with status and data: one frame "cmd" + status + "000000000000"
// for a non-zero status, otherwise the data in chunks of at most KI_CHUNK_MAX bytes, one frame
// each, every frame acknowledged before the next. 0, or the failing frame write's result.
int ki_send_hex_answer(const char *cmd, int status, const uint8_t *data, int len);

#ifdef __cplusplus
}
#endif
