// The provider configuration document (both parse passes into PspConfigData and the step table)
// and the logo extraction, over any bytes: texts stay NUL-terminated inside their areas and the
// step count matches the table.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/configfile.h"

namespace {

void check_text(const char *area, size_t size) {
    if (memchr(area, 0, size) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    char *copy = static_cast<char *>(malloc(size + 1));
    memcpy(copy, data, size);
    copy[size] = 0;
    PspConfigData cfg;
    ConfigFile_SetDefaultValues(&cfg);
    SupPinStep *steps = nullptr;
    uint32_t count = 0;
    if (ConfigFile_ParseDocument(copy, static_cast<long>(size), &cfg, &steps, &count)) {
        if ((count == 0) != (steps == nullptr)) abort();
        for (uint32_t i = 0; i < count; ++i) {
            check_text(steps[i].opr1Para, sizeof steps[i].opr1Para);
            check_text(steps[i].opr2Para, sizeof steps[i].opr2Para);
        }
    } else if (steps || count) {
        abort();
    }
    check_text(cfg.customerId, sizeof cfg.customerId);
    check_text(cfg.pspNameEn, sizeof cfg.pspNameEn);
    check_text(cfg.pspNameFa, sizeof cfg.pspNameFa);
    check_text(cfg.pspTel, sizeof cfg.pspTel);
    if (cfg.oneLineFooterEn > 1 || cfg.oneLineFooterFa > 1 || cfg.pspLogo > 1) abort();
    free(steps);

    long n = ConfigFile_ExtractLogo(copy, static_cast<long>(size), nullptr, 0);
    if (n < 0 || n > static_cast<long>(size)) abort();
    unsigned char *logo = static_cast<unsigned char *>(malloc(static_cast<size_t>(n) + 1));
    if (ConfigFile_ExtractLogo(copy, static_cast<long>(size), logo, n) != n) abort();
    free(logo);
    free(copy);
    return 0;
}
