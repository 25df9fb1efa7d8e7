// Token, track-2 and date checks over arbitrary texts. The first byte chooses the routine; for
// compareDates the rest is split at its first NUL into the two dates.
#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/carddata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();  // stops at the first NUL, as the callers' texts do
    switch (data[0] % 5) {
        case 0: {
            int r = IsValidToken2(t);
            char p1[8], p3[8], p2[320];
            if (ParseNFCToken2(t, p1, p3, p2) != r || r < 0 || r > 4) abort();
            break;
        }
        case 1: {
            int r = IsValidToken(t);
            char p1[8], p2[320], p3[320];
            if (ParseNFCToken(t, p1, p2, p3) != r || r < 0 || r > 4) abort();
            break;
        }
        case 2: {
            int r = IsValidTrack2(t);
            char pan[40];
            int n = extractPan(t, pan, 37);
            if (r < 0 || r > 2 || n < 0 || n > 37) abort();
            break;
        }
        default: {
            std::string second = strlen(t) < text.size() ? std::string(t + strlen(t) + 1) : std::string();
            int max = data[0] * 7 - 200;
            int r = compareDates(t, second.c_str(), max);
            if (r != 0 && r != -1 && r != -5) abort();
            break;
        }
    }
    return 0;
}
