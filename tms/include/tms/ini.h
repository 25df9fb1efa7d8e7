/* The library's INI reader and writer (docs/tms.md). The whole file is read into a buffer of
 * 10,240 bytes; a larger file is refused. Section lines "[NAME]"; key lines "key=value" with no
 * spaces around "="; lines whose first or second character is ";" are comments. */
#ifndef TMS_INI_H
#define TMS_INI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    INI_OK = 0,
    INI_ERR_PARA = -902,
    INI_ERR_OPEN = -903,
    INI_ERR_FILESIZE = -904,
    INI_ERR_FIND_KEY = -905,
    INI_ERR_FIND_VALUE = -906,
    INI_ERR_WRITE = -907,
    INI_ERR_MALLOC = -908
};
#define INI_BUF_SIZE 10240

int IniReadString(const char *section, const char *key, char *out, int out_size,
                  const char *def, const char *path);
int IniReadInt(const char *section, const char *key, int def, const char *path);
int IniWriteString(const char *section, const char *key, const char *value, const char *path);
const char *IniGetLastErrMsg(void);
const char *IniGetVer(void);
int IniSetMaxFileSize(int bytes);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tms {

// Where a key sits in a file's text (positions are byte offsets).
struct IniPos {
    bool section_found = false;
    size_t insert = 0;                   // where a new key of the section goes
    size_t value_begin = 0, value_end = 0;  // the value, when the key was found
};
// 0 when the key was found, 1 otherwise (pos.section_found tells whether the section was).
int IniFindKey(std::string_view section, std::string_view key, std::string_view text,
               IniPos *pos);
// The new text for section/key=value, or -904 when it would reach the limit; 0 on success.
int IniCompose(std::string_view section, std::string_view key, std::string_view value,
               std::string_view old, size_t limit, std::string *out);

// Replaces the file at the platform path with bytes: a new file beside it ("<path>.tmp"),
// synced, then renamed over it, keeping the old file's mode (0600 for a new one); 0 or -1.
// A power cut leaves the old file or the new one, never a part.
int store_ini_file(const char *path, const std::string &bytes);

}  // namespace tms
#endif

#endif
