// The link set-up pieces shared by both client libraries.
#include "tms/mgmt_link.h"

namespace mgmtlink {

std::string rebuild_address(const char *host) {
    std::string out;
    const char *p = host;
    for (int part = 0; part < 4; part++) {
        int v = 0, digits = 0;
        while (digits < 3 && *p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            p++;
            digits++;
        }
        if (part) out.push_back('.');
        out += std::to_string(v);
        if (*p) p++;  // the one character after the run
    }
    return out;
}

}  // namespace mgmtlink
