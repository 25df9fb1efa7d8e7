// The INI reader and writer of the management library, exported by this library under its own
// names (one implementation, linked in).
#include "kms_export.h"
#include "tms/ini.h"

KMS_EXPORT int DvkIniReadString(const char *section, const char *key, char *out, int out_size,
                                const char *def, const char *path) {
    return IniReadString(section, key, out, out_size, def, path);
}
KMS_EXPORT int DvkIniReadInt(const char *section, const char *key, int def, const char *path) {
    return IniReadInt(section, key, def, path);
}
KMS_EXPORT int DvkIniWriteString(const char *section, const char *key, const char *value, const char *path) {
    return IniWriteString(section, key, value, path);
}
KMS_EXPORT const char *DvkIniGetLastErrMsg(void) { return IniGetLastErrMsg(); }
KMS_EXPORT const char *DvkIniGetVer(void) { return IniGetVer(); }
KMS_EXPORT int DvkIniSetMaxFileSize(int bytes) { return IniSetMaxFileSize(bytes); }
