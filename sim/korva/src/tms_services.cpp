// The base check, open and close, the OS log, the screen size and the optional-package list.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include "korva.h"
#include "script.h"
#include "sim/client.h"
#include "syscore/logger.h"

static_assert(sizeof(ST_OPT_INFO) == 96, "optional-package record is 96 bytes");

namespace {
char g_tag[64] = "korva";
}

// Scripted with "osscript set OsBaseCheck 0" (no base unless a test says so).
extern "C" int OsBaseCheck(void) {
    int r = static_cast<int>(korva::script_next("OsBaseCheck", -1));
    sim::calllog("OsBaseCheck", r, "%s", "");
    return r;
}

// The base station's open and close: 0, or the code of "simctl base open-fail CODE" (0 without
// a hub).
extern "C" int OsBaseOpen(void) {
    std::string body;
    int r = sim::hub_request({"base", "open"}, &body) == 0 ? static_cast<int>(strtol(body.c_str(), nullptr, 10)) : 0;
    sim::calllog("OsBaseOpen", r, "%s", "");
    return r;
}

extern "C" int OsBaseClose(void) {
    sim::hub_request({"base", "close"});
    sim::calllog("OsBaseClose", 0, "%s", "");
    return 0;
}

// Answers with "osscript text base:KEY VALUE"; result scripted with "osscript set OsGetBaseInfo".
extern "C" int OsGetBaseInfo(const char *key, char *answer) {
    if (!key || !answer) return ERR_OS_BAD_ARG;
    memset(answer, 0, 64);
    std::string v;
    int r = korva::script_text(std::string("base:") + key, &v) ? 0 : -1;
    r = static_cast<int>(korva::script_next("OsGetBaseInfo", r));
    if (r >= 0) snprintf(answer, 64, "%s", v.c_str());
    sim::calllog("OsGetBaseInfo", r, "%s", key);
    return r;
}

extern "C" void OsLogSetTag(const char *tag) {
    snprintf(g_tag, sizeof g_tag, "%s", tag ? tag : "");
    sim::calllog("OsLogSetTag", 0, "%s", g_tag);
}

extern "C" void OsLog(int level, const char *fmt, ...) {
    if (!fmt) return;
    static const int kPrio[] = {2, 3, 4, 5, 6};  // verbose, debug, info, warning, error
    int prio = level < 0 ? 2 : level > 4 ? 6 : kPrio[level];
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(prio, g_tag, fmt, ap);
    va_end(ap);
}

// The size of the screen model ("simctl screen model ...").
extern "C" int OsScrGetSize(int *width, int *height) {
    if (!width || !height) return ERR_OS_BAD_ARG;
    std::string body, name;
    int w = 320, h = 240;
    if (sim::hub_request({"screen", "info"}, &body) == 0) {
        std::istringstream in(body);
        in >> name >> w >> h;
    }
    *width = w;
    *height = h;
    sim::calllog("OsScrGetSize", 0, "%d,%d", w, h);
    return 0;
}

// Records from "osscript text OsGetOptInfo NAME:VERSION,NAME:VERSION,...".
extern "C" int OsGetOptInfo(ST_OPT_INFO *info, int max) {
    if (!info || max < 0) return ERR_OS_BAD_ARG;
    std::string list;
    int n = 0;
    if (korva::script_text("OsGetOptInfo", &list)) {
        std::istringstream in(list);
        std::string item;
        while (n < max && std::getline(in, item, ',')) {
            if (item.empty()) continue;
            size_t colon = item.find(':');
            memset(&info[n], 0, sizeof info[n]);
            snprintf(info[n].szName, sizeof info[n].szName, "%s", item.substr(0, colon).c_str());
            if (colon != std::string::npos)
                snprintf(info[n].szVersion, sizeof info[n].szVersion, "%s",
                         item.substr(colon + 1).c_str());
            n++;
        }
    }
    sim::calllog("OsGetOptInfo", n, "%d", max);
    return n;
}
