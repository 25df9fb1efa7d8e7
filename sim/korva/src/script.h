// Scripted results of stand-in calls (the hub's "osscript" verbs).
#pragma once

#include <stdlib.h>

#include <string>

#include "sim/client.h"

namespace korva {

// The next scripted result of the call, or def when none is queued (or there is no hub).
inline long script_next(const char *name, long def) {
    std::string body;
    if (sim::hub_request({"osscript", "next", name}, &body) != 0) return def;
    if (body.rfind("none", 0) == 0) return def;
    return strtol(body.c_str(), nullptr, 10);
}

// The scripted text of name; false when there is none.
inline bool script_text(const std::string &name, std::string *text) {
    std::string body;
    if (sim::hub_request({"osscript", "get", name}, &body) != 0) return false;
    while (!body.empty() && body.back() == '\n') body.pop_back();
    if (body == "none") return false;
    *text = body;
    return true;
}

}  // namespace korva
