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
    // strtol leaves end at the start when it finds no number; "12 x" still counts as 12.
    if (end == body.c_str()) return false;
    *result = static_cast<int>(v);
    return true;
}

int answer(const char *name, bool have_local, int local, int fallback) {
    if (have_local) return local;
    // Left unset on purpose: it is read only after next returned true, which has filled it.
    int r;
    return next(name, &r) ? r : fallback;
}

int scripted_call(const char *name, int fallback, const std::string &args) {
    int r = answer(name, false, 0, fallback);
    sim::calllog(name, r, "%s", args.c_str());
    return r;
}

}  // namespace standin_hub

namespace standin_flows {
std::vector<std::string> calls;
int entry(const char *name, int parameter) {
    int r = standin_hub::answer(name, false, 0, 0);
    calls.push_back(std::string(name) + "(" + std::to_string(parameter) + ") = " + std::to_string(r));
    sim::calllog(name, r, "%d", parameter);
    return r;
}
void reset() { calls.clear(); }
}  // namespace standin_flows

int standin_flows::entry2(const char *name, int a, int b) {
    int r = standin_hub::answer(name, false, 0, 0);
    calls.push_back(std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ") = " + std::to_string(r));
    sim::calllog(name, r, "%d, %d", a, b);
    return r;
}
