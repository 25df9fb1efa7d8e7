/* Install calls of the OS library: packages, firmware, boot loader, versions and the list of
 * installed applications. */
#ifndef KORVA_INSTALL_H
#define KORVA_INSTALL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Install types: 1 application (AIP), 2 application data file, 3 optional package, 4 user public
 * key package, 5 application upgrade (AUP), 9 firmware package. 0 or a code; the file stays
 * (the caller deletes it). */
int OsInstallFile(const char *name, const char *path, int type);
/* Types 1 application, 3 optional package. */
int OsUninstallFile(const char *name, int type);
int OsFirmwareUpgrade(const char *path);
int OsBootUpgrade(const char *path);
/* The firmware version text ("2.1.45-g3r1"): 0, or -1. */
int OsFirmwareGetVersion(char *text);
/* kind 3: the firmware version text; other kinds -1003. */
int OsGetSysVer(int kind, char *out);

/* One installed application: id at 0, name at 64, version at 352. */
typedef struct {
    char szId[64];
    char szName[64];
    char szBin[64];
    char szArtwork[64];
    char szDesc[96];
    char szVersion[32];
} ST_APP_INFO;
#ifdef __cplusplus
static_assert(sizeof(ST_APP_INFO) == 384, "an application record is 384 bytes");
static_assert(__builtin_offsetof(ST_APP_INFO, szVersion) == 352, "version at 352");
#endif
/* One record per "/data/appinfo/<id>/appinfo", sorted by id, at most max: the count. */
int OsGetAppInfo(ST_APP_INFO *records, int max);

#ifdef __cplusplus
}
#endif

#endif
