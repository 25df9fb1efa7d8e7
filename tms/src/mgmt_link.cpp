// The link set-up pieces shared by both client libraries.
#include "tms/mgmt_link.h"

#include <dlfcn.h>
#include <stdint.h>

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

namespace {

struct KeyCalls {
    KeyCall has = nullptr, get = nullptr;
};

KeyCall lookup(const char *name) {
    void *p = dlsym(RTLD_DEFAULT, name);
    return reinterpret_cast<KeyCall>(reinterpret_cast<uintptr_t>(p));
}

// Looked up once: the program's exports do not change while it runs. This library's own copies
// are local to it, so the lookup never finds them.
const KeyCalls &program_keys() {
    static const KeyCalls calls = [] {
        KeyCalls k{lookup("QelHasKey"), lookup("QelGetKey")};
        if (!k.has || !k.get) k = KeyCalls{};
        return k;
    }();
    return calls;
}

}  // namespace

bool cancel_key_pressed(int code, KeyCall has, KeyCall get) {
    const KeyCalls &program = program_keys();
    if (program.has) {
        has = program.has;
        get = program.get;
    }
    return has() == 1 && get() == code;
}

}  // namespace mgmtlink
