// The small exports: last-error pair, configuration variables, TLS paths, display callback,
// window and version.
#include <string.h>
#include <unistd.h>

#include <string>

#include "syscore/termroot.h"
#include "tms/ini.h"
#include "tms/kestrum.h"
#include "tms_internal.h"

namespace tms {

namespace {
// Holds the small exported calls and the state behind them: the last error pair, the TLS file
// paths, the display callback and the canvas. Most exports are thin wrappers, over the INI
// functions with a fixed section and file, or over setters for globals that the rest of the
// program reads.
int32_t g_err_code = 0, g_err_detail = 0;

bool file_exists(const char *path) {
    std::string m = term::map_path(path);
    return !m.empty() && access(m.c_str(), R_OK) == 0;
}
// Stores path (at most 4,095 characters) when it names a readable file.
int store_path(char *dst, const char *path) {
    // On any refusal the path stored earlier stays. 4,095 characters plus the final NUL just fill
    // the 4,096-byte targets, and the path is stored as given, not mapped.
    if (!path || !*path || strlen(path) > 4095 || !file_exists(path)) return -1;
    strcpy(dst, path);
    return 0;
}
}  // namespace

char g_ca_file[4096], g_cert_file[4096], g_key_file[4096];

int set_error(int code, int detail) {
    g_err_code = code;
    g_err_detail = detail;
    return detail;
}
void clear_error() { g_err_code = g_err_detail = 0; }

std::string cfg_read(const char *key, int size, const char *def) {
    // size includes the NUL, so the result has at most size - 1 characters. The zero fill makes
    // the result empty when IniReadString returns without writing, as it does when the file cannot
    // be opened.
    std::string buf(static_cast<size_t>(size), '\0');
    IniReadString(kCfgSection, key, buf.data(), size, def, kCfgFile);
    buf.resize(strlen(buf.c_str()));
    return buf;
}
int cfg_write(const char *key, const char *value) {
    return IniWriteString(kCfgSection, key, value, kCfgFile);
}

}  // namespace tms

#define TMS_EXPORT extern "C" __attribute__((visibility("default")))

TMS_EXPORT int s_SetErrorCode(int code, int detail) { return tms::set_error(code, detail); }

TMS_EXPORT int *KestrumGetLastErr(int *pair) {
    // Reading does not clear the pair; a null pointer is simply returned.
    if (pair) {
        pair[0] = tms::g_err_code;
        pair[1] = tms::g_err_detail;
    }
    return pair;
}

TMS_EXPORT int KestrumReadVar(const char *key, char *buf, int len) {
    return IniReadString(tms::kCfgSection, key, buf, len, "", tms::kCfgFile);
}

TMS_EXPORT int KestrumWriteVar(const char *key, const char *value) {
    return IniWriteString(tms::kCfgSection, key, value, tms::kCfgFile);
}

TMS_EXPORT int KestrumSetSSLCAFile(const char *path) { return tms::store_path(tms::g_ca_file, path); }

TMS_EXPORT int KestrumSetSSLCertKeyFile(const char *ca, const char *cert, const char *key) {
    if (cert) tms::store_path(tms::g_cert_file, cert);
    if (key) tms::store_path(tms::g_key_file, key);
    // The result speaks for the CA file alone. A null or refused cert or key leaves its earlier
    // path in place.
    return tms::store_path(tms::g_ca_file, ca);
}

TMS_EXPORT int CallExternalDisplayFunc(KestrumDisplayFunc fn) {
    // A null fn removes the callback, and show_text can draw on the canvas again.
    tms::g_display_cb = fn;
    return static_cast<int>(reinterpret_cast<intptr_t>(fn));
}

TMS_EXPORT int KestrumSetStyle(void *window) {
    if (!window) return -1;
    tms::g_canvas = window;
    return 0;
}

TMS_EXPORT char *KestrumGetVersion(char *buf) {
    // The buffer must hold 8 bytes: seven characters and the NUL.
    if (buf) strcpy(buf, "1.00.33");
    return buf;
}
