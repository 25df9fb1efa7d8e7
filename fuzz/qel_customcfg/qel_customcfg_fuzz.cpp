// The custom UI configuration parser on any text: it either refuses the text or fills the record
// with a terminated path that fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel/ftk_custom_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FtkCustomCfg cfg;
    if (ftk_custom_cfg_parse(reinterpret_cast<const char *>(data), size, &cfg) == 0) {
        if (memchr(cfg.img_path, 0, sizeof cfg.img_path) == nullptr) abort();
    } else if (cfg.img_path[0] != 0 || cfg.img_height != 0) {
        abort();
    }
    return 0;
}
