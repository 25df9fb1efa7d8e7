// The system service daemon's binder services and start-up: the binder conventions its services
// share, the volume ("drovak.system.vold"), auto-start-up ("drovak.system.autostartup") and
// multi ("drovak.system.multi") services, and the interim power-manager service.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "syscore/binder.h"

namespace corehost {

// Priorities of the daemon's log lines.
constexpr int kLogInfo = 4;
constexpr int kLogError = 6;

// errno numbers the services answer.
constexpr uint32_t kEINVAL = 22, kEACCES = 13, kEBUSY = 16, kEOPNOTSUPP = 95;

// Service names.
constexpr const char *kVirtualName = "drovak.system.virtual";
constexpr const char *kVoldName = "drovak.system.vold";
constexpr const char *kPmName = "drovak.system.pm";
constexpr const char *kAutostartupName = "drovak.system.autostartup";
constexpr const char *kRecordName = "drovak.system.record";
constexpr const char *kMultiName = "drovak.system.multi";

// ---- requests ----------------------------------------------------------------------------------

// Reads one buffer item of at most max bytes into out (cut at its first NUL). False when the
// buffer is longer than max or the request ran out; a null buffer reads as empty.
bool read_text(BinderIo *msg, size_t max, std::string *out);

struct VoldMount {
    std::string source, target, type, data;
    uint32_t flags = 0;
};
struct VoldUmount {
    std::string path;
    uint32_t flags = 0;
};
struct MultiRequest {
    std::string key, value;
};
// Request readers: 0, or 22 for a malformed request.
uint32_t vold_read_mount(BinderIo *msg, VoldMount *out);
uint32_t vold_read_umount(BinderIo *msg, VoldUmount *out);
uint32_t multi_read_set(BinderIo *msg, MultiRequest *out);
uint32_t multi_read_get(BinderIo *msg, MultiRequest *out);

// The mount and unmount rules; the answer word (0, an errno, 22, 95 or 13).
uint32_t vold_mount(const VoldMount &req, uid_t euid);
uint32_t vold_umount(const VoldUmount &req, uid_t euid);
// True when path is absolute and has no "." or ".." component.
bool path_is_plain(const std::string &path);

// ---- handlers ----------------------------------------------------------------------------------

int vold_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
                 void *user);
int autostartup_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg,
                        BinderIo *reply, void *user);
int multi_handler(BinderState *bs, binder_transaction_data *txn, BinderIo *msg, BinderIo *reply,
                  void *user);

// nvram requests of the services (each whole under nvram_lock).
extern pthread_mutex_t nvram_lock;
int set_autostartup_feature(const char *value);
int setprop_nvram(const char *key, const char *value);
int getprop_nvram(const char *key, char *out);

// ---- start-up ----------------------------------------------------------------------------------

extern int os_type;
int read_os_type();

// The power manager's parts (corehost/power.h): the handler of "drovak.system.pm", the
// power-manager thread and the battery thread.
struct PmHooks {
    binder_handler pm_handler;
    void (*s_pm_init)();        // creates the power-manager thread
    void (*charge_thread_start)();
};
extern PmHooks pm_hooks;

void wait_svcmgr(BinderState *bs);
void vold_start(BinderState *bs);
void pm_start(BinderState *bs);
void charge_thread_start();
void autostartup_start(BinderState *bs);
void multi_start(BinderState *bs);

}  // namespace corehost
