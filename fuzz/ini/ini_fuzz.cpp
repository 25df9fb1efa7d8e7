// The management client's INI reader and writer on arbitrary file text: the input is
// "<key>\0<file text>"; the key is looked up in section "CONFIG", read and written back.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "tms/ini.h"

namespace {
std::string file_path() {
    static std::string path;
    if (path.empty()) {
        char dir[] = "/tmp/fuzz_ini.XXXXXX";
        path = mkdtemp(dir);
        path.append("/t.ini");
        unsetenv("TERMINAL_ROOT");
    }
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t nul = in.find('\0');
    std::string key(nul == std::string_view::npos ? "Gprs.APN" : in.substr(0, nul < 40 ? nul : 40));
    std::string_view text = nul == std::string_view::npos ? in : in.substr(nul + 1);
    if (key.empty()) key = "k";

    tms::IniPos pos;
    int found = tms::IniFindKey("CONFIG", key, text, &pos);
    if (found == 0 && (pos.value_begin > pos.value_end || pos.value_end > text.size())) abort();
    if (pos.section_found && pos.insert > text.size()) abort();

    std::string path = file_path();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (!text.empty()) fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    char out[64];
    IniReadString("CONFIG", key.c_str(), out, sizeof out, "default", path.c_str());
    if (strlen(out) >= sizeof out) abort();
    int w = IniWriteString("CONFIG", key.c_str(), "50%s%n%%", path.c_str());
    if (w == 0) {
        // What was written reads back.
        if (IniReadString("CONFIG", key.c_str(), out, sizeof out, "", path.c_str()) != 0 ||
            strcmp(out, "50%s%n%%") != 0) {
            // Keys holding "=" or line breaks, or beginning with a blank (skipped after a
            // section line), cannot be found again; anything else must be.
            if (key.find_first_of("=\r\n[;") == std::string::npos && !isspace((unsigned char)key[0]) &&
                text.find('\0') == std::string_view::npos)
                abort();
        }
    }
    return 0;
}
