/* The tamper report program, key and application removal after an attack, the key-information
 * log and the file utilities of the daemon. */
#ifndef PED_CORE_PED_CLEANUP_H
#define PED_CORE_PED_CLEANUP_H

#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PED_TAMPER_REPORT_PROGRAM "/opt/bin/tamperreport"
#define PED_INSTALLER_PROGRAM "/usr/bin/installer"
#define PED_KEYINFO_LOG "/data/tmp/pedlogcat/keys_info"
#define PED_KEYINFO_ROTATE_BYTES 102400
/* The daemon's private folder for programs it verifies before running them. */
#define PED_PRIVATE_DIR "/data/security/.run"

void vTamperReport(void);
/* Reaps a finished tamper-report child (from the SIGCHLD handler; async-signal-safe). */
void PedReapTamperReports(void);
void vDeleteKeysAndApps(void);
int iUninstallAndDeleteApps(int keepMain);
/* 1 for a name of the application-id syntax (a letter, then letters, digits, '_'). */
int PedIsAppId(const char *name);
void read_keyinfo(time_t when);

int CopyFile(const char *dst, const char *src);
int ped_copy_file(const char *dstDir, const char *srcDir);
int iRemoveDir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
