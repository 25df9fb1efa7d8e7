// The hub's request line and the texts its verbs parse (times, durations, numbers).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    if (auto words = sim::decode_request(in)) {
        // What decodes must encode back to the same line.
        std::string line = sim::encode_request(*words);
        if (line.substr(0, line.size() - 1) != in) abort();
        for (const auto &w : *words) {
            if (auto t = sim::parse_iso_time(w)) {
                if (sim::parse_iso_time(sim::format_iso_time(*t)) != t) abort();
            }
            sim::parse_duration(w);
            sim::parse_int(w, INT32_MIN, INT32_MAX);
        }
    }
    return 0;
}
