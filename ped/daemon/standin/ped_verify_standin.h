/* The signature check the daemon makes, declared until the platform's signature-device client is
 * in the tree. This header and its one source file go when it arrives. */
#ifndef PED_VERIFY_STANDIN_H
#define PED_VERIFY_STANDIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 signed; -1003 bad argument or key kind above 3; -1019 no such file; -2204 not verified. */
int OsVerifySign(const char *path, int key_kind);

#ifdef __cplusplus
}
#endif

#endif
