/* The platform side of the agent: installs and removals onto the OS library, key loading through
 * the key-management library, the installed applications and the device's description. */
#include "agentport/agentport.h"
#include "internal.h"

#include <korva.h>
#include <korva_install.h>
#include <keymgr/kmsflow.h>
#include <keymgr/kmsmsg.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kTag[] = "agentplat";
constexpr char kSysType[] = "Linux";
constexpr char kSerialProp[] = "ro.fac.sn";
constexpr char kModelProp[] = "ro.fac.mach";
// Sizes the record array in DVK_GetAppInstalled and is also the number of slots a caller's pointer
// array must offer.
constexpr int kMaxApps = 128;

// Selects the fallback code in DVK_MapResult: 2, 8 or 11 for a result the table does not list.
enum Op { kInstall = 0, kUninstall = 1, kKeys = 2 };

/* An application identifier used as a folder name: not empty, no "/" and no "..". */
bool safe_app_id(const char *id) {
    // The order matters: null and empty are ruled out before the string functions read the text.
    // The length test keeps the joined path at 127 characters or fewer, which with its terminator
    // fits 128 bytes.
    return id && *id && !std::strchr(id, '/') && !std::strstr(id, "..") &&
           std::strlen(UNZIP_DIR) + std::strlen(id) < 128;
}

// Unpacks the archive into a folder named after the application and hands every entry to the OS
// library until one fails. Entries installed before the failure are not taken back here. An
// archive without entries gives 0, and a failure to unpack or open the folder gives 2, which
// DVK_MapResult passes on unchanged.
int install_archive(const QvrtInstallRequest *r, const char *path) {
    const std::string dir = std::string(UNZIP_DIR) + r->app_id;
    // Leftovers of an earlier run would otherwise be listed below and installed with this
    // application.
    DVK_ClearDir(UNZIP_DIR);
    /* The folder exists also when the archive holds nothing. */
    if (DVK_CheckDir(dir.c_str()) != 0 || DVK_ZipUnpack(path, dir.c_str()) != 0) {
        agent_log(LogKind::error, kTag, "unpack %s failed", r->file_name);
        DVK_ClearDir(UNZIP_DIR);
        return 2;
    }
    // Only opendir needs the mapped path. The DVK_ and OS library calls get the platform path,
    // which is why each entry is built from dir and not from real.
    const std::string real = agentport::mapped(dir.c_str());
    DIR *d = opendir(real.c_str());
    if (!d) {
        agent_log(LogKind::error, kTag, "open %s: %d %s", dir.c_str(), errno, strerror(errno));
        DVK_ClearDir(UNZIP_DIR);
        return 2;
    }
    int result = 0;
    while (struct dirent *e = readdir(d)) {
        // The folder's own two entries are not packages; passing them on would end the loop with
        // their error.
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        const std::string entry = dir + "/" + e->d_name;
        agent_log(LogKind::debug, kTag, "install entry %s", e->d_name);
        result = OsInstallFile(r->app_id, entry.c_str(), 2);
        agent_log(LogKind::debug, kTag, "entry %s: %d", e->d_name, result);
        if (result != 0) break;
    }
    closedir(d);
    DVK_ClearDir(UNZIP_DIR);
    return result;
}

// The comma goes in front of every name but the first: "" becomes "MSR", then "MSR,PRINTER". There
// is no capacity argument, so the caller's buffer must have room.
void append_feature(char *out, const char *name) {
    if (*out) std::strcat(out, ",");
    std::strcat(out, name);
}

