// Any bytes as an application's "appinfo": read through the INI reader as the installer does, and
// the id and program path held to their rules.
#include <iniparser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "installer/toolbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path;
    if (path.empty()) {
        const char *base = getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/appinfofuzz." +
               std::to_string(getpid());
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    if (dictionary *d = iniparser_load(path.c_str())) {
        const char *bin = iniparser_getstring(d, "app:bin", nullptr);
        const char *id = iniparser_getstring(d, "app:id", nullptr);
        if (bin && is_safe_relpath(bin)) {
            std::string b = std::string("/") + bin + "/";
            if (bin[0] == '/' || b.find("/../") != std::string::npos ||
                b.find("/./") != std::string::npos || b.find("//") != std::string::npos)
                abort();
        }
        if (id && is_appid(id) && strpbrk(id, "/.")) abort();
        iniparser_freedict(d);
    }
    unlink(path.c_str());
    return 0;
}
