// Any bytes as a multi-model package's "resources.json", read for the running model (none is set
// here, so the model is the default one).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "installer/pkg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::string path;
    if (path.empty()) {
        const char *base = getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/resjsonfuzz." +
               std::to_string(getpid());
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    std::vector<std::string> paths;
    bool ok = get_res_path_info(path.c_str(), &paths);
    if (ok == paths.empty()) abort();
    unlink(path.c_str());
    return 0;
}
