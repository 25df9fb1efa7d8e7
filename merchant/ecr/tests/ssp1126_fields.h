// Tests' reading of a packed terminal message as the register reads it.
#pragma once

#include <string.h>

#include <map>
#include <string>

#include "host/iso8583.h"

namespace ssp1126test {

// Fields 1 to 63 of a packed message (length and header in front); empty when it does not unpack.
inline std::map<int, std::string> fields(const unsigned char *packed, int n) {
    std::map<int, std::string> f;
    if (n <= 7) return f;
    IsoMessage m;
    memset(&m, 0, sizeof m);
    if (ISO_Unpack_SSP1126(&m, packed + 7, n - 7) > 0)
        for (int i = 1; i < 64; ++i)
            if (HasField(&m, i) && m.fields[i])
                f[i].assign(reinterpret_cast<const char *>(m.fields[i]->data), static_cast<size_t>(m.fields[i]->len));
    ISO_FreeMem(&m);
    return f;
}

}  // namespace ssp1126test
