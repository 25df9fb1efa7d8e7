// The hub's scripted results for the stand-ins (mstandin/hubscript.h).
#include "mstandin/hubscript.h"

#include <stdlib.h>

#include <string>

#include "sim/client.h"

namespace standin_hub {

bool next(const char *name, int *result) {
    if (!name || !result || !sim::shm()) return false;
    std::string body;
    if (sim::hub_request({"standin", "next", name}, &body) != 0) return false;
    if (body.empty() || body.rfind("none", 0) == 0) return false;
    char *end = nullptr;
    long v = strtol(body.c_str(), &end, 10);
    if (end == body.c_str()) return false;
    *result = static_cast<int>(v);
    return true;
}

int answer(const char *name, bool have_local, int local, int fallback) {
    if (have_local) return local;
    int r;
    return next(name, &r) ? r : fallback;
}

}  // namespace standin_hub
