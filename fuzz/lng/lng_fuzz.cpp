// The ".lng" language-file loader on arbitrary bytes, then lookups of texts of the file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tms_internal.h"

namespace {
std::string file_path() {
    static std::string path;
    if (path.empty()) {
        char dir[] = "/tmp/fuzz_lng.XXXXXX";
        path = mkdtemp(dir);
        path.append("/t.lng");
        unsetenv("TERMINAL_ROOT");
    }
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = file_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) fwrite(data, 1, size, f);
    fclose(f);
    int r = tms::LoadLanguageFile(path.c_str());
    if (r != 0 && r != -3 && r != -4 && r != -5 && r != -6) abort();
    // Every quoted run of the input is looked up, and so is every line.
    std::string text(size ? reinterpret_cast<const char *>(data) : "", size);
    size_t pos = 0;
    int n = 0;
    while (pos < text.size() && n++ < 64) {
        size_t end = text.find_first_of("\"\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(pos, end - pos);
        const char *t = tms::TranslateText(piece.c_str());
        if (!t) abort();
        (void)strlen(t);
        pos = end + 1;
    }
    tms::LoadLanguageFile(nullptr);
    return 0;
}