// A property that cannot be read, or has no value, gives -1, which matches none of the tests in
// DVK_GetHardWareInfo. Text without leading digits gives 0.
int prop_int(const char *key) {
    char value[128] = {};
    if (OsRegGetValue(key, value) <= 0) return -1;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

// Only the result of the read counts, not the text: a property holding "0" is present here, while
// prop_int would give 0 for it.
bool prop_set(const char *key) {
    char value[128] = {};
    return OsRegGetValue(key, value) > 0;
}

// Cuts the text to cap - 1 bytes and always terminates it: with cap 4, "abcdef" becomes "abc". The
// source may lack a terminator within that range, but cap must be at least 1.
void copy_text(char *dst, size_t cap, const char *src) {
    const size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

extern "C" {

// Codes of the agent itself pass through, known negative library codes get their own number, and
// the rest falls back by operation. So -2204 gives 35 for any operation, while -1 gives 2 for an
// install, 8 for a removal and 11 for key loading.
int DVK_MapResult(int result, int op) {
    switch (result) {
    case 0: case 2: case 3: case 8: case 11: return result;
    case -2208: return 32;
    case -2204: return 35;
    case -2201: return 33;
    case -1018: return 36;
    case -1009: return 34;
    case -1008: return 37;
    case -1002: return 44;
    default: return op == kInstall ? 2 : op == kUninstall ? 8 : 11;
    }
}

// Picks the OS library call by kind and maps its result. The path is joined first but used only
// after download_path has accepted the file name.
int DVK_DoInstall(const QvrtInstallRequest *r) {
    if (!r) return 2;
    const std::string path = std::string(DOWNLOAD_DIR) + (r->file_name ? r->file_name : "");
    /* The file lies inside the download folder, or nothing is installed. */
    if (agentport::download_path(r->file_name).empty()) {
        agent_log(LogKind::error, kTag, "file name refused");
        return 2;
    }
    int result = 2;
    switch (r->kind) {
    case 1:
        result = OsInstallFile("", path.c_str(), 1);
        // The application is recorded only after a successful install, with the current time that
        // DVK_GetAppInstallTime can later be asked for.
        if (result == 0) {
            uint32_t now = 0;
            QVRT_Time(&now);
            DVK_SetApp(r->name, r->app_id ? r->app_id : "", r->info, now);
        }
        break;
    case 2: result = OsInstallFile("", path.c_str(), 5); break;
    case 3:
        // The identifier becomes a folder name in install_archive, so it is checked before either
        // branch uses it.
        if (!safe_app_id(r->app_id)) {
            agent_log(LogKind::error, kTag, "application id refused");
            result = 2;
        } else if (r->unpack == 1) {
            result = install_archive(r, path.c_str());
        } else {
            result = OsInstallFile(r->app_id, path.c_str(), 2);
        }
        break;
    case 4: result = OsFirmwareUpgrade(path.c_str()); break;
    case 5: case 9: result = OsInstallFile("", path.c_str(), 3); break;
    case 6: result = OsInstallFile("", path.c_str(), 9); break;
    case 7: case 8: result = OsInstallFile("", path.c_str(), 4); break;
    default: result = 2; break;
    }
    agent_log(LogKind::debug, kTag, "install kind %u: %d", r->kind, result);
    return DVK_MapResult(result, kInstall);
}

// Kind 5 is removed by name and kind 1 by application identifier; any other kind reaches no
// library call and reports 8.
int DVK_DoUninstall(const QvrtInstallRequest *r) {
    if (!r) return 8;
    int result = 8;
    if (r->kind == 5) {
        result = OsUninstallFile(r->name ? r->name : "", 3);
    } else if (r->kind == 1) {
        result = OsUninstallFile(r->app_id ? r->app_id : "", 1);
        // The record goes only once the library has removed the application, so a failed removal
        // keeps it listed.
        if (result == 0 && r->app_id) DVK_ClearApp(r->app_id);
    }
    agent_log(LogKind::debug, kTag, "uninstall kind %u: %d", r->kind, result);
    return DVK_MapResult(result, kUninstall);
}

int DVK_DoRki(const char *server, uint32_t port) {
    // The shared server entry is filled before the library starts calling back. Clearing it first
    // leaves no tail of a longer, earlier address.
    std::memset(&Ex_server, 0, sizeof Ex_server);
    if (server) copy_text(Ex_server.address, sizeof Ex_server.address, server);
    Ex_server.port = port;
    KmsCommPara para;
    std::memset(&para, 0, sizeof para);
    para.ucCommType = 2;
    para.DisplayString = DVK_KmsDisplayString;
    // Initialised by position, so the order must follow the declaration of KmsLinkOps. The table
    // lives on this stack frame and is valid only during the call below.
    KmsLinkOps ops{DVK_KmsSSLStart, DVK_KmsCommReset, DVK_KmsCommSendPack, nullptr,
                   DVK_KmsCommExitClose, DVK_KmsCommRecvPack};
    const int result = KmsRemoteLoadKeyEx(&para, &ops);
    agent_log(LogKind::debug, kTag, "key loading: %d", result);
    return DVK_MapResult(result, kKeys);
}

// Fills apps with one zeroed heap record per application and returns their number, or the
// library's negative code with apps untouched. The records are left to the caller to free.
int DVK_GetAppInstalled(int, QvrtAppInfo **apps) {
    std::vector<ST_APP_INFO> records(kMaxApps);
    std::memset(records.data(), 0, records.size() * sizeof(ST_APP_INFO));
    int count = OsGetAppInfo(records.data(), kMaxApps);
    if (count < 0) return count;
    // Keeps the loop inside both arrays should the library report more than it was given room for.
    if (count > kMaxApps) count = kMaxApps;
    for (int i = 0; i < count; ++i) {
        auto *app = static_cast<QvrtAppInfo *>(std::calloc(1, sizeof(QvrtAppInfo)));
        apps[i] = app;
        // A failed allocation leaves a null slot that still counts, so callers must check each
        // pointer below the returned number.
        if (!app) continue;
        // The fields are read by byte offset: identifier at 0, text at 64, version at 352. A
        // changed ST_APP_INFO layout would need new offsets.
        const char *raw = reinterpret_cast<const char *>(&records[static_cast<size_t>(i)]);
        copy_text(app->id, sizeof app->id, raw);
        copy_text(app->text2, sizeof app->text2, raw + 64);
        copy_text(app->version, sizeof app->version, raw + 352);
        uint32_t t = 0;
        // Without a recorded time the field keeps the 0 from calloc.
        if (DVK_GetAppInstallTime(app->id, &t) == 0) app->install_time = t;
    }
    return count;
}

int DVK_GetSerialNo(int, char *out) {
    // A positive library result is turned into 0, so callers see either 0 or a negative code.
    const int rc = OsRegGetValue(kSerialProp, out);
    return rc < 0 ? rc : 0;
}

int DVK_GetModelName(int, char *out) {
    const int rc = OsRegGetValue(kModelProp, out);
    return rc < 0 ? rc : 0;
}

int DVK_GetSysType(int, char *out) {
    // sizeof includes the terminator, so the caller's buffer needs 6 bytes.
    std::memcpy(out, kSysType, sizeof kSysType);
    return 0;
}

int DVK_GetSysVer(int, char *out) {
    OsGetSysVer(3, out);
    return 0;
}

int DVK_GetHardWareInfo(int, char *out) {
    /* Present when the property is set. */
    static constexpr std::pair<const char *, const char *> kSet[] = {
        {"ro.fac.msr", "MSR"}, {"ro.fac.printer", "PRINTER"}, {"ro.fac.sci", "ICC"},
        {"ro.fac.pcd", "PICC"}, {"ro.fac.usb.device", "USB"}};
    /* Present when the value is 1. */
    static constexpr std::pair<const char *, const char *> kOne[] = {
        {"ro.fac.eth", "ETHERNET"}, {"ro.fac.wifi", "WIFI"}, {"ro.fac.touchscreen", "TOUCHSCREEN"},
        {"ro.fac.keybroad", "KEYBOARD"}, {"ro.fac.cipher_chip", "CIPHER_CHIP"}};
    // The names are appended to what out already holds, so it must arrive terminated, normally
    // empty. With all features present the list takes 98 characters, 99 bytes with the terminator.
    if (!out) return 0;
    for (const auto &[key, name] : kSet)
        if (prop_set(key)) append_feature(out, name);
    for (const auto &[key, name] : kOne)
        if (prop_int(key) == 1) append_feature(out, name);
    // One property yields at most one of the two modem names; an unreadable one gives -1 and adds
    // none.
    switch (prop_int("ro.fac.modem")) {
    case 2: append_feature(out, "MODEM_4G"); break;
    case 1: append_feature(out, "MODEM_2G"); break;
    default: break;
    }
    if (prop_int("ro.fac.radio") == 1) append_feature(out, "RADIO");
    if (prop_int("ro.fac.battery") > 0) append_feature(out, "BATTERY");
    if (prop_int("ro.fac.lcd") == 1) append_feature(out, "LCD");
    return 0;
}

}  // extern "C"
