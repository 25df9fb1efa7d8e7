/* Platform calls the daemon makes whose real clients are not in the tree yet: the logger, the
 * property client and the signature check. This header and its one source file go when those
 * clients arrive. */
#ifndef PED_PLATFORM_STANDIN_H
#define PED_PLATFORM_STANDIN_H

#ifdef __cplusplus
extern "C" {
#endif

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int property_init(void);
int property_get(const char *key, char *value, const char *default_value);
/* 0 signed; -1003 bad argument or key kind above 3; -1019 no such file; -2204 not verified. */
int OsVerifySign(const char *path, int key_kind);

#ifdef __cplusplus
}
#endif

#endif
