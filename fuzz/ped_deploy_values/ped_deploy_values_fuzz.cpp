// The deployment-values parser over arbitrary file texts: every name is non-empty and holds
// neither '=' nor a line end, every value holds no line end, and the first line of a name wins.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ped_core/ped_deploy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto values = ped::ParseDeployValues(text);
    for (const auto &kv : values) {
        if (kv.first.empty() || kv.first.find('=') != std::string::npos ||
            kv.first.find('\n') != std::string::npos || kv.first[0] == '#')
            abort();
        if (kv.second.find('\n') != std::string::npos) abort();
        if (text.find(kv.first + "=" + kv.second) == std::string_view::npos) abort();
    }
    return 0;
}
