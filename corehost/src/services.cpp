// The volume, auto-start-up and multi services, os_type and the start-up steps that register
// the services.
#include "corehost/services.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corehost/access.h"
#include "corehost/nvram.h"
#include "platform_os/os_fs.h"
#include "syscore/plat.h"
#include "syscore/logger.h"
#include "syscore/termroot.h"

namespace corehost {

// Implements three binder services, one that mounts and unmounts volumes and two that work on
// nvram values, together with the start-up steps that register them. Requests with fields are
// first decoded into a struct; the sender's rights are checked before the work is done, and the
// reply begins with a status, 0 for success. The nvram handlers hold nvram_lock from nvram_init to
// nvram_release. Registration of a service ends the process when it fails, whereas the wait for
// the service manager only logs.
int os_type = -1;
pthread_mutex_t nvram_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Registration tokens: the address passed to svcmgr_add_service is also the handler's target.
char g_virtual_token, g_vold_token, g_autostartup_token, g_multi_token;

// These values match the Linux mount flags of the same names, since the request's flags are handed
// on to the mount call.
constexpr uint32_t kMsRemount = 0x20, kMsBind = 0x1000;
constexpr uint32_t kMsNosuid = 0x2, kMsNodev = 0x4;

constexpr size_t kPathMax = 128, kTypeMax = 64, kDataMax = 128;
// kValueMax also sizes the reply buffer in multi_handler and sets the cut in getprop_nvram, so
// those places depend on each other.
constexpr size_t kKeyMax = 32, kValueMax = 520;

bool begins(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

[[noreturn]] void register_failed(const char *tag, const char *func) {
    __android_log_print(kLogInfo, tag, "Failed to register service:%s\n", func);
    exit(1);
}

// Does not return when registration fails, so the start functions need no error path of their own.
void add_service(BinderState *bs, const char *name, void *token, binder_handler handler,
                 const char *tag, const char *func) {
    if (svcmgr_add_service(bs, 0, name, token) != 0) register_failed(tag, func);
    binder_add_target(bs, token, handler, nullptr);
    __android_log_print(kLogInfo, tag, "%s success\n", func);
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------------

bool read_text(BinderIo *msg, size_t max, std::string *out) {
    // The text ends at the first NUL or at len, so a buffer without a terminator is not read past
    // its end: the 4 bytes of "wav" and its NUL give "wav". A null pointer without overflow gives
    // an empty string, and max is compared with the raw length.
    size_t len = 0;
    const char *p = static_cast<const char *>(bio_get_buffer(msg, &len));
    if (msg->flags & BIO_F_OVERFLOW) return false;
    if (len > max) return false;
    out->assign(p ? p : "", p ? strnlen(p, len) : 0);
    return true;
}

uint32_t vold_read_mount(BinderIo *msg, VoldMount *out) {
    if (!read_text(msg, kPathMax, &out->source) || !read_text(msg, kPathMax, &out->target) ||
        !read_text(msg, kTypeMax, &out->type))
        return kEINVAL;
    // A message that ends before this field raises the overflow flag, which the read_text below
    // tests.
    out->flags = bio_get_uint32(msg);
    if (!read_text(msg, kDataMax, &out->data)) return kEINVAL;
    return 0;
}

uint32_t vold_read_umount(BinderIo *msg, VoldUmount *out) {
    if (!read_text(msg, kPathMax, &out->path)) return kEINVAL;
    out->flags = bio_get_uint32(msg);
    // No read_text follows this last field, so the overflow flag is tested here.
    return (msg->flags & BIO_F_OVERFLOW) ? kEINVAL : 0;
}

uint32_t multi_read_set(BinderIo *msg, MultiRequest *out) {
    if (!read_text(msg, kKeyMax, &out->key) || !read_text(msg, kValueMax, &out->value))
        return kEINVAL;
    // Setting needs a name. multi_read_get lets an empty key through, and getprop_nvram then
    // answers -1.
    return out->key.empty() ? kEINVAL : 0;
}

uint32_t multi_read_get(BinderIo *msg, MultiRequest *out) {
    return read_text(msg, kKeyMax, &out->key) ? 0 : kEINVAL;
}

bool path_is_plain(const std::string &path) {
    if (path.empty() || path[0] != '/') return false;
    // Walks the parts between slashes and compares whole parts: "/mnt/../data" fails at "..",
    // while "/mnt/a..b" passes. Empty parts, as before the first slash or in a double one, are
    // accepted.
    size_t at = 0;
    while (at < path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

// A mount names a block device and a folder under /mnt, never climbing out of either.
uint32_t vold_mount(const VoldMount &req, uid_t euid) {
    if (!begins(req.source, "/dev/block/") || !begins(req.target, "/mnt/") ||
        !path_is_plain(req.source) || !path_is_plain(req.target))
        return kEINVAL;
    // Neither flag attaches a new device: a remount changes an existing mount and a bind makes an
    // existing folder appear elsewhere.
    if (req.flags & (kMsRemount | kMsBind)) return kEOPNOTSUPP;
    // The form is checked before the rights, so a malformed request gets kEINVAL whoever sent it.
    if (!access_allowed(Service::Vold, 1, euid)) return kEACCES;
    // Removable media never carry set-user-id programs or device nodes.
    if (OsMount(req.source.c_str(), req.target.c_str(), req.type.c_str(),
                req.flags | kMsNosuid | kMsNodev, req.data.empty() ? nullptr : req.data.c_str()) != 0)
        return static_cast<uint32_t>(errno);
    return 0;
}

uint32_t vold_umount(const VoldUmount &req, uid_t euid) {
    if (!begins(req.path, "/mnt/") || !path_is_plain(req.path)) return kEINVAL;
    if (!access_allowed(Service::Vold, 2, euid)) return kEACCES;
    if (OsUmount2(req.path.c_str(), static_cast<int>(req.flags)) != 0)
        return static_cast<uint32_t>(errno);
    return 0;
}

// ---- handlers ----------------------------------------------------------------------------------

int vold_handler(BinderState *, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
                 void *) {
    // The sender's rights are checked inside vold_mount and vold_umount, so the handler only
    // decodes and answers. A code other than 1 or 2 puts nothing in the reply.
    if (txn->code == 1) {
        VoldMount req;
        uint32_t r = vold_read_mount(msg, &req);
        if (r == 0) r = vold_mount(req, txn->sender_euid);
        bio_put_uint32(reply, r);
    } else if (txn->code == 2) {
        VoldUmount req;
        uint32_t r = vold_read_umount(msg, &req);
        if (r == 0) r = vold_umount(req, txn->sender_euid);
        bio_put_uint32(reply, r);
    }
    return 0;
}

int set_autostartup_feature(const char *value) {
    int ret = nvram_init();
    if (ret != 0) {
        __android_log_print(kLogError, "autostartup", "nvram_init error ret=%d\n", ret);
        return ret;
    }
    ret = nvram_set("feature", value);
    if (ret != 0) __android_log_print(kLogError, "autostartup", "nvram_set error ret=%d\n", ret);
    ret = nvram_commit();
    if (ret != 0) __android_log_print(kLogError, "autostartup", "nvram_commit error ret=%d\n", ret);
    nvram_release();
    return ret;
}

int autostartup_handler(BinderState *, binder_transaction_data *txn, BinderIo *, BinderIo *reply,
                        void *) {
    if (!access_allowed(Service::Autostartup, txn->code, txn->sender_euid)) {
        bio_put_uint32(reply, kEACCES);
    } else if (txn->code == 1 || txn->code == 2) {
        // Shared with multi_handler, so that one nvram session from init to release does not
        // overlap another.
        pthread_mutex_lock(&nvram_lock);
        int r = set_autostartup_feature(txn->code == 1 ? "0x00000001" : "0x00000002");
        pthread_mutex_unlock(&nvram_lock);
        bio_put_uint32(reply, static_cast<uint32_t>(r));
    } else {
        bio_put_uint32(reply, kEINVAL);
    }
    return 0;
}

// Expects the caller to hold nvram_lock. Each failing step has its own code, a failed set skips
// the commit, and after a successful init the function returns only through nvram_release.
int setprop_nvram(const char *key, const char *value) {
    int ret = nvram_init();
    if (ret != 0) {
        __android_log_print(kLogError, "multi_service", "nvram_init error ret=%d\n", ret);
        return NVRAM_SVC_INIT_ERR;
    }
    ret = nvram_set(key, value);
    if (ret != 0) {
        __android_log_print(kLogError, "multi_service", "nvram_set error ret=%d\n", ret);
        nvram_release();
        return NVRAM_SVC_SET_ERR;
    }
    int result = 0;
    ret = nvram_commit();
    if (ret != 0) {
        __android_log_print(kLogError, "multi_service", "nvram_commit error ret=%d\n", ret);
        result = NVRAM_SVC_COMMIT_ERR;
    }
    nvram_release();
    return result;
}

// Expects nvram_lock to be held and room for kValueMax + 1 bytes in out. Returns -1 for a bad
// argument, -2 when init fails and -3 when nvram_get gives null; out is left untouched in these
// cases.
int getprop_nvram(const char *key, char *out) {
    if (!key || !*key || !out) {
        __android_log_print(kLogError, "multi_service",
                            "srv getprop_nvram, input var invalid, return -1\n");
        return -1;
    }
    int ret = nvram_init();
    if (ret != 0) {
        __android_log_print(kLogError, "multi_service", "nvram_init error ret=%d\n", ret);
        return -2;
    }
    const char *v = nvram_get(key);
    __android_log_print(kLogInfo, "multi_service", "srv nvram_get done.\n");
    if (!v) {
        __android_log_print(kLogError, "multi_service", "srv nvram_get %s failed\n", key);
        nvram_release();
        return -3;
    }
    // Only another writer of the partition could have stored a longer value: it is cut.
    size_t n = strnlen(v, kValueMax);
    // The value is copied out before nvram_release, so the pointer from nvram_get is not used
    // after the session ends.
    memcpy(out, v, n);
    out[n] = '\0';
    nvram_release();
    return 0;
}

int multi_handler(BinderState *, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
                  void *) {
    if (!access_allowed(Service::Multi, txn->code, txn->sender_euid)) {
        bio_put_uint32(reply, kEACCES);
    } else if (txn->code == 1) {
        MultiRequest req;
        uint32_t r = multi_read_set(msg, &req);
        if (r == 0) {
            __android_log_print(kLogInfo, "multi_service", "<func:%s> set [%s=%s]\n",
                                "multi_handler", req.key.c_str(), req.value.c_str());
            pthread_mutex_lock(&nvram_lock);
            r = static_cast<uint32_t>(setprop_nvram(req.key.c_str(), req.value.c_str()));
            pthread_mutex_unlock(&nvram_lock);
        }
        bio_put_uint32(reply, r);
    } else if (txn->code == 2) {
        MultiRequest req;
        uint32_t r = multi_read_get(msg, &req);
        char out[kValueMax + 1] = {};
        if (r == 0) {
            pthread_mutex_lock(&nvram_lock);
            r = static_cast<uint32_t>(getprop_nvram(req.key.c_str(), out));
            pthread_mutex_unlock(&nvram_lock);
        }
        bio_put_uint32(reply, r);
        // The value follows the status only on success and without its terminator: "abc" is sent
        // as 3 bytes.
        if (r == 0) bio_put_buffer(reply, out, strlen(out));
    }
    return 0;
}

// ---- start-up ----------------------------------------------------------------------------------

int read_os_type() {
    FILE *f = term_fopen("/startup/sys_version", "rb");
    // -1 says that the file could not be opened, as distinct from an unknown version, which gives
    // 3.
    if (!f) return -1;
    char line[32] = {};
    // An empty file becomes an empty line, which matches no prefix and falls through to the
    // default.
    if (!fgets(line, sizeof line, f)) line[0] = '\0';
    fclose(f);
    static const struct {
        const char *prefix;
        int type;
    } kTypes[] = {{"2.4", 1}, {"2.5", 2}, {"2.6", 3}, {"2.7", 4}};
    // Only the first three characters count: "2.5.1" gives 2, and "3.0" matches nothing and gives
    // 3.
    for (const auto &t : kTypes)
        if (strncmp(line, t.prefix, 3) == 0) return t.type;
    return 3;
}

// Probes the service manager by registering a name and taking it back at once. Ten attempts with a
// 50 ms pause after each failure spend at least half a second; then it logs and returns, and the
// caller is not told of the failure.
void wait_svcmgr(BinderState *bs) {
    int ret = -1;
    for (int i = 0; i < 10; ++i) {
        ret = svcmgr_add_service(bs, 0, kVirtualName, &g_virtual_token);
        if (ret == 0) {
            svcmgr_del_service(bs, 0, kVirtualName, &g_virtual_token);
            __android_log_print(kLogInfo, "corehostd", "%s(%d):%s successfully\n", "corehostd", 33,
                                "wait_svcmgr");
            return;
        }
        plat_sleep_ns(50 * 1000000LL);
    }
    __android_log_print(kLogError, "corehostd", "%s(%d):%s error i_ret:%d\n", "corehostd.c", 36,
                        "wait_svcmgr", ret);
}

void vold_start(BinderState *bs) {
    add_service(bs, kVoldName, &g_vold_token, vold_handler, "vold", "vold_start");
}

void autostartup_start(BinderState *bs) {
    add_service(bs, kAutostartupName, &g_autostartup_token, autostartup_handler, "autostartup",
                "autostartup_start");
}

void multi_start(BinderState *bs) {
    add_service(bs, kMultiName, &g_multi_token, multi_handler, "multi_service", "multi_start");
}

}  // namespace corehost
