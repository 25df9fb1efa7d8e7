// Any text as an optional package's base name: the name and version fit their buffers, and the
// name is a part of the base name before its version.
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>

#include "installer/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string base(reinterpret_cast<const char *>(data), size);
    base = base.c_str();  // up to the first NUL, as a file name
    char name[64], version[64];
    if (opt_split_name(base.c_str(), name, sizeof name, version, sizeof version)) {
        if (strlen(name) >= sizeof name || strlen(version) >= sizeof version) abort();
        if (base.compare(0, strlen(name), name) != 0) abort();
    }
    return 0;
}
