/* The toolkit's BMP and PNG image decoders (docs/ftk.md). Each is one shared instance; register
 * it with ftk_image_decoder_register (its destroy does nothing, so ftk_deinit may drop it and a
 * later registration reuses it). Every length and dimension of the input is checked. */
#ifndef FTK_FTK_IMAGE_H
#define FTK_FTK_IMAGE_H

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest picture a decoder makes, in pixels (4096 x 4096). */
enum { FTK_IMAGE_MAX_PIXELS = 1 << 24 };

/* BMP: 1-, 4- and 8-bit palettes, 16, 24 and 32 bits; bottom-up and top-down rows; no RLE.
 * Matches a file name whose text after the last dot is exactly "bmp". */
FtkImageDecoder *ftk_image_bmp_decoder_create(void);
/* PNG through libpng: every colour type and depth; tRNS becomes alpha. Matches a file name whose
 * text after the last dot is "png" in any case. */
FtkImageDecoder *ftk_image_png_decoder_create(void);

#ifdef __cplusplus
}
#endif
#endif
