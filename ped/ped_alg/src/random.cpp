// The daemon's random source: getrandom(2) in a loop through the platform's random call.
#include <errno.h>
#include <string.h>

#include "ped_alg/ped_random.h"
#include "syscore/plat.h"

extern "C" int OsGetRandom(unsigned char *buf, int len) {
    if (!buf || len < 0) return PED_ERR_BAD_ARG;
    size_t got = 0, want = static_cast<size_t>(len);
    while (got < want) {
        ssize_t n = plat_getrandom(buf + got, want - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        explicit_bzero(buf, want);
        return PED_ERR_RANDOM;
    }
    return 0;
}
