// Fuzz target: the power-event socket's command scanner on one read of a client's bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "corehost/pm_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1024) size = 1024;  // one read of the server
    // An exact-size copy, so that a read past the end is caught.
    std::vector<char> buf(data, data + size);
    corehost::PmClientFlags f;
    corehost::pm_scan_commands(buf.data(), buf.size(), &f);
    if (f.forbid_sleep > 1 || f.forbid_screensaver > 1 || f.forbid_poweroff > 1 ||
        f.want_broadcast > 1)
        abort();
    return 0;
}
