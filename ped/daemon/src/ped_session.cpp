// Who may open a session, and how many sessions of each component exist.
#include "ped_session.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <iniparser.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "ped_alg/ped_yxml.h"
#include "ped_api/gped.h"
#include "ped_api/gped_admin.h"
#include "ped_core/ped_firmver.h"
#include "ped_daemon/ped_errno.h"
#include "ped_daemon/ped_ipc.h"
#include "os/os_calls.h"
#include "ped_core/ped_security.h"
#include "ped_log.h"
#include "platform_os/os_ident.h"
#include "syscore/termroot.h"

namespace {

// Decides which process behind a socket is admitted, with what class, and how many sessions of a
// component may be open in the whole daemon. CheckClientIdentity turns peer credentials into a
// uid, the uid into an application directory, and the signature of that application's program file
// into a class. The open calls run that check first and then take a slot in g_counters, which all
// threads share under g_counter_lock. What the connection took is noted in the thread-local
// t_conn, so PedConnBegin, the opens and closes, and PedConnEnd must run on the same thread for
// one connection.
constexpr int kFirstAppUid = 1000;  // system users are below it
constexpr const char *kAppDir = "/data/app";
constexpr const char *kAppInfoDir = "/data/appinfo";
constexpr const char *kMainApp = "MAINAPP";

struct Limit {
    int component;
    int limit;
};
// g_counters runs parallel to this table: limit_index(73) gives 4, so g_counters[4] counts
// component 73 against its limit of 3. A row added here needs another element there.
constexpr Limit kLimits[] = {{64, 1}, {66, 1}, {68, 1}, {69, 1}, {73, 3}};
int g_counters[5];
std::mutex g_counter_lock;
std::mutex g_manifest_lock;

// The -1 for a component without a row must be tested before the result indexes kLimits or
// g_counters.
int limit_index(int component) {
    for (size_t i = 0; i < sizeof kLimits / sizeof kLimits[0]; ++i)
        if (kLimits[i].component == component) return static_cast<int>(i);
    return -1;
}

int no_session(int) {
    return -1;
}
void no_notice() {}
// Both hooks start with a default, and the setters swap a null for that default, so they can be
// called without a null test.
PedCloseSessionHook g_close_session = no_session;
PedNoticeCloseHook g_close_notice = no_notice;

// Sessions that the connection served by this thread holds: one flag each for 64, 68 and 69,
// a count for 73.
// The caller's class, once found (-1: not yet).
struct ConnSessions {
    int sock = -1;
    bool held[3] = {false, false, false};
    int curve = 0;
    // One class serves the whole connection: an open of another component overwrites it. A refusal
    // is stored as 0, which counts as found.
    int cls = -1;
};
// Needs no lock because it belongs to one thread; for the same reason another thread would see an
// empty record instead of this connection's sessions.
thread_local ConnSessions t_conn;

// The results index ConnSessions::held and must keep the order of comps in PedConnEnd. Components
// without a flag give -1.
int held_index(uint32_t component) {
    switch (component) {
        case PED_COMP_PCI:
            return 0;
        case PED_COMP_GPED:
            return 1;
        case PED_COMP_RKI:
            return 2;
        default:
            return -1;
    }
}

// The task name of a process: the second word of the first line of /proc/<pid>/status.
bool GetTaskNameByPid(pid_t pid, char *name, size_t size) {
    // Remembers whether this call did the mounting, so that a procfs which was already there stays
    // mounted afterwards.
    bool mounted_here = false;
    if (!OsProcfsMounted()) {
        if (OsProcfsMount() != 0) {
            PedLog("ERR: GetTaskNameByPid[check_mount_procfs]");
            return false;
        }
        mounted_here = true;
    }
    bool ok = false;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    // The peer is a real process of this machine: its procfs entry is not under the root.
    FILE *f = fopen(path, "r");
    if (!f) {
        PedLog("ERR: GetTaskNameByPid[fopen %s]:%s", path, strerror(errno));
    } else {
        char line[128];
        if (!fgets(line, sizeof line, f)) {
            PedLog("ERR: GetTaskNameByPid[fgets]:%s", strerror(errno));
        } else {
            char first[128], second[128];
            if (sscanf(line, "%127s %127s", first, second) == 2) {
                snprintf(name, size, "%s", second);
                ok = true;
            }
        }
        fclose(f);
    }
    if (mounted_here) OsProcfsUmount();
    return ok;
}

// The application whose directory under /data/app the uid owns.
bool Uid2AppId(uid_t uid, char *id, size_t size) {
    // The directory is read through its mapped path, while OsGetFileOwner and the log get the
    // platform path. Both strings must therefore be built for an entry.
    std::string base = term::map_path(kAppDir);
    DIR *d = opendir(base.c_str());
    if (!d) {
        PedLog("opendir %s error : %s\n", kAppDir, strerror(errno));
        return false;
    }
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string platform_path = std::string(kAppDir) + "/" + e->d_name;
        struct stat st;
        if (stat((base + "/" + e->d_name).c_str(), &st) != 0) {
            PedLog("stat %s error : %s\n", platform_path.c_str(), strerror(errno));
            continue;
        }
        uid_t owner;
        if (!S_ISDIR(st.st_mode) || OsGetFileOwner(platform_path.c_str(), &owner) != 0) continue;
        // The first owned directory in readdir order wins; id is written only on this path, so
        // callers may use it only after true.
        if (owner == uid) {
            snprintf(id, size, "%s", e->d_name);
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// A program name from an application's own package may not leave its directory.
bool bin_name_acceptable(const char *bin) {
    if (bin[0] == '/') return false;
    const char *p = bin;
    while (*p) {
        const char *slash = strchr(p, '/');
        size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!slash) break;
        p = slash + 1;
    }
    return true;
}

// Finds the program file of application id; platform path in out. 0, or -1 (logged with who).
int app_program(const char *who, const char *id, char *out, size_t size) {
    char manifest[256], appinfo[256], dir[256];
    if (snprintf(manifest, sizeof manifest, "%s/%s/%s", kAppInfoDir, id, "manifest.xml") >= 256 ||
        snprintf(appinfo, sizeof appinfo, "%s/%s/%s", kAppInfoDir, id, "appinfo") >= 256 ||
        snprintf(dir, sizeof dir, "%s/%s/", kAppDir, id) >= 256)
        return -1;
    // ManifestGetBin and AppInfoGetBin take no size and may write 64 bytes, terminator included,
    // so this buffer must not shrink.
    char bin[64] = "";
    // The appinfo file is consulted only when the manifest yields no value. A manifest that does
    // name a bin, but as "" or "./", ends the search with an error instead of falling back.
    if (ManifestGetBin(manifest, bin) != 0) {
        int r = AppInfoGetBin(appinfo, bin);
        if (r != 0) {
            PedLog("ERR: %s [AppInfoGetBin] ret = %d", who, r);
            return -1;
        }
    } else if (!bin[0] || !strcmp(bin, "./")) {
        PedLog("ERR: CheckMFPvkMain can't get app bin name");
        return -1;
    }
    if (!bin_name_acceptable(bin)) {
        PedLog("ERR: %s app bin :[%s] leaves the application directory", who, bin);
        return -1;
    }
    char path[512];
    if (snprintf(path, sizeof path, "%s%s", dir, bin) >= static_cast<int>(sizeof path)) return -1;
    // The resolved file must lie inside the application's directory and not be a link.
    std::string mapped_dir = term::map_path(dir), mapped = term::map_path(path);
    char real_dir[PATH_MAX], real[PATH_MAX];
    if (!realpath(mapped.c_str(), real)) {
        PedLog("%s app bin :[%s] not exist", who, path);
        return -1;
    }
    // The prefix alone is not enough: with real_dir "/data/app/ab", the file "/data/app/abc/x"
    // matches all 12 characters, and only the 'c' at index 12, where a '/' must stand, gives it
    // away. The same test refuses the directory itself, which is what an empty name from appinfo
    // resolves to.
    if (!realpath(mapped_dir.c_str(), real_dir) || strncmp(real, real_dir, strlen(real_dir)) != 0 ||
        real[strlen(real_dir)] != '/') {
        PedLog("ERR: %s app bin :[%s] outside %s", who, path, dir);
        return -1;
    }
    // Opens the unresolved path on purpose: realpath has already followed links, so O_NOFOLLOW on
    // real would not notice one. A final component that is a link fails here even if it points
    // inside the directory.
    int fd = open(mapped.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        PedLog("ERR: %s app bin :[%s] open: %s", who, path, strerror(errno));
        return -1;
    }
    close(fd);
    snprintf(out, size, "%s", path);
    return 0;
}

}  // namespace

void PedSetCloseSessionHook(PedCloseSessionHook fn) {
    g_close_session = fn ? fn : no_session;
}
void PedSetNoticeCloseHook(PedNoticeCloseHook fn) {
    g_close_notice = fn ? fn : no_notice;
}
int CloseSessionBySocket(int sock) {
    return g_close_session(sock);
}
void PedCloseNoticeChannel(void) {
    g_close_notice();
}

// Feeds the file to the tokenizer byte by byte and stops at the first complete bin attribute met
// inside application. Returns 0 with the value in out, which must hold 64 bytes, or -1 with out
// untouched.
extern "C" int ManifestGetBin(const char *path, char *out) {
    static char stack[8192];  // guarded by the manifest mutex
    FILE *f = term_fopen(path, "r");
    if (!f) {
        PedLog("ERR: ManifestGetBin open file error: %s\n", strerror(errno));
        return -1;
    }
    // Held until return because the tokenizer works in the shared static stack; a second parse at
    // the same time would overwrite its state.
    std::lock_guard<std::mutex> lk(g_manifest_lock);
    YxmlState x;
    YxmlInit(&x, stack, sizeof stack);
    bool inside = false, wanted = false;
    char value[64];
    size_t vlen = 0;
    int result = -1;
    int c;
    while ((c = fgetc(f)) != EOF) {
        int t = YxmlParse(&x, c);
        if (t < 0) {
            // The tokenizer cannot be fed after an error: the manifest holds no value.
            PedLog("ERR: YxmlAnalyst invalid type = %d\n", t);
            break;
        }
        if (t == YXML_ELEMSTART && !strcmp(x.elem, "application")) {
            inside = true;
        } else if (t == YXML_ELEMEND && !strcmp(x.elem, "application")) {
            inside = false;
        } else if (t == YXML_ATTRSTART && inside && !strcmp(x.attr, "bin")) {
            wanted = true;
            vlen = 0;
        } else if (t == YXML_ATTRVAL && wanted) {
            // An attribute value arrives in pieces over several tokens, so they are gathered until
            // YXML_ATTREND. At most 63 characters fit; a longer value is an error, not a cut.
            for (const char *d = x.data; *d; ++d) {
                if (vlen >= sizeof value - 1) {
                    PedLog("ERR: ManifestGetBin value buffer too small\n");
                    fclose(f);
                    return -1;
                }
                value[vlen++] = *d;
            }
        } else if (t == YXML_ATTREND && wanted) {
            value[vlen] = '\0';
            memcpy(out, value, vlen + 1);
            result = 0;
            break;
        }
    }
    fclose(f);
    return result;
}

extern "C" int AppInfoGetBin(const char *path, char *out) {
    std::string mapped = term::map_path(path);
    if (mapped.empty() || access(mapped.c_str(), F_OK) != 0) return -1;
    dictionary *d = iniparser_load(mapped.c_str());
    if (!d) {
        PedLog("ERR:AppInfoGetBin [iniparser_load], errmsg:[%s]", strerror(errno));
        return -1;
    }
    // The key means entry bin in section [app]. The string belongs to the dictionary, so it has to
    // be copied out before iniparser_freedict.
    const char *v = iniparser_getstring(d, "app:bin", nullptr);
    if (!v) {
        PedLog("ERR:AppInfoGetBin [iniparser_getstring], errmsg:[%s]", strerror(errno));
        iniparser_freedict(d);
        return -1;
    }
    // Keeps at most 63 characters plus the terminator, matching the 64-byte buffer the caller must
    // supply.
    snprintf(out, 64, "%s", v);
    iniparser_freedict(d);
    return 0;
}

namespace {

// The key an application's program file is signed with: kMakerKey, kUserKey, or -1 for neither.
constexpr int kMakerKey = 0, kUserKey = 2;
int signed_app_key(const char *id) {
    char path[512];
    if (app_program("CheckSignedApp", id, path, sizeof path) != 0) return -1;
    // The maker's key is tried first, so a file that verifies with both keys counts as
    // maker-signed. Any result of 0 or more is a pass.
    int r = OsVerifySign(path, kMakerKey);
    if (r >= 0) return kMakerKey;
    PedLog("ERR: CheckSignedApp PUK_TYPE_M verify %s, failed ret = %d", path, r);
    r = OsVerifySign(path, kUserKey);
    if (r >= 0) return kUserKey;
    PedLog("ERR: CheckSignedApp PUK_TYPE_USER verify %s, failed ret = %d", path, r);
    return -1;
}

// The class of an installed application: the main application and maker-signed programs are
// privileged, user-signed ones ordinary.
int app_class(const char *id) {
    // The key is looked at before the id: the main application signed with the maker's key gets
    // PED_CALLER_MAKER, and the user key gives it PED_CALLER_MAINAPP. Its name alone does not help
    // when neither key verifies.
    int key = signed_app_key(id);
    if (key < 0) return PED_CALLER_REFUSED;
    if (key == kMakerKey) return PED_CALLER_MAKER;
    return strcmp(id, kMainApp) == 0 ? PED_CALLER_MAINAPP : PED_CALLER_USER;
}

}  // namespace

extern "C" int CheckSignedApp(const char *id) {
    return signed_app_key(id) < 0 ? -1 : 0;
}

// Stricter than CheckSignedApp for the main application: the user key is not tried, so a
// user-signed one fails here although app_class would admit it.
extern "C" int CheckMFPvkMain(void) {
    char path[512];
    if (app_program("CheckMFPvkMain", kMainApp, path, sizeof path) != 0) return -1;
    int r = OsVerifySign(path, 0);
    if (r < 0) {
        PedLog("ERR: CheckMFPvkMain %s ret=%d", path, r);
        return -1;
    }
    return 0;
}

extern "C" int CheckClientIdentity(int sock) {
    pid_t pid;
    uid_t uid;
    gid_t gid;
    if (OsGetPeerCred(sock, &pid, &uid, &gid) != 0) {
        PedLog("ERR: CheckClientIdentity [getsockopt] %s", strerror(errno));
        return PED_CALLER_REFUSED;
    }
    // Comes before the debug level is read, so a uid of 20000 or more is refused at any level.
    if (uid > 19999) return PED_CALLER_REFUSED;
    // A system user is a uid below 1,000 that owns no application directory.
    char id[256];
    const bool has_app = Uid2AppId(uid, id, sizeof id);
    // Owning an application directory takes precedence over a low uid: uid 500 with a directory
    // under /data/app is judged by its program's signature, not as a system user.
    const bool system_user = uid < static_cast<uid_t>(kFirstAppUid) && !has_app;
    char task[128];
    if (GetTaskNameByPid(pid, task, sizeof task)) {
        // A process can give itself any name: the skip is for system users only.
        if (!strcmp(task, "tm") && system_user) {
            PedLog("INFO: CheckClientIdentity skip verifying tm");
            return PED_CALLER_SYSTEM;
        }
        if (!strcmp(task, "installer") && system_user) {
            PedLog("INFO: CheckClientIdentity skip verifying installer");
            return PED_CALLER_SYSTEM;
        }
        PedLog("INFO: CheckClientIdentity task_name of PID %d is %s", static_cast<int>(pid), task);
    }
    char level[92];
    property_get("ro.fac.drovak_debug_level", level, "0");
    // Text that is not a number becomes 0, which is not lenient.
    int lv = atoi(level);
    // The debug levels admit every caller; privilege still goes by what the caller is.
    const bool lenient = lv == 1 || lv == 2;
    if (has_app) {
        int cls = app_class(id);
        // At a lenient level a failed signature yields the ordinary class and no more; an
        // application that does verify keeps the class its key gives it.
        if (cls == PED_CALLER_REFUSED) {
            if (lenient) return PED_CALLER_USER;
            PedLog("ERR: CheckClientIdentity [CheckSignedApp] id=%s", id);
        }
        return cls;
    }
    if (uid > 999) {
        if (lenient) return PED_CALLER_USER;
        PedLog("ERR: CheckClientIdentity [Uid2AppId] ret=%d", -1);
        return PED_CALLER_REFUSED;
    }
    // What is left here is a uid of 999 or less without an application directory, whatever its
    // task name, including the case where the name could not be read.
    PedLog("Tm is running, won't verify client signature");
    return PED_CALLER_SYSTEM;
}

extern "C" int iThreadpoolClientRef(int component) {
    int i = limit_index(component);
    if (i < 0) {
        PedLog("ERR: iThreadpoolClientRef unknow cmd = %d", component);
        return ERR_PED_UNSUPPORTED;
    }
    // Held from the limit test to the increment, so two threads cannot both take the last slot. It
    // also means that the firmware and signature queries below run under the lock.
    std::lock_guard<std::mutex> lk(g_counter_lock);
    if (g_counters[i] >= kLimits[i].limit) {
        PedLog("ERR: iThreadpoolClientRef sessions connType=%d is full %d:%d", component,
               g_counters[i], kLimits[i].limit);
        return ERR_PED_BUSY;
    }
    char version[64] = "";
    if (iGetFirmVersion(version, sizeof version) != 0) {
        // Without a version the firmware counts as a release build, the stricter of the two.
        PedLog("ERR: iCheckDebugSignOsSensor unable to distinguish os type, taken as release");
    } else {
        size_t n = strlen(version);
        bool release = n > 0 && version[n - 1] == 'R';
        // Refusal needs all three: a version that does not end in 'R', a tessard file that
        // verifies with key 0, and security level 3. A version such as "1.2R" skips the other two
        // queries.
        if (!release && OsVerifySign("/usr/bin/tessard", 0) == 0 && PedSecurityLevel() == 3) {
            PedLog("ERR: sensors of a [debug signed] firmware are close, PED is out of service");
            PedLog("ERR: iThreadpoolClientRef identity check faield");
            return ERR_PED_NO_PERMISSION;
        }
    }
    // Reached only after all refusals, so an error return never leaves a slot taken and the caller
    // must not release one.
    g_counters[i]++;
    return 0;
}

extern "C" int iThreadpoolClientUnRef(int sock, int component) {
    int i = limit_index(component);
    if (i < 0) {
        PedLog("ERR: iThreadpoolClientUnRef unknow cmd = %d", component);
        return 0;
    }
    int status = 0;
    // The hook runs before the lock is taken; g_counter_lock is not recursive, so a hook that came
    // back to the counters would otherwise deadlock.
    if (component == PED_COMP_CURVE && sock >= 0) status = CloseSessionBySocket(sock);
    std::lock_guard<std::mutex> lk(g_counter_lock);
    // A negative status means that the hook closed nothing, so the slot is not given back. The
    // test against 0 keeps a surplus release from driving the count below zero.
    if (status >= 0 && g_counters[i] > 0) g_counters[i]--;
    return status;
}

// Wipes whatever the thread's previous connection left, but does not give slots back; PedConnEnd
// must have done that before.
void PedConnBegin(int sock) {
    t_conn = ConnSessions{sock, {false, false, false}, 0, -1};
}

int PedConnClass(int sock, uint32_t component) {
    int h = held_index(component);
    // No identity check is started here: without an open session of that component the answer is a
    // refusal, whatever class the connection has.
    if (h >= 0) return t_conn.held[h] && t_conn.cls >= 0 ? t_conn.cls : PED_CALLER_REFUSED;
    if (t_conn.cls < 0) t_conn.cls = CheckClientIdentity(sock);
    return t_conn.cls;
}

bool PedConnHolds(uint32_t component) {
    if (component == PED_COMP_CURVE) return t_conn.curve > 0;
    int h = held_index(component);
    return h >= 0 && t_conn.held[h];
}

// The end of a component-68 session: the administrator state, and the caller's confirmed PIN
// still waiting in the touch service.
static void gped_session_ends(int sock) {
    PedAdminSessionEnd();
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The uid is read from the socket, so this has to run while sock is still open. If the
    // credentials can't be read, only the administrator state is ended.
    if (OsGetPeerCred(sock, &pid, &uid, &gid) == 0) PedPinServiceSessionEnd(static_cast<int>(uid));
}

void PedConnEnd(int sock, uint32_t last_component) {
    bool any = false;
    const uint32_t comps[] = {PED_COMP_PCI, PED_COMP_GPED, PED_COMP_RKI};
    for (int h = 0; h < 3; ++h) {
        if (t_conn.held[h]) {
            t_conn.held[h] = false;
            // The administrator state lasts as long as the GPED session that logged on.
            if (comps[h] == PED_COMP_GPED) gped_session_ends(sock);
            iThreadpoolClientUnRef(sock, static_cast<int>(comps[h]));
            any = true;
        }
    }
    // Each turn asks the close hook for one session. With curve at 2 and one session already
    // released by its key, a hook that closes one and then returns a negative value lowers the
    // shared count by one, not two.
    while (t_conn.curve > 0) {
        t_conn.curve--;
        iThreadpoolClientUnRef(sock, PED_COMP_CURVE);
        any = true;
    }
    // A connection that held nothing: the release of its last component only logs.
    if (!any && limit_index(static_cast<int>(last_component)) < 0) {
        PedLog("ERR: iThreadpoolClientUnRef unknow cmd = %d", static_cast<int>(last_component));
    }
    t_conn.sock = -1;
    t_conn.cls = -1;
}

int32_t PedSessionOpen(int sock, uint32_t component) {
    t_conn.cls = CheckClientIdentity(sock);
    if (t_conn.cls == PED_CALLER_REFUSED) return ERR_PED_NEED_ADMIN;
    // Asked only after the identity check, so a refused caller takes no slot. The connection's
    // record changes only on 0, which keeps PedConnEnd from releasing a slot that was never
    // granted.
    int r = iThreadpoolClientRef(static_cast<int>(component));
    if (r == 0) {
        int h = held_index(component);
        if (h >= 0)
            t_conn.held[h] = true;
        else if (component == PED_COMP_CURVE)
            t_conn.curve++;
    }
    return r;
}

int32_t PedCurveSessionOpen(int sock, int *per_uid) {
    // The same identity check as the other components; an ordinary application holds one
    // session at a time, the others share the component's three.
    t_conn.cls = CheckClientIdentity(sock);
    // On a refusal *per_uid stays unwritten; it is set once the caller is admitted, even if the
    // component then turns out to be full.
    if (t_conn.cls == PED_CALLER_REFUSED) return ERR_PED_NEED_ADMIN;
    *per_uid = t_conn.cls == PED_CALLER_USER ? 1 : kLimits[limit_index(PED_COMP_CURVE)].limit;
    int r = iThreadpoolClientRef(PED_COMP_CURVE);
    if (r == 0) t_conn.curve++;
    return r;
}

void PedCurveSessionRelease(void) {
    // The negative socket skips the close hook, so this gives back one slot and touches no
    // session.
    iThreadpoolClientUnRef(-1, PED_COMP_CURVE);
}

void PedSessionClose(int sock, uint32_t component) {
    int h = held_index(component);
    // Without the flag nothing happens, so a repeated close, or one from a connection that never
    // opened the component, cannot free a slot held by another connection.
    if (h >= 0 && t_conn.held[h]) {
        t_conn.held[h] = false;
        // Must come before the slot is given back: component 68 has a single slot, and a new
        // holder could otherwise have its own administrator state ended by this call.
        if (component == PED_COMP_GPED) gped_session_ends(sock);
        iThreadpoolClientUnRef(sock, static_cast<int>(component));
    }
}
