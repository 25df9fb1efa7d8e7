// The key write record of component 64's command 10 in format 3 (184 bytes): source type and
// index, destination index and type, the key (enciphered under the source, or clear from source
// type 0), the check-value mode and the expected check value.
#pragma once

#include <algorithm>

#include "testhex.h"

namespace pedtest {

inline Bytes key_write_record(int srcType, int srcIdx, int dstType, int dstIdx, const Bytes &key, int kcvMode = 0,
                              const Bytes &kcv = {}) {
    Bytes p(184, 0);
    p[0] = 3;
    p[1] = static_cast<unsigned char>(srcType);
    p[2] = static_cast<unsigned char>(srcIdx);
    p[3] = static_cast<unsigned char>(dstIdx);
    p[11] = static_cast<unsigned char>(dstType);
    p[12] = static_cast<unsigned char>(key.size());
    std::copy(key.begin(), key.end(), p.begin() + 13);
    p[37] = static_cast<unsigned char>(kcvMode);
    std::copy(kcv.begin(), kcv.end(), p.begin() + 166);
    return p;
}

}  // namespace pedtest
