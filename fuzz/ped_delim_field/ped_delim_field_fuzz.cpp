// iGetDelimField over arbitrary texts (certificate names and other fields from outside):
// byte 0 the field index, byte 1 the output capacity, byte 2 the delimiter, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ped_alg/ped_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    int index = data[0] % 16;
    int capacity = data[1];
    char delim = static_cast<char>(data[2]);
    std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    char *out = capacity ? static_cast<char *>(malloc(capacity)) : nullptr;  // exact size: ASan sees overruns
    int rc = iGetDelimField(index, out, capacity, text.c_str(), delim);
    if (rc >= 0) {
        if (rc >= capacity || strlen(out) != static_cast<size_t>(rc)) abort();
        if (rc > 0 && (out[0] == ' ' || out[0] == '\t' || out[rc - 1] == ' ' || out[rc - 1] == '\t')) abort();
        if (delim && memchr(out, delim, rc)) abort();
    } else if (rc != -1) {
        abort();
    }
    free(out);
    return 0;
}
