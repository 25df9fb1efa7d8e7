// Stand-in for the platform's property client and logger until the syscore library provides
// them. Swap this library for the real client; nothing else changes.
//
// property_get reads a table that tests fill with ped_standin_set_property, then, on a simulated
// terminal, "<root>/sim/standin.props" (name=value lines). The logger keeps the last line for
// tests and writes "<pid> <prio> <tag> <text>" lines to "<root>/sim/log/main.log" on a simulated
// terminal, to standard error otherwise.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform_calls.h"
#include "platform_standin.h"
#include "syscore/termroot.h"

namespace {

std::mutex g_mu;
std::map<std::string, std::string> &props() {
    static std::map<std::string, std::string> m;
    return m;
}
std::string g_last_log;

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
    if (FILE *f = term_root()[0] ? term_fopen("/sim/standin.props", "r") : nullptr) {
        char line[256];
        size_t klen = strlen(key);
        while (fgets(line, sizeof line, f)) {
            line[strcspn(line, "\r\n")] = '\0';
            if (!strncmp(line, key, klen) && line[klen] == '=' && line[klen + 1]) {
                snprintf(value, 92, "%s", line + klen + 1);
                fclose(f);
                return static_cast<int>(strlen(value));
            }
        }
        fclose(f);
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
    const char *nl = (buf[0] && buf[strlen(buf) - 1] == '\n') ? "" : "\n";
    if (term_root()[0]) {
        char dir[512];
        term_map_path("/sim/log", dir, sizeof dir);
        mkdir(dir, 0755);
        strncat(dir, "/main.log", sizeof dir - strlen(dir) - 1);
        int fd = open(dir, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dprintf(fd, "%d %d %s %s%s", static_cast<int>(getpid()), prio, tag ? tag : "", buf, nl);
            close(fd);
            return static_cast<int>(strlen(buf));
        }
    }
    fprintf(stderr, "%d %s: %s%s", prio, tag ? tag : "", buf, nl);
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
