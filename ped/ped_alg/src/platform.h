// The platform client calls that this library makes: the system-property client and the logger.
// On the terminal they come from the platform's syscore library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int property_get(const char *key, char *value, const char *default_value);
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define PED_LOG_INFO 4
#define PED_LOG(...) __android_log_print(PED_LOG_INFO, "tessard", __VA_ARGS__)
