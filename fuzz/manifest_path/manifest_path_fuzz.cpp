// Any text as a path listed in a package manifest: a path that passes stays inside the package.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <string>

#include "installer/pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path(reinterpret_cast<const char *>(data), size);
    path = path.c_str();  // the manifest's text ends at the first NUL
    if (check_manifest_path(path.c_str()) == 0) {
        if (path.empty() || path.size() > 255 || path[0] == '/' || path.back() == '/') abort();
        std::string b = "/" + path + "/";
        if (b.find("/../") != std::string::npos || b.find("/./") != std::string::npos ||
            b.find("//") != std::string::npos)
            abort();
        size_t slash = path.rfind('/');
        if (!isalnum(static_cast<unsigned char>(path[slash == std::string::npos ? 0 : slash + 1])))
            abort();
    }
    return 0;
}
