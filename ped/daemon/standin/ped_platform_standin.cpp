// Stand-ins for the logger, the property client and the signature check, on the simulated
// terminal: log lines go to "<root>/sim/log/main.log", properties come from
// "<root>/sim/standin.props" (name=value lines), and signature verdicts from the hub's table
// ("simctl verify set PATH KIND RESULT"). Replaced by the platform clients when they arrive.
#include "ped_platform_standin.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "sim/client.h"
#include "sim/protocol.h"
#include "syscore/termroot.h"

// Provides logging, properties and signature verdicts from files under the terminal's root and
// from the simulation hub. The functions keep no state between calls: the log is reopened for each
// message and the property file is read anew for each query, so edits take effect at once. Paths
// are mapped through termroot before a file is touched.
extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    std::string dir = term::map_path("/sim/log");
    mkdir(dir.c_str(), 0755);
    int fd = open((dir + "/main.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char line[1200];
    int n = snprintf(line, sizeof line, "%d %d %s %s%s", static_cast<int>(getpid()), prio,
                     tag ? tag : "", msg, msg[0] && msg[strlen(msg) - 1] == '\n' ? "" : "\n");
    if (n > static_cast<int>(sizeof line)) n = sizeof line;
    ssize_t w = write(fd, line, static_cast<size_t>(n));
    close(fd);
    return static_cast<int>(w);
}

extern "C" int property_init(void) {
    return 0;
}

// The first line with the key and a non-empty value wins. The '=' test tells "ro.a" from "ro.ab",
// and "name=" counts as not set. value needs 92 bytes; without a match or a default it is left
// untouched and 0 is returned.
extern "C" int property_get(const char *key, char *value, const char *default_value) {
    FILE *f = term_fopen("/sim/standin.props", "r");
    if (f) {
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
    if (!default_value) return 0;
    size_t n = strlen(default_value);
    memcpy(value, default_value, n + 1);
    return static_cast<int>(n);
}

// Bad arguments give -1003, a missing file -1019 and a failed hub request -1005; otherwise the
// hub's number is returned. The file is looked up by its mapped path, the verdict by the platform
// path.
extern "C" int OsVerifySign(const char *path, int key_kind) {
    int r;
    if (!path || !path[0] || key_kind < 0 || key_kind > 3) {
        r = -1003;
    } else if (access(term::map_path(path).c_str(), F_OK) != 0) {
        r = -1019;
    } else {
        std::string body;
        r = sim::hub_request({"verify", "get", path, std::to_string(key_kind)}, &body) == 0
                ? atoi(body.c_str())
                : -1005;
    }
    sim::calllog("OsVerifySign", r, "%s, %d", path ? path : "(null)", key_kind);
    return r;
}
