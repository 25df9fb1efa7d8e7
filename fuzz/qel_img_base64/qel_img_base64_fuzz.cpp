// QelImgLoadFromBase64 on arbitrary text: the decoder never writes past its buffer, a failure
// stores one of its codes, and a success leaves the code alone.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "../common/qel_fuzz_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!qel_fuzz_open() || size > (1u << 20)) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);  // cut at the first NUL
    int err = 123;
    QelImg *img = QelImgLoadFromBase64(text.c_str(), &err);
    if (img) {
        if (err != 123) abort();
        QelImgFree(img);
    } else if (err != QEL_ERR_ARG && err != QEL_ERR_UNSUPPORTED && err != QEL_ERR_NOMEM) {
        abort();
    }
    return 0;
}
