// The property client and logger for the daemon's fuzz targets, which run outside any terminal
// (no property service, no log nodes): every property reads as its default and log lines are
// dropped. Unit tests and benchmarks use the real clients on a simulated terminal.
#include <stdarg.h>
#include <string.h>

extern "C" int property_init(void) { return 0; }

extern "C" int property_get(const char *key, char *value, const char *default_value) {
    if (!key || !value) return -1;
    if (!default_value) {
        value[0] = '\0';
        return 0;
    }
    size_t n = strlen(default_value);
    if (n > 91) n = 91;
    memcpy(value, default_value, n);
    value[n] = '\0';
    return static_cast<int>(n);
}

extern "C" int __android_log_print(int, const char *, const char *, ...) { return 0; }
