// Field 63 of a host response: this terminal's entry in the per-terminal amount list.
// Input: one byte for the selector length, the selector, then the field's data.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mcore/services.h"
#include "mcore/termconfig.h"
#include "mhost/standins_core1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static unsigned char config[TERMCONFIG_SIZE];
    memset(config, 0, sizeof config);
    size_t sel = data[0] % TC_LEN_F63_SELECTOR;
    if (sel > size - 1) sel = size - 1;
    memcpy(config + TC_OFF_F63_SELECTOR, data + 1, sel);
    _TermConfig = reinterpret_cast<TerminalConfig *>(config);
    IsoMessage msg{};
    size_t rest = size - 1 - sel;
    // The field exactly as long as its data, so that reading past it is caught.
    SetField(&msg, 63, data + 1 + sel, static_cast<int>(rest));
    char *out = static_cast<char *>(calloc(12, 1));
    int rc = field63Process(&msg, out);
    if (rc != 0 && rc != -1) abort();
    if (rc == -1 && memchr(out, 0, 12) != out) abort();  // a miss writes nothing
    free(out);
    ISO_FreeMem(&msg);
    _TermConfig = nullptr;
    return 0;
}
