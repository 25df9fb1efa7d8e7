// The property client and logger calls of the daemon, declared until the platform's syscore
// headers provide them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int property_init(void);
int property_get(const char *key, char *value, const char *default_value);
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
