// The bitmap font-data loader on arbitrary bytes: a font is made only from a well-formed file, and
// every glyph it then hands out lies inside the buffer.
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "qel/qel_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FtkFont *f = qel_fontdata_from_mem(data, size);
    if (!f) return 0;
    volatile unsigned sum = (unsigned)f->height(f, 16);
    // The codes of the file's own records, their neighbours, and the ends of the code range.
    uint32_t codes[] = {0, 1, 0x41, 0x7f, 0x627, 0xfeff, 0xffff, 0x10000};
    for (size_t at = 12; at + 6 <= size && at < 12 + 16 * 64; at += 16) {
        uint32_t c = data[at + 4] | data[at + 5] << 8;
        for (uint32_t d : {c - 1, c, c + 1}) {
            FtkGlyph g;
            if (f->lookup(f, d, 16, 0, &g) != RET_OK) continue;
            for (int j = 0; j < g.h; j++)
                for (int i = 0; i < g.pitch; i++) sum = sum + g.data[(size_t)j * g.pitch + i];
        }
    }
    for (uint32_t c : codes) {
        FtkGlyph g;
        if (f->lookup(f, c, 16, 0, &g) == RET_OK && g.h > 0 && g.pitch > 0)
            sum = sum + g.data[(size_t)(g.h - 1) * g.pitch + g.pitch - 1];
    }
    f->destroy(f);
    return 0;
}
