/* Inside the UI library's image calls: decoder registration and the base64 decoder. */
#ifndef QEL_IMAGE_INTERNAL_H
#define QEL_IMAGE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "ftk/ftk.h"
#include "qel/qel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The first two checks of most image calls: 1 the library is open, 2 arg is there. On failure
 * the trace line "<label>:<check> <code>" is written and the code returned; 0 when both pass.
 * The caller holds the public-entry lock. */
int qel_image_entry(const char *label, const void *arg);

/* A handle for the new bitmap b. When memory runs out, b is released, the trace line
 * "<label>:<check> -7" is written and NULL returned. */
QelImg *qel_image_wrap(FtkBitmap *b, const char *label, int check);

/* Registers the BMP, PNG and RGBA decoders with the toolkit (after ftk_init). */
void qel_image_register_decoders(void);

/* Standard base64 (RFC 4648 alphabet) of len characters into out, which holds len/4*3 bytes.
 * A character outside the alphabet counts as padding: it ends the data in its group of four.
 * Returns the number of bytes decoded. */
size_t qel_base64_decode(const char *text, size_t len, uint8_t *out);

#ifdef __cplusplus
}
#endif
#endif
