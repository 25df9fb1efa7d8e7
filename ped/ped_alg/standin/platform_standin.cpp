// An in-process property client and logger for the algorithm library's own unit tests, fuzz
// targets and benchmarks, which run without a terminal. Programs of the terminal link `syscore`.
//
// property_get reads a table that tests fill with ped_standin_set_property; the logger writes
// "<prio> <tag>: <text>" lines to standard error and keeps the last line for tests.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform_calls.h"
#include "platform_standin.h"

namespace {

std::mutex g_mu;
std::map<std::string, std::string> &props() {
    static std::map<std::string, std::string> m;
    return m;
}
std::string g_last_log;
std::vector<std::string> g_lines;  // every line since the last clear (at most 4,096 kept)

}  // namespace

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (!key || !value) return -1;
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = props().find(key);
    if (it != props().end() && !it->second.empty()) {
        size_t n = it->second.size() > 91 ? 91 : it->second.size();
        memcpy(value, it->second.data(), n);
        value[n] = '\0';
        return static_cast<int>(n);
    }
    if (default_value) {
        size_t n = strlen(default_value);
        memcpy(value, default_value, n + 1);
        return static_cast<int>(n);
    }
    return 0;
}

extern "C" int property_init(void) { return 0; }

extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mu);
    g_last_log = buf;
    if (g_lines.size() < 4096) g_lines.push_back(buf);
    fprintf(stderr, "%d %s: %s%s", prio, tag ? tag : "", buf,
            (buf[0] && buf[strlen(buf) - 1] == '\n') ? "" : "\n");
    return static_cast<int>(strlen(buf));
}

void ped_standin_set_property(const char *key, const char *value) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (value) {
        props()[key] = value;
    } else {
        props().erase(key);
    }
}

std::string ped_standin_last_log() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_last_log;
}

int ped_standin_log_count(const char *text) {
    std::lock_guard<std::mutex> lock(g_mu);
    int n = 0;
    for (const std::string &l : g_lines) n += l.find(text) != std::string::npos;
    return n;
}

void ped_standin_clear_log() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_lines.clear();
}
