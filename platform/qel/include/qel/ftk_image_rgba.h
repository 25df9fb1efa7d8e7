/* The toolkit decoder for raw RGBA memory blocks (QelImgLoadFromMem type 255): a 16-byte header
 * (width, height: 32-bit little-endian; 8 bytes unused) and width*height*4 pixel bytes, copied
 * unchanged into the bitmap (blue, green, red, alpha). At most 1,572,864 bytes in all. */
#ifndef QEL_FTK_IMAGE_RGBA_H
#define QEL_FTK_IMAGE_RGBA_H

#include <stddef.h>

#include "ftk/ftk.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { FTK_RGBA_HEADER = 16, FTK_RGBA_MAX_BLOCK = 1572864 };

/* The one shared instance: memory blocks only (no file match, no file decode). */
FtkImageDecoder *ftk_image_rgba_decoder_create(void);
/* A new bitmap (the caller owns it), or NULL: no data, a block shorter than the header or longer
 * than FTK_RGBA_MAX_BLOCK, a width or height below 1, or width*height*4 above the largest pixel
 * area. A block shorter than its header says leaves the rest opaque white. */
FtkBitmap *ftk_image_rgba_decoder_decode_mem(FtkImageDecoder *thiz, const void *data,
                                             size_t length);

#ifdef __cplusplus
}
#endif
#endif
